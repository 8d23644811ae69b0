# The CLAP plug-in: our own thin layer (clap/) over the same processor, built as the single file "Kest V2.clap".
# It links the shared code like every other consumer, so JUCE is not compiled a second time. Only clap_entry
# leaves the library: everything else is hidden by the compiler's visibility and the linker's version script,
# so this library and the VST3 bundle, each carrying the framework, can share a process.
file(GLOB KEST_CLAP_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/clap/*.cpp ${PROJECT_SOURCE_DIR}/clap/*.h)
add_library(KestV2_CLAP MODULE ${KEST_CLAP_SOURCES})
target_link_libraries(KestV2_CLAP PRIVATE kest_core)
target_compile_definitions(KestV2_CLAP PRIVATE KEST_VERSION="${PROJECT_VERSION}")
set(KEST_CLAP_EXPORTS ${PROJECT_SOURCE_DIR}/clap/clap_exports.map)
if(MSVC)
    target_compile_options(KestV2_CLAP PRIVATE /W4)
else()
    target_compile_options(KestV2_CLAP PRIVATE -Wall -Wextra)
endif()
if(APPLE)
    target_link_options(KestV2_CLAP PRIVATE "LINKER:-exported_symbol,_clap_entry")
elseif(UNIX)
    target_link_options(KestV2_CLAP PRIVATE
        "LINKER:--version-script=${KEST_CLAP_EXPORTS}"
        "LINKER:--no-undefined"
        "LINKER:--exclude-libs,ALL")
endif()
set_target_properties(KestV2_CLAP PROPERTIES
    OUTPUT_NAME "Kest V2"
    PREFIX ""
    SUFFIX ".clap"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${KEST_CLAP_EXPORTS}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/KestV2_artefacts/$<CONFIG>/CLAP)

# The host tests load the built library by path, next to the VST3 bundle.
target_compile_definitions(kest_host_tests PRIVATE KEST_CLAP_PLUGIN="$<TARGET_FILE:KestV2_CLAP>")
target_link_libraries(kest_host_tests PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(kest_host_tests KestV2_CLAP)
# The allocation counter, so the host tests can show the process call allocates nothing.
target_link_libraries(kest_host_tests PRIVATE kest_test_support)

# A real CLAP host (Qtractor's plug-in scanner, installed by tools/setup.sh) loads the built file.
# Where no scanner is installed, the test reports itself skipped.
find_program(KEST_CLAP_SCANNER qtractor_plugin_scan
    PATHS /usr/lib/x86_64-linux-gnu/qtractor /usr/lib/aarch64-linux-gnu/qtractor /usr/lib64/qtractor /usr/lib/qtractor
    NO_DEFAULT_PATH)
if(NOT KEST_CLAP_SCANNER)
    set(KEST_CLAP_SCANNER "none")
endif()
# In a checking build the plug-in needs its sanitizer's runtime, which a scanner built without it does not load
# first: the script preloads it into the scanner alone.
set(KEST_SCANNER_PRELOAD "")
if(KEST_SANITIZER AND NOT MSVC)
    set(runtime_name "")
    if(KEST_SANITIZER STREQUAL "address")
        set(runtime_name "libasan.so")
    elseif(KEST_SANITIZER STREQUAL "thread")
        set(runtime_name "libtsan.so")
    endif()
    if(runtime_name)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime_name}
            OUTPUT_VARIABLE KEST_SCANNER_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
endif()
add_test(NAME ClapHost.RealHostScansThePlugin
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/host/clap_scan_smoke.sh ${KEST_CLAP_SCANNER} $<TARGET_FILE:KestV2_CLAP>
            ${PROJECT_SOURCE_DIR}/tests/data/parameters.csv ${KEST_SCANNER_PRELOAD})
set_tests_properties(ClapHost.RealHostScansThePlugin PROPERTIES LABELS host TIMEOUT 90 SKIP_RETURN_CODE 77)

# The plug-in's window through the CLAP host: each run gets a 1024 x 600 virtual screen of its own (label xvfb),
# the size the tests are written for. The host's window, its capture and its checks use Xlib directly.
find_package(X11 REQUIRED)
file(GLOB KEST_CLAP_GUI_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/host/clap_gui/*.cpp)
add_executable(kest_clap_gui_tests ${KEST_CLAP_GUI_TESTS} ${PROJECT_SOURCE_DIR}/tests/host/clap_host.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/juce_test_main.cpp)
target_link_libraries(kest_clap_gui_tests PRIVATE kest_core kest_test_support GTest::gtest X11::X11 ${CMAKE_DL_LIBS})
target_compile_definitions(kest_clap_gui_tests PRIVATE
    KEST_CLAP_PLUGIN="$<TARGET_FILE:KestV2_CLAP>"
    KEST_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    KEST_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/clap_gui")
add_dependencies(kest_clap_gui_tests KestV2_CLAP)
set_target_properties(kest_clap_gui_tests PROPERTIES
    CROSSCOMPILING_EMULATOR "bash;${PROJECT_SOURCE_DIR}/tests/ui/small_screen.sh")
gtest_discover_tests(kest_clap_gui_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS xvfb TIMEOUT 300)

# The window's costs in the host's loop, under Xvfb (run it through tests/ui/small_screen.sh).
if(KEST_BUILD_BENCHMARKS)
    file(GLOB KEST_CLAP_GUI_BENCH CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/clap_gui/*.cpp)
    add_executable(kest_clap_gui_bench ${KEST_CLAP_GUI_BENCH} ${PROJECT_SOURCE_DIR}/bench/processor/bench_main.cpp
        ${PROJECT_SOURCE_DIR}/tests/host/clap_host.cpp
        ${PROJECT_SOURCE_DIR}/tests/host/clap_gui/host_window.cpp ${PROJECT_SOURCE_DIR}/tests/host/clap_gui/clap_gui_session.cpp)
    target_link_libraries(kest_clap_gui_bench PRIVATE kest_core benchmark::benchmark X11::X11 ${CMAKE_DL_LIBS})
    target_include_directories(kest_clap_gui_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(kest_clap_gui_bench PRIVATE
        KEST_CLAP_PLUGIN="$<TARGET_FILE:KestV2_CLAP>"
        KEST_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
        KEST_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/clap_gui")
    add_dependencies(kest_clap_gui_bench KestV2_CLAP)
endif()
