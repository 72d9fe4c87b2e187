# The real audio engine, for tests and benchmarks only: never linked into the
# library, installed or packaged. TOVRIN_BASS_SDK (from the environment's
# BASS_SDK by default) names a folder that holds the vendor's SDK zips as they
# unpack (bass24/, bass24-linux/, bass_fx24/, bass_fx24-linux/), or one zip's
# own root. For the target of this build it sets:
#   TOVRIN_BASS_FOUND         whether the engine for this target is there
#   TOVRIN_BASS_WHY           if not, why not, in words
#   TOVRIN_BASS_INCLUDE_DIR   the folder of the vendor's bass.h
#   TOVRIN_BASS_LIBRARY       libbass.so or bass.dll for this target
#   TOVRIN_BASS_LIBRARY_DIR   its folder, which a host's loader searches
#   TOVRIN_BASS_FX_FOUND, TOVRIN_BASS_FX_INCLUDE_DIR, TOVRIN_BASS_FX_LIBRARY,
#   TOVRIN_BASS_FX_LIBRARY_DIR   the same for the effects add-on
# and, where found, the imported targets bass::real and bass::fx, which a
# program links to build against the vendor's header and library. MinGW links
# the DLLs themselves (the SDK has no import library for it).
set(TOVRIN_BASS_SDK "$ENV{BASS_SDK}" CACHE PATH
    "A folder holding the BASS SDK zips unpacked (bass24/, bass24-linux/, ...), for the real-engine tests")

# The library's folder inside an SDK zip for this target: Windows zips keep
# the 32-bit DLL at their root and the 64-bit one in x64/, Linux zips one
# folder per processor in libs/.
if(WIN32)
    set(_tovrin_bass_lib_name "@NAME@.dll")
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(_tovrin_bass_lib_sub "x64")
    else()
        set(_tovrin_bass_lib_sub ".")
    endif()
    set(_tovrin_bass_zip_suffix "")
    set(_tovrin_bass_header_sub "c")
else()
    set(_tovrin_bass_lib_name "lib@NAME@.so")
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _tovrin_bass_cpu)
    if(_tovrin_bass_cpu MATCHES "^(x86_64|amd64)$")
        set(_tovrin_bass_lib_sub "libs/x86_64")
    elseif(_tovrin_bass_cpu MATCHES "^(aarch64|arm64)$")
        set(_tovrin_bass_lib_sub "libs/aarch64")
    elseif(_tovrin_bass_cpu MATCHES "^arm")
        set(_tovrin_bass_lib_sub "libs/armhf")
    else()
        set(_tovrin_bass_lib_sub "libs/${_tovrin_bass_cpu}")
    endif()
    set(_tovrin_bass_zip_suffix "-linux")
    set(_tovrin_bass_header_sub ".")
endif()

# _tovrin_find_sdk_part(PREFIX NAME ZIP): looks for NAME's header and library
# in TOVRIN_BASS_SDK/ZIP<suffix>/ or in TOVRIN_BASS_SDK itself as that zip's
# root; sets PREFIX_FOUND, _WHY, _INCLUDE_DIR, _LIBRARY and _LIBRARY_DIR.
function(_tovrin_find_sdk_part prefix name zip)
    string(REPLACE "@NAME@" "${name}" file "${_tovrin_bass_lib_name}")
    set(found FALSE)
    set(why "")
    if(NOT TOVRIN_BASS_SDK)
        set(why "no BASS SDK given: set BASS_SDK (or -DTOVRIN_BASS_SDK) to a folder holding the SDK zips from un4seen.com unpacked (${zip}${_tovrin_bass_zip_suffix}/ among them)")
    elseif(NOT IS_DIRECTORY "${TOVRIN_BASS_SDK}")
        set(why "BASS_SDK names ${TOVRIN_BASS_SDK}, which is not a folder")
    else()
        set(why "${TOVRIN_BASS_SDK} holds no ${_tovrin_bass_lib_sub}/${file} with its ${name}.h, in ${zip}${_tovrin_bass_zip_suffix}/ or at its root")
        foreach(root "${TOVRIN_BASS_SDK}/${zip}${_tovrin_bass_zip_suffix}" "${TOVRIN_BASS_SDK}")
            set(header_dir "${root}/${_tovrin_bass_header_sub}")
            cmake_path(NORMAL_PATH header_dir)
            set(library "${root}/${_tovrin_bass_lib_sub}/${file}")
            cmake_path(NORMAL_PATH library)
            if(EXISTS "${header_dir}/${name}.h" AND EXISTS "${library}")
                cmake_path(GET library PARENT_PATH library_dir)
                set(found TRUE)
                set(why "")
                set(${prefix}_INCLUDE_DIR "${header_dir}" PARENT_SCOPE)
                set(${prefix}_LIBRARY "${library}" PARENT_SCOPE)
                set(${prefix}_LIBRARY_DIR "${library_dir}" PARENT_SCOPE)
                break()
            endif()
        endforeach()
    endif()
    set(${prefix}_FOUND ${found} PARENT_SCOPE)
    set(${prefix}_WHY "${why}" PARENT_SCOPE)
endfunction()

_tovrin_find_sdk_part(TOVRIN_BASS bass bass24)
_tovrin_find_sdk_part(TOVRIN_BASS_FX bass_fx bass_fx24)
if(TOVRIN_SANITIZE AND TOVRIN_BASS_FOUND)
    # The vendor's library is not built with the sanitizers' runtime.
    set(TOVRIN_BASS_FOUND FALSE)
    set(TOVRIN_BASS_FX_FOUND FALSE)
    set(TOVRIN_BASS_WHY "a sanitizer build does not load the vendor's library")
endif()

foreach(_part IN ITEMS bass fx)
    if(_part STREQUAL "bass")
        set(_prefix TOVRIN_BASS)
        set(_target bass::real)
    else()
        set(_prefix TOVRIN_BASS_FX)
        set(_target bass::fx)
    endif()
    if(${_prefix}_FOUND AND NOT TARGET ${_target})
        add_library(${_target} SHARED IMPORTED)
        set_target_properties(${_target} PROPERTIES
            IMPORTED_LOCATION "${${_prefix}_LIBRARY}"
            INTERFACE_INCLUDE_DIRECTORIES "${${_prefix}_INCLUDE_DIR}")
        if(WIN32)
            set_target_properties(${_target} PROPERTIES IMPORTED_IMPLIB "${${_prefix}_LIBRARY}")
            if(CMAKE_SIZEOF_VOID_P EQUAL 4)
                # The DLL exports plain names; a stdcall caller refers to
                # name@bytes, which the linker resolves to them, quietly.
                set_target_properties(${_target} PROPERTIES
                    INTERFACE_LINK_OPTIONS "LINKER:--enable-stdcall-fixup")
            endif()
        else()
            # The vendor's libraries carry no SONAME: the programs find them
            # through their run path, never by copying them.
            set_target_properties(${_target} PROPERTIES IMPORTED_NO_SONAME TRUE)
        endif()
    endif()
endforeach()

if(TOVRIN_BASS_FOUND)
    message(STATUS "real engine: ${TOVRIN_BASS_LIBRARY}")
else()
    message(STATUS "real engine: not used: ${TOVRIN_BASS_WHY}")
endif()
