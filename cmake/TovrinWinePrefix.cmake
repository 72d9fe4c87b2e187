# Under wine, every test runs in one prefix (WINEPREFIX, set by the preset).
# The test wine_prefix creates it and starts its server (wine-run --prefix),
# as the setup of the CTest fixture wine_prefix, so that the tests, which
# CTest then starts in parallel, find it ready. Elsewhere this adds nothing.
#
# tovrin_require_wine_prefix() makes every add_test() test of the calling
# directory require the fixture (once that directory has been read to its
# end). GoogleTest programs' tests are listed when CTest starts, so they take
# it from gtest_discover_tests(... PROPERTIES ${TOVRIN_WINE_PREFIX_REQUIRED}).
set(TOVRIN_WINE_PREFIX_REQUIRED "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(TOVRIN_WINE_PREFIX_REQUIRED FIXTURES_REQUIRED wine_prefix)
    add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --prefix)
    set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix)
endif()

function(tovrin_require_wine_prefix)
    if(TOVRIN_WINE_PREFIX_REQUIRED)
        cmake_language(DEFER CALL _tovrin_require_wine_prefix_here)
    endif()
endfunction()

# Added to each test's own fixtures, which it keeps.
function(_tovrin_require_wine_prefix_here)
    get_directory_property(tests TESTS)
    list(REMOVE_ITEM tests wine_prefix)
    foreach(test IN LISTS tests)
        set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine_prefix)
    endforeach()
endfunction()
