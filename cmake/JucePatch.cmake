# kest_patched_juce_copy(SOURCE <JUCE file> PATCH <patch> COPY <file in the build tree> FAULT <what to check>)
# Writes a copy of a JUCE file with one of our patches applied, at configure time, and configures again when the
# file or the patch changes. The copy is rewritten only when it changed, so a new configure rebuilds nothing.
# Configuring fails, naming the patch and what to check, when the file no longer takes it. The system JUCE tree
# stays as it is.
find_program(KEST_PATCH patch REQUIRED)
function(kest_patched_juce_copy)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "SOURCE;PATCH;COPY;FAULT" "")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${arg_PATCH}" "${arg_SOURCE}")
    get_filename_component(copy_dir "${arg_COPY}" DIRECTORY)
    file(MAKE_DIRECTORY "${copy_dir}")
    execute_process(
        COMMAND ${KEST_PATCH} --quiet --forward -o "${arg_COPY}.new" "${arg_SOURCE}" "${arg_PATCH}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        file(RELATIVE_PATH patch_name "${PROJECT_SOURCE_DIR}" "${arg_PATCH}")
        message(FATAL_ERROR "${arg_SOURCE} of this JUCE does not take ${patch_name}; check whether ${arg_FAULT} "
            "and update or drop the patch:\n${output}")
    endif()
    configure_file("${arg_COPY}.new" "${arg_COPY}" COPYONLY)
    file(REMOVE "${arg_COPY}.new")
endfunction()
