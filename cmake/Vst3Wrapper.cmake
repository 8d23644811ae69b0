# JUCE 7.0.5's VST3 wrapper reads the trailer it appends to every state (its private block, the block's size and
# "JUCEPrivateData") before the plug-in sees a byte, and trusts the size it finds there: one damaged byte makes it
# read far outside the host's data and crash the host. Nothing of ours runs before that read, and the size it hands
# the plug-in afterwards is wrong too, so the fix belongs in the wrapper: the VST3 is built from a copy of it with
# cmake/juce_vst3_state_trailer.patch applied (the trailer is checked against the data, and its block is read only
# in the form the wrapper writes). The system JUCE tree stays as it is.
get_target_property(kest_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(kest_client_dir "${kest_juce_modules}/juce_audio_plugin_client")
set(kest_wrapper_patch "${PROJECT_SOURCE_DIR}/cmake/juce_vst3_state_trailer.patch")
set(kest_wrapper_copy "${CMAKE_BINARY_DIR}/juce_vst3_wrapper/juce_VST3_Wrapper.cpp")
include(cmake/JucePatch.cmake)
kest_patched_juce_copy(SOURCE "${kest_client_dir}/VST3/juce_VST3_Wrapper.cpp" PATCH "${kest_wrapper_patch}"
    COPY "${kest_wrapper_copy}" FAULT "the VST3 wrapper still trusts the size of its state trailer")

# The copy replaces JUCE's own VST3 translation unit; its relative includes still find the module's headers.
set_source_files_properties("${kest_client_dir}/juce_audio_plugin_client_VST3.cpp" PROPERTIES HEADER_FILE_ONLY TRUE)
target_sources(KestV2_VST3 PRIVATE "${kest_wrapper_copy}")
set_source_files_properties("${kest_wrapper_copy}" PROPERTIES INCLUDE_DIRECTORIES "${kest_client_dir}/VST3")
