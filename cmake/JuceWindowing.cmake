# The GUI module is built from a copy of its translation unit that includes a copy of JUCE 7.0.5's
# juce_linux_Windowing.cpp with two patches of ours applied in turn. The system JUCE tree stays as it is.
# - cmake/juce_linux_host_keyboard.patch: the X11 window takes the system's keyboard focus on every mouse press and
#   on every grab of the focus, also when it sits inside a host's window as a plug-in's editor: after a click on a
#   knob the host has lost its shortcuts (Space, Ctrl+S) until the user clicks into the host again. Nothing of ours
#   runs before that grab, so the fix belongs in the framework. Such a window now leaves the keyboard with the host
#   unless the plug-in asks for it on the user's behalf (platform/window_system_keys.h). Windows of their own (the
#   standalone's, dialogs, menus) are as before.
# - cmake/juce_linux_quiet_frames.patch: every window wakes the message thread at the display's frame rate (100
#   times a second where the display names none) to look for repaints, also when there are none: an editor at rest
#   paid that for nothing, in every instance. Its frame timer now runs only while something waits to be drawn.
get_target_property(kest_juce_modules juce::juce_gui_basics INTERFACE_JUCE_MODULE_PATH)
set(kest_gui_dir "${kest_juce_modules}/juce_gui_basics")
set(kest_gui_copy_dir "${CMAKE_BINARY_DIR}/juce_gui_basics_patched")
set(kest_windowing_copy "${kest_gui_copy_dir}/native/juce_linux_Windowing.cpp")
include(cmake/JucePatch.cmake)
kest_patched_juce_copy(SOURCE "${kest_gui_dir}/native/juce_linux_Windowing.cpp"
    PATCH "${PROJECT_SOURCE_DIR}/cmake/juce_linux_host_keyboard.patch" COPY "${kest_gui_copy_dir}/host_keyboard.cpp"
    FAULT "a window inside a host's window still takes the keyboard on every press")
kest_patched_juce_copy(SOURCE "${kest_gui_copy_dir}/host_keyboard.cpp"
    PATCH "${PROJECT_SOURCE_DIR}/cmake/juce_linux_quiet_frames.patch" COPY "${kest_windowing_copy}"
    FAULT "a window at rest still wakes up at the display's frame rate")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${kest_gui_dir}/juce_gui_basics.cpp")
configure_file("${kest_gui_dir}/juce_gui_basics.cpp" "${kest_gui_copy_dir}/juce_gui_basics.cpp" COPYONLY)

# The copy of the module's unit finds the patched file next to it first, and every other file of the module
# through the module's folder.
set_source_files_properties("${kest_gui_dir}/juce_gui_basics.cpp" PROPERTIES HEADER_FILE_ONLY TRUE)
set_source_files_properties("${kest_gui_copy_dir}/juce_gui_basics.cpp" PROPERTIES INCLUDE_DIRECTORIES "${kest_gui_dir}")
foreach(kest_gui_target IN ITEMS KestV2 kest_host_tests)
    target_sources(${kest_gui_target} PRIVATE "${kest_gui_copy_dir}/juce_gui_basics.cpp")
endforeach()
