# The sound engine: plain records and free functions, no JUCE. One static library every other target links.
file(GLOB_RECURSE KEST_DSP_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dsp/*.cpp ${PROJECT_SOURCE_DIR}/dsp/*.h)
add_library(kest_dsp STATIC ${KEST_DSP_SOURCES})
target_include_directories(kest_dsp PUBLIC ${PROJECT_SOURCE_DIR})
# The library is position independent (the plug-ins link it), which by default lets every exported function
# be interposed and so keeps calls between engine functions from being inlined. Nothing interposes them.
if(MSVC)
    target_compile_options(kest_dsp PRIVATE /W4)
else()
    target_compile_options(kest_dsp PRIVATE -Wall -Wextra -fno-semantic-interposition)
endif()

# Test support (the allocation counter replaces operator new) goes in as objects so the replacement
# always links, whether or not a test names it.
add_library(kest_test_support OBJECT ${PROJECT_SOURCE_DIR}/tests/support/alloc_counter.cpp)
target_include_directories(kest_test_support PUBLIC ${PROJECT_SOURCE_DIR})

file(GLOB_RECURSE KEST_DSP_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/dsp/*.cpp)
add_executable(kest_dsp_tests ${KEST_DSP_TESTS})
target_link_libraries(kest_dsp_tests PRIVATE kest_dsp kest_test_support GTest::gtest_main)
gtest_discover_tests(kest_dsp_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS dsp)

if(KEST_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
    file(GLOB KEST_DSP_BENCH CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/dsp/*.cpp)
    add_executable(kest_dsp_bench ${KEST_DSP_BENCH})
    target_link_libraries(kest_dsp_bench PRIVATE kest_dsp benchmark::benchmark_main)
endif()
