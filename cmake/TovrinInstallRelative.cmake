include_guard(GLOBAL)

# tovrin_install_relative(OUT FROM TO): the path from the install folder FROM
# to the install folder TO ("." for the same one), each relative to the
# prefix or absolute, so that what is installed may move with its tree.
function(tovrin_install_relative out from to)
    foreach(dir from to)
        if(NOT IS_ABSOLUTE "${${dir}}")
            set(${dir} "/prefix/${${dir}}")  # both under one prefix: only the difference counts
        endif()
    endforeach()
    file(RELATIVE_PATH relative "${from}" "${to}")
    if(relative STREQUAL "")
        set(relative ".")
    endif()
    set(${out} "${relative}" PARENT_SCOPE)
endfunction()
