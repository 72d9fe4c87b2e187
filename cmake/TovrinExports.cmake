# Fixes a shared library's exported set outside the code: on ELF a version
# script that makes every symbol but the listed ones local, on top of hidden
# visibility by default.
function(tovrin_export_only target)
    set(names ${ARGN})
    if(WIN32)
        # Windows builds get their export list from a .def file.
        return()
    endif()
    set(script "{\n  global:\n")
    foreach(name IN LISTS names)
        string(APPEND script "    ${name};\n")
    endforeach()
    string(APPEND script "  local:\n    *;\n};\n")
    set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
    file(WRITE "${map}" "${script}")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
endfunction()
