# tovrin inside the real engine, beside the engine's own volume effects
# (engine_bench.c), where the vendor's SDK is given with its effects add-on:
# natively, and as a Windows program run under wine. It sits in a folder of
# its own beside a copy of tovrin.dll, and finds the vendor's libraries where
# they lie: through its run path, or WINEPATH (see TOVRIN_ENGINE_BENCH_ENV).
if(NOT (TOVRIN_BASS_FOUND AND TOVRIN_BASS_FX_FOUND))
    message(STATUS "engine benchmark: not built: ${TOVRIN_BASS_WHY}${TOVRIN_BASS_FX_WHY}")
    return()
endif()
add_executable(tovrin_engine_bench engine_bench.c)
set_target_properties(tovrin_engine_bench PROPERTIES
    C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/engine")
target_link_libraries(tovrin_engine_bench PRIVATE tovrin::tovrin bass::real bass::fx
    $<$<NOT:$<BOOL:${WIN32}>>:m>)
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(tovrin_engine_bench PRIVATE -Wall -Wextra -pedantic -Werror)
endif()
if(WIN32)
    target_link_options(tovrin_engine_bench PRIVATE -static)
    add_custom_command(TARGET tovrin_engine_bench POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tovrin>
                "${CMAKE_CURRENT_BINARY_DIR}/engine")
    file(TO_NATIVE_PATH "${TOVRIN_BASS_LIBRARY_DIR}" bass_dir)
    file(TO_NATIVE_PATH "${TOVRIN_BASS_FX_LIBRARY_DIR}" fx_dir)
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/engine/environment" "WINEPATH=Z:${bass_dir};Z:${fx_dir}\n")
else()
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/engine/environment" "")
endif()
