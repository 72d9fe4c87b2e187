# Robustness tests: the exhaustive lifecycle check, the lifecycle's turns,
# the real-time safety proofs and the soak. Included from tests/unit/CMakeLists.txt.
# The first three rest on fork, dlopen, symbol interposition and seccomp, so
# they run natively on Linux only; the soak runs on every platform.
set(TOVRIN_NATIVE_LINUX FALSE)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
    set(TOVRIN_NATIVE_LINUX TRUE)
endif()
set(TOVRIN_SANITIZE_THREAD FALSE)
if(TOVRIN_SANITIZE MATCHES "thread")
    set(TOVRIN_SANITIZE_THREAD TRUE)
endif()

# The interposed lock calls clash with ThreadSanitizer's own interceptors.
if(TOVRIN_NATIVE_LINUX AND NOT TOVRIN_SANITIZE_THREAD)
    add_executable(tovrin_lifecycle_model_test
        lifecycle_model_test.cpp call_recorder.cpp interpose_locks.cpp)
    target_include_directories(tovrin_lifecycle_model_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
    target_compile_definitions(tovrin_lifecycle_model_test PRIVATE
        TOVRIN_LIBRARY_PATH="$<TARGET_FILE:tovrin>")
    target_compile_features(tovrin_lifecycle_model_test PRIVATE cxx_std_17)
    # Exported, so that the loaded library's lock calls land in the interposers.
    set_target_properties(tovrin_lifecycle_model_test PROPERTIES ENABLE_EXPORTS ON)
    target_link_libraries(tovrin_lifecycle_model_test PRIVATE GTest::gtest_main ${CMAKE_DL_LIBS}
                                                              Threads::Threads)
    add_dependencies(tovrin_lifecycle_model_test tovrin)
    gtest_discover_tests(tovrin_lifecycle_model_test DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300)

    # One thread stopped inside a lock call of init, free or the callback
    # while another makes the other calls.
    add_executable(tovrin_lifecycle_turns_test
        lifecycle_turns_test.cpp call_recorder.cpp interpose_locks.cpp)
    target_compile_features(tovrin_lifecycle_turns_test PRIVATE cxx_std_17)
    set_target_properties(tovrin_lifecycle_turns_test PROPERTIES ENABLE_EXPORTS ON)
    target_link_libraries(tovrin_lifecycle_turns_test PRIVATE tovrin::tovrin GTest::gtest_main
                                                              ${CMAKE_DL_LIBS} Threads::Threads)
    gtest_discover_tests(tovrin_lifecycle_turns_test DISCOVERY_TIMEOUT 60)
endif()

# The allocator interposers replace what every sanitizer runtime replaces too,
# so the real-time safety proofs run in plain builds only.
if(TOVRIN_NATIVE_LINUX AND NOT TOVRIN_SANITIZE)
    # Once through the shared library as a host loads it, once with every
    # kernel forced in the static one.
    foreach(variant IN ITEMS library internal)
        set(name tovrin_realtime_safety_${variant}_test)
        add_executable(${name} realtime_safety_test.cpp kernel_choice_${variant}.cpp
            call_recorder.cpp interpose_locks.cpp interpose_alloc.cpp)
        target_compile_features(${name} PRIVATE cxx_std_17)
        set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
        target_link_libraries(${name} PRIVATE GTest::gtest_main ${CMAKE_DL_LIBS})
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${variant}.")
    endforeach()
    target_link_libraries(tovrin_realtime_safety_library_test PRIVATE tovrin::tovrin)
    target_link_libraries(tovrin_realtime_safety_internal_test PRIVATE tovrin_internal)
endif()

# The soak: short in the ordinary suite, and alone, so that its threads get
# the machine; the soak stage runs it for longer with TOVRIN_SOAK_SECONDS.
add_executable(tovrin_soak_test soak_test.cpp)
target_compile_features(tovrin_soak_test PRIVATE cxx_std_17)
target_link_libraries(tovrin_soak_test PRIVATE tovrin::tovrin GTest::gtest_main Threads::Threads)
gtest_discover_tests(tovrin_soak_test DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE ${TOVRIN_DISCOVERY_MODE}
    PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE ${TOVRIN_WINE_PREFIX_REQUIRED})
