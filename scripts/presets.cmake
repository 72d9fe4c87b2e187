# Reads CMakePresets.json and the files it includes. Run from the top of the
# source tree:
#   cmake -P scripts/presets.cmake
# lists the workflow presets, in the order CMake lists them, one line each:
#   NAME<tab>TOOLCHAIN<tab>FULL
# TOOLCHAIN is the toolchain file of the workflow's configure preset, its own
# or inherited, relative to the source tree ("-" for this machine's compiler);
# FULL is "no" for a workflow whose vendor entry {"tovrin": {"fullRun": false}}
# leaves it out of the full run of scripts/test, else "yes".
#   cmake -P scripts/presets.cmake vendor
# lists the configure presets that have a vendor entry {"tovrin": {...}}, in
# the order of the files, one line for each member of that entry and one for
# the preset's toolchain file (as above):
#   NAME<tab>KEY<tab>VALUE
#   NAME<tab>toolchain<tab>TOOLCHAIN
# (true and false as JSON writes them). The release targets are described
# there: see read_release_targets in scripts/lib.sh.
cmake_minimum_required(VERSION 3.25)

set(files "")
set(workflows "")
set(vendored "")

# Reads one presets file, then the files it includes (each file once).
function(read_presets file)
    if(file IN_LIST files)
        return()
    endif()
    list(APPEND files "${file}")
    set(files "${files}" PARENT_SCOPE)
    file(READ "${file}" json)

    string(JSON count ERROR_VARIABLE missing LENGTH "${json}" configurePresets)
    if(NOT missing AND count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            string(JSON name GET "${json}" configurePresets ${i} name)
            string(JSON toolchain ERROR_VARIABLE none GET "${json}" configurePresets ${i}
                toolchainFile)
            if(none)
                set(toolchain "")
            endif()
            string(JSON inherits ERROR_VARIABLE none GET "${json}" configurePresets ${i}
                inherits)
            if(none)
                set(inherits "")
            elseif(inherits MATCHES "^\\[")
                # An array of names: make it a CMake list.
                string(REGEX REPLACE "[][\" \t\r\n]" "" inherits "${inherits}")
                string(REPLACE "," ";" inherits "${inherits}")
            endif()
            set_property(GLOBAL PROPERTY "toolchain:${name}" "${toolchain}")
            set_property(GLOBAL PROPERTY "inherits:${name}" "${inherits}")

            # The members of its vendor entry, KEY<tab>VALUE each.
            string(JSON members ERROR_VARIABLE none LENGTH "${json}" configurePresets ${i}
                vendor tovrin)
            if(NOT none AND members GREATER 0)
                set(entry "")
                math(EXPR last_member "${members} - 1")
                foreach(j RANGE ${last_member})
                    string(JSON key MEMBER "${json}" configurePresets ${i} vendor tovrin ${j})
                    string(JSON value GET "${json}" configurePresets ${i} vendor tovrin "${key}")
                    string(JSON type TYPE "${json}" configurePresets ${i} vendor tovrin "${key}")
                    if(type STREQUAL "BOOLEAN")
                        if(value)
                            set(value true)
                        else()
                            set(value false)
                        endif()
                    endif()
                    list(APPEND entry "${key}\t${value}")
                endforeach()
                set_property(GLOBAL PROPERTY "vendor:${name}" "${entry}")
                list(APPEND vendored "${name}")
            endif()
        endforeach()
    endif()
    set(vendored "${vendored}" PARENT_SCOPE)

    string(JSON count ERROR_VARIABLE missing LENGTH "${json}" workflowPresets)
    if(NOT missing AND count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            string(JSON name GET "${json}" workflowPresets ${i} name)
            string(JSON configure GET "${json}" workflowPresets ${i} steps 0 name)
            string(JSON full ERROR_VARIABLE none GET "${json}" workflowPresets ${i} vendor
                tovrin fullRun)
            if(none OR full)
                set(full yes)
            else()
                set(full no)
            endif()
            set_property(GLOBAL PROPERTY "workflow:${name}" "${configure}\t${full}")
            list(APPEND workflows "${name}")
        endforeach()
    endif()
    set(workflows "${workflows}" PARENT_SCOPE)

    string(JSON count ERROR_VARIABLE missing LENGTH "${json}" include)
    if(NOT missing AND count GREATER 0)
        get_filename_component(dir "${file}" DIRECTORY)
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            string(JSON included GET "${json}" include ${i})
            get_filename_component(included "${dir}/${included}" ABSOLUTE)
            read_presets("${included}")
        endforeach()
    endif()
    set(files "${files}" PARENT_SCOPE)
    set(workflows "${workflows}" PARENT_SCOPE)
    set(vendored "${vendored}" PARENT_SCOPE)
endfunction()

# The toolchain file of a configure preset, its own or its first parent's,
# relative to the source tree ("-" for none).
function(toolchain_of preset out)
    get_property(toolchain GLOBAL PROPERTY "toolchain:${preset}")
    if(toolchain STREQUAL "")
        get_property(parents GLOBAL PROPERTY "inherits:${preset}")
        foreach(parent IN LISTS parents)
            toolchain_of("${parent}" toolchain)
            if(NOT toolchain STREQUAL "-")
                break()
            endif()
        endforeach()
    endif()
    string(REPLACE "\${sourceDir}/" "" toolchain "${toolchain}")
    if(toolchain STREQUAL "")
        set(toolchain -)
    endif()
    set(${out} "${toolchain}" PARENT_SCOPE)
endfunction()

read_presets("${CMAKE_CURRENT_SOURCE_DIR}/CMakePresets.json")
if(CMAKE_ARGC GREATER 3 AND CMAKE_ARGV3 STREQUAL "vendor")
    foreach(name IN LISTS vendored)
        get_property(entry GLOBAL PROPERTY "vendor:${name}")
        toolchain_of("${name}" toolchain)
        foreach(member IN LISTS entry ITEMS "toolchain\t${toolchain}")
            execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${name}\t${member}")
        endforeach()
    endforeach()
elseif(CMAKE_ARGC GREATER 3)
    message(FATAL_ERROR "scripts/presets.cmake: unknown mode '${CMAKE_ARGV3}' (vendor, or none)")
else()
    foreach(name IN LISTS workflows)
        get_property(entry GLOBAL PROPERTY "workflow:${name}")
        string(REPLACE "\t" ";" entry "${entry}")
        list(GET entry 0 configure)
        list(GET entry 1 full)
        toolchain_of("${configure}" toolchain)
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${name}\t${toolchain}\t${full}")
    endforeach()
endif()
