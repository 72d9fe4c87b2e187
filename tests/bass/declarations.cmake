# Every declaration of BASS's interface that the project writes (the
# stand-in's header, C#, VB.NET, Delphi, Python, the docs' code blocks),
# compared by check_declarations.py with the vendor's bass.h as the C compiler
# reads it: real_bass_declarations fails on any difference, and
# real_bass_declarations_checker proves on the fixtures in
# declarations_fixtures/ that the check reports each kind of fault. Both
# compile and run small probe programs, so only where the build runs natively;
# the calling conventions on 32-bit Windows need i686-w64-mingw32-gcc, and
# without it are reported as not checked.
if(TOVRIN_BASS_FOUND AND NOT CMAKE_CROSSCOMPILING)
    find_program(_tovrin_declarations_python NAMES python3 NO_CACHE)
    find_program(_tovrin_declarations_win32_cc NAMES i686-w64-mingw32-gcc NO_CACHE)
    if(NOT _tovrin_declarations_win32_cc)
        set(_tovrin_declarations_win32_cc none)
    endif()
    if(_tovrin_declarations_python)
        set(_tovrin_declarations_command ${_tovrin_declarations_python}
            ${CMAKE_CURRENT_LIST_DIR}/check_declarations.py
            --header ${TOVRIN_BASS_INCLUDE_DIR}/bass.h --cc ${CMAKE_C_COMPILER}
            --cxx ${CMAKE_CXX_COMPILER} --win32-cc ${_tovrin_declarations_win32_cc})
        add_test(NAME real_bass_declarations COMMAND ${_tovrin_declarations_command})
        add_test(NAME real_bass_declarations_checker
            COMMAND ${_tovrin_declarations_command} --self-test)
        set_tests_properties(real_bass_declarations real_bass_declarations_checker
            PROPERTIES LABELS real_bass)
    else()
        message(STATUS "real_bass_declarations: not run: no python3")
    endif()
endif()
