# The processor, presets and editor on JUCE, built once into the plug-in's shared-code library that the
# standalone program, the VST3 bundle, the CLAP layer, the tests, the benchmarks and the tools all link.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
# Debian's JUCE uses the system codec, image, compression and network libraries in place of its bundled copies;
# JUCE elsewhere carries its own, so the interface target stays empty there. Fontconfig finds a face for the
# characters of a name that the default typeface lacks.
add_library(kest_system_libs INTERFACE)
if(UNIX AND NOT APPLE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(KEST_SYSTEM_LIBS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib libcurl
        fontconfig)
    target_link_libraries(kest_system_libs INTERFACE PkgConfig::KEST_SYSTEM_LIBS)
endif()

juce_add_plugin(KestV2
    PRODUCT_NAME "Kest V2"
    COMPANY_NAME "Halvmark Audio"
    COMPANY_WEBSITE "https://halvmark.audio"
    BUNDLE_ID "audio.halvmark.kestv2"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Hlvm
    PLUGIN_CODE Kst2
    FORMATS VST3 Standalone
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Instrument Synth
    NEEDS_CURL TRUE
    NEEDS_WEB_BROWSER FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)
include(cmake/Vst3Wrapper.cmake)
# The standalone program runs our own application class, the framework's own with its settings file checked first.
target_compile_definitions(KestV2_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
target_sources(KestV2_Standalone PRIVATE
    ${PROJECT_SOURCE_DIR}/standalone/standalone_app.cpp
    ${PROJECT_SOURCE_DIR}/standalone/settings_file_gate.cpp)

file(GLOB KEST_CORE_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/processor/*.cpp
    ${PROJECT_SOURCE_DIR}/processor/state/*.cpp
    ${PROJECT_SOURCE_DIR}/presets/*.cpp
    ${PROJECT_SOURCE_DIR}/presets/library/*.cpp
    ${PROJECT_SOURCE_DIR}/platform/*.cpp
    ${PROJECT_SOURCE_DIR}/editor/*.cpp
    ${PROJECT_SOURCE_DIR}/editor/widgets/*.cpp
    ${PROJECT_SOURCE_DIR}/editor/panels/*.cpp)
target_sources(KestV2 PRIVATE ${KEST_CORE_SOURCES})
target_include_directories(KestV2 PUBLIC ${PROJECT_SOURCE_DIR})

# The update check asks this host (over https) for the latest version. The default is a name reserved never to
# resolve, so a build contacts no server its maker does not own; empty turns the check off.
set(KEST_UPDATE_HOST "updates.kest.example" CACHE STRING "Host of the version endpoint the update check asks; empty: no check")
# The standalone offers JACK next to ALSA. The framework loads the JACK library when the program starts, so the
# program still runs, with ALSA alone, where JACK is not installed.
target_compile_definitions(KestV2
    PRIVATE
        KEST_UPDATE_HOST="${KEST_UPDATE_HOST}"
        KEST_VERSION="${PROJECT_VERSION}"
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_JACK=1
        JUCE_MODAL_LOOPS_PERMITTED=0)

# The resource table: the default skin first, then the factory presets in the manifest's order, which is byte
# order of their file names. Listed from the manifest, never globbed, so a stray file in resources/ stays out.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/factory_manifest.txt)
file(STRINGS ${PROJECT_SOURCE_DIR}/resources/factory_manifest.txt kest_factory_files)
set(kest_resource_files ${PROJECT_SOURCE_DIR}/resources/KestSkin.json)
foreach(preset_file IN LISTS kest_factory_files)
    list(APPEND kest_resource_files "${PROJECT_SOURCE_DIR}/resources/${preset_file}")
endforeach()
juce_add_binary_data(kest_resources SOURCES ${kest_resource_files})
# JUCE's rule regenerates the table only when the list of files changes; a changed file must do it too.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_kest_resources/JuceLibraryCode/BinaryData1.cpp
    APPEND DEPENDS ${kest_resource_files})
set_target_properties(kest_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)

target_link_libraries(KestV2
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        kest_dsp
        kest_resources
        kest_system_libs
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# What tests, tools, benchmarks and the CLAP layer link: the shared code plus the module headers and settings
# it was compiled with, so JUCE itself compiles only once. (The VST3 and standalone targets link KestV2
# directly; they define their own format macros.)
add_library(kest_core INTERFACE)
target_link_libraries(kest_core INTERFACE KestV2)
target_include_directories(kest_core INTERFACE $<TARGET_PROPERTY:KestV2,INCLUDE_DIRECTORIES>)
target_compile_definitions(kest_core INTERFACE $<TARGET_PROPERTY:KestV2,COMPILE_DEFINITIONS>)

# Tests of the processor, presets and editor: one binary, run under a display server by the test command.
file(GLOB KEST_PROCESSOR_TESTS CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/processor/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/presets/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/platform/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/editor/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/tools/*.cpp)
add_executable(kest_processor_tests ${KEST_PROCESSOR_TESTS} ${PROJECT_SOURCE_DIR}/tests/support/juce_test_main.cpp)
target_link_libraries(kest_processor_tests PRIVATE kest_core kest_test_support GTest::gtest)
target_compile_definitions(kest_processor_tests PRIVATE
    KEST_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    KEST_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/resources")
gtest_discover_tests(kest_processor_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS processor)

# Editor tests: widgets, drawing and windows as a user meets them, in a home folder of their own. Tests
# named *OnDisplay* put windows on the display and move the real pointer and keys there; they take the
# display in turn with everything else that shows windows, so no other window lies over theirs.
# Tests named *OnSmallScreen* need a 1024 x 600 screen: the same tests built once more as
# kest_ui_small_screen_tests, each run on a virtual server of that size of its own (label xvfb).
# The library panel is a component too, so its tests run with the editor's.
file(GLOB KEST_UI_TESTS CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/ui/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/ui/widgets/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/ui/panels/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/presets/library/*.cpp)
add_library(kest_ui_test_objects OBJECT ${KEST_UI_TESTS})
target_link_libraries(kest_ui_test_objects PRIVATE kest_core GTest::gtest)
foreach(ui_tests IN ITEMS kest_ui_tests kest_ui_small_screen_tests)
    add_executable(${ui_tests} $<TARGET_OBJECTS:kest_ui_test_objects>)
    target_link_libraries(${ui_tests} PRIVATE kest_core GTest::gtest)
endforeach()
gtest_discover_tests(kest_ui_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "-*OnDisplay*:*OnSmallScreen*:*UnderWindowManager*"
    TEST_LIST KEST_UI_OFF_SCREEN PROPERTIES LABELS ui)
gtest_discover_tests(kest_ui_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "*OnDisplay*"
    TEST_LIST KEST_UI_ON_DISPLAY PROPERTIES LABELS ui RESOURCE_LOCK display)
set_target_properties(kest_ui_small_screen_tests PROPERTIES
    CROSSCOMPILING_EMULATOR "bash;${PROJECT_SOURCE_DIR}/tests/ui/small_screen.sh")
gtest_discover_tests(kest_ui_small_screen_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "*OnSmallScreen*"
    PROPERTIES LABELS xvfb)
# Tests named *UnderWindowManager* need a window manager deciding where the keys go; they run together on a
# virtual server of their own with openbox on it (label xvfb).
add_test(NAME Ui.UnderWindowManager
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/ui/window_manager.sh $<TARGET_FILE:kest_ui_tests> --gtest_filter=*UnderWindowManager*)
set_tests_properties(Ui.UnderWindowManager PROPERTIES LABELS "ui;xvfb" TIMEOUT 300 SKIP_RETURN_CODE 77)

# Tests through real plug-in hosts: a small VST3 host built on JUCE's own hosting code, kept apart from the
# plug-in so that the hosting side of the VST3 SDK never meets the plug-in side in one binary.
juce_add_console_app(kest_host_tests PRODUCT_NAME "kest_host_tests")
file(GLOB KEST_HOST_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/host/*.cpp)
# The editor's layout arithmetic, so a test can click where the plug-in draws its buttons.
target_sources(kest_host_tests PRIVATE ${KEST_HOST_TESTS} ${PROJECT_SOURCE_DIR}/tests/support/juce_test_main.cpp
    ${PROJECT_SOURCE_DIR}/editor/geometry.cpp)
target_include_directories(kest_host_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(kest_host_tests PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    KEST_VST3_BUNDLE="$<TARGET_FILE_DIR:KestV2_VST3>/../.."
    KEST_VERSION="${PROJECT_VERSION}"
    KEST_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
target_link_libraries(kest_host_tests PRIVATE
    juce::juce_audio_processors
    juce::juce_recommended_config_flags
    kest_system_libs
    kest_dsp
    GTest::gtest)
add_dependencies(kest_host_tests KestV2_VST3)
gtest_discover_tests(kest_host_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "-*OnDisplay*:*UnderWindowManager*"
    TEST_LIST KEST_HOST_OFF_SCREEN PROPERTIES LABELS host)
gtest_discover_tests(kest_host_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "*OnDisplay*"
    TEST_LIST KEST_HOST_ON_DISPLAY PROPERTIES LABELS host RESOURCE_LOCK display)
add_test(NAME Host.UnderWindowManager
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/ui/window_manager.sh $<TARGET_FILE:kest_host_tests> --gtest_filter=*UnderWindowManager*)
set_tests_properties(Host.UnderWindowManager PROPERTIES LABELS "host;xvfb" TIMEOUT 300 SKIP_RETURN_CODE 77)
include(cmake/JuceWindowing.cmake)

if(KEST_BUILD_BENCHMARKS)
    file(GLOB KEST_PROCESSOR_BENCH CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/bench/processor/*.cpp
        ${PROJECT_SOURCE_DIR}/bench/presets/*.cpp
        ${PROJECT_SOURCE_DIR}/bench/presets/library/*.cpp)
    if(KEST_PROCESSOR_BENCH)
        # Linked with the library's own main: no source file in this folder defines BENCHMARK_MAIN().
        add_executable(kest_processor_bench ${KEST_PROCESSOR_BENCH})
        target_link_libraries(kest_processor_bench PRIVATE kest_core benchmark::benchmark)
    endif()
    # The editor's paint and theme costs; it shares the processor benchmarks' main, which starts JUCE.
    file(GLOB KEST_EDITOR_UI_BENCH CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/editor_ui/*.cpp ${PROJECT_SOURCE_DIR}/bench/editor_ui/panels/*.cpp)
    if(KEST_EDITOR_UI_BENCH)
        add_executable(kest_editor_ui_bench ${KEST_EDITOR_UI_BENCH} ${PROJECT_SOURCE_DIR}/bench/processor/bench_main.cpp)
        target_link_libraries(kest_editor_ui_bench PRIVATE kest_core benchmark::benchmark)
    endif()
endif()

file(GLOB KEST_TOOLS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/*.cpp)
foreach(tool_source IN LISTS KEST_TOOLS)
    get_filename_component(tool_name ${tool_source} NAME_WE)
    # Tools whose file already carries the prefix keep their name (kest_ui_screens.cpp -> kest_ui_screens).
    string(REGEX REPLACE "^kest_" "" tool_name ${tool_name})
    add_executable(kest_${tool_name} ${tool_source})
    target_link_libraries(kest_${tool_name} PRIVATE kest_core)
endforeach()

# The review screenshots keep working: the tool writes its pictures under the test run's display.
if(TARGET kest_ui_screens)
    add_test(NAME UiScreens.WritesEditorViewsAndGalleriesPerTheme COMMAND kest_ui_screens ${CMAKE_BINARY_DIR}/ui_screens)
    set_tests_properties(UiScreens.WritesEditorViewsAndGalleriesPerTheme PROPERTIES LABELS ui TIMEOUT 120 RESOURCE_LOCK display)
endif()

# The processor tests run the render tool as a user would.
if(TARGET kest_render)
    target_compile_definitions(kest_processor_tests PRIVATE KEST_RENDER_TOOL="$<TARGET_FILE:kest_render>")
    add_dependencies(kest_processor_tests kest_render)
endif()

# The processor tests run the generators of the default skin and the factory presets and compare their output
# with the committed files.
if(TARGET kest_skin_json)
    target_compile_definitions(kest_processor_tests PRIVATE KEST_SKIN_JSON_TOOL="$<TARGET_FILE:kest_skin_json>")
    add_dependencies(kest_processor_tests kest_skin_json)
endif()
if(TARGET kest_factory_presets)
    target_compile_definitions(kest_processor_tests PRIVATE
        KEST_FACTORY_PRESETS_TOOL="$<TARGET_FILE:kest_factory_presets>"
        KEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_dependencies(kest_processor_tests kest_factory_presets)
endif()

add_test(NAME Standalone.StartsAndShowsItsWindow
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/host/standalone_smoke.sh $<TARGET_FILE:KestV2_Standalone>
        ${PROJECT_SOURCE_DIR}/resources/KestSkin.json)
set_tests_properties(Standalone.StartsAndShowsItsWindow PROPERTIES LABELS host TIMEOUT 600 RESOURCE_LOCK display)
add_test(NAME Standalone.PlaysThroughJack
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/host/standalone_jack.sh $<TARGET_FILE:KestV2_Standalone>)
set_tests_properties(Standalone.PlaysThroughJack PROPERTIES LABELS host TIMEOUT 120 RESOURCE_LOCK display SKIP_RETURN_CODE 77)
add_test(NAME Standalone.RefusedSettingsFileIsMovedAsideAndTheProgramStarts
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/host/standalone_settings.sh $<TARGET_FILE:KestV2_Standalone>)
set_tests_properties(Standalone.RefusedSettingsFileIsMovedAsideAndTheProgramStarts PROPERTIES
    LABELS host TIMEOUT 300 RESOURCE_LOCK display)
include(cmake/Clap.cmake)
