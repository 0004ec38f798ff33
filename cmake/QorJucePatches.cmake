# Fixes to framework code that is compiled into each plug-in rather than into qor_juce:
# the format wrappers. Each patch in cmake/patches/ is applied at configure time to a copy
# of the framework's plug-in client module in the build tree, and the plug-ins' wrappers
# are compiled from that copy. Configuring fails when a patch does not apply (a framework
# other than the one the patches were made for).
#
#   juce-vst3-private-data-size.patch  The VST3 wrapper's state restore trusted the size
#       of the private section at the end of a state: a damaged size made it read far
#       outside the state. A size that does not fit inside the state now means there is
#       no private section.

find_program(QOR_PATCH_EXECUTABLE patch)
if(NOT QOR_PATCH_EXECUTABLE)
    message(FATAL_ERROR "The 'patch' program is needed to patch the framework's VST3 wrapper "
                        "(Debian package 'patch', installed by scripts/install-deps.sh)")
endif()

set(QOR_JUCE_PATCHES
    "${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-private-data-size.patch")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QOR_JUCE_PATCHES})

set(_qor_client_module "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_qor_staging "${CMAKE_BINARY_DIR}/juce-patched-staging")
# Put first on a wrapper's include path (qor_add_plugin does), so that the module's own
# headers, which the wrapper also includes by module path, come from the same copy.
set(QOR_JUCE_PATCHED_MODULES_DIR "${CMAKE_BINARY_DIR}/juce-patched")
set(_qor_patched "${QOR_JUCE_PATCHED_MODULES_DIR}/juce_audio_plugin_client")

# Patch a fresh copy, then move into place only the files whose contents changed, so that
# configuring again rebuilds nothing.
file(REMOVE_RECURSE "${_qor_staging}")
file(COPY "${_qor_client_module}" DESTINATION "${_qor_staging}")
foreach(patch_file IN LISTS QOR_JUCE_PATCHES)
    execute_process(
        COMMAND "${QOR_PATCH_EXECUTABLE}" --batch --forward --fuzz=0 --no-backup-if-mismatch
                -p1 -d "${_qor_staging}/juce_audio_plugin_client" -i "${patch_file}"
        RESULT_VARIABLE patch_result
        OUTPUT_VARIABLE patch_output
        ERROR_VARIABLE patch_output)
    if(NOT patch_result EQUAL 0)
        message(FATAL_ERROR "Framework patch ${patch_file} does not apply to "
                            "${_qor_client_module}:\n${patch_output}")
    endif()
endforeach()

file(GLOB_RECURSE _qor_client_files RELATIVE "${_qor_staging}/juce_audio_plugin_client"
    "${_qor_staging}/juce_audio_plugin_client/*")
foreach(relative IN LISTS _qor_client_files)
    get_filename_component(folder "${_qor_patched}/${relative}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${_qor_staging}/juce_audio_plugin_client/${relative}" "${_qor_patched}/${relative}"
         ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE "${_qor_staging}")

# The VST3 wrapper target compiles the module's sources from the patched copy.
get_target_property(_qor_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM _qor_vst3_sources REPLACE "^${_qor_client_module}/" "${_qor_patched}/")
if(NOT "${_qor_patched}/juce_audio_plugin_client_VST3.cpp" IN_LIST _qor_vst3_sources)
    message(FATAL_ERROR "The framework's VST3 wrapper target does not compile "
                        "${_qor_client_module}/juce_audio_plugin_client_VST3.cpp; "
                        "the patched copy cannot take its place")
endif()
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${_qor_vst3_sources})
