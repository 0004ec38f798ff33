# Fixes to framework code that is compiled into each plug-in rather than into qor_juce:
# the format wrappers and the framework headers only they include. Each patch in
# cmake/patches/ names its files from the modules folder (juce_<module>/...) and is
# applied at configure time to a copy in the build tree: the whole plug-in client module,
# and of any other module only the files a patch changes. The plug-ins' wrappers are
# compiled from that copy, and find its headers first. Configuring fails when a patch does
# not apply (a framework other than the one the patches were made for).
#
#   juce-vst3-private-data-size.patch  The VST3 wrapper's state restore trusted the size
#       of the private section at the end of a state: a damaged size made it read far
#       outside the state. A size that does not fit inside the state now means there is
#       no private section.
#   juce-vst3-input-mapping-by-reference.patch  The VST3 wrapper copied each input bus's
#       channel mapping (a vector) in every block: an allocation on the audio thread. It
#       now reads the mapping in place.
#   juce-vst3-latency-from-listener.patch  The VST3 wrapper answered the host's question
#       for the latency, which a host asks on a thread of its own, with the processor's
#       field, while a plug-in that announces a latency change from its message thread (in
#       the wrapper on Linux a thread of its own until an editor ties it to the host's run
#       loop) writes it there: a data race. The processor's holder in the wrapper now
#       keeps the latency each change announces (its listener runs on the thread that made
#       the change, and outlives the processor) in an atomic, set first when the processor
#       is attached, and the answer reads that. The edit controller, which hears a change
#       first and may restart the host's component at once, sets it before the restart, in
#       which a host may ask.
#   juce-lv2-block-buffer-reuse.patch  The LV2 wrapper resized its block buffer keeping
#       the content, which reallocates whenever a block is longer than the one before
#       (hosts split blocks at automation points), though prepare allocated the largest.
#       Blocks up to that size now reuse the allocation.
#   juce-lv2-latency-from-listener.patch  The LV2 wrapper read the processor's latency for
#       its port in every block, on the audio thread, while a plug-in that announces a
#       latency change from its message thread writes it there: a data race. The wrapper
#       now keeps the latency each change announces (its listener runs on the thread that
#       made the change) in an atomic, which the block writes to the port.
#   juce-lv2-processor-destroyed-first.patch  The LV2 wrapper destroyed the processor last,
#       after the listeners it notifies (the parameter storage took itself off the
#       processor's list meanwhile, racing a notification under way): a processor that
#       notifies from its message thread, as a latency report does, could reach them half
#       destroyed. The processor now goes first, while its listeners are whole; its own
#       destructor sees to it that no notification outlasts it. It goes under the message
#       manager's lock, as the VST3 wrapper's component does: the host's thread destroyed
#       it while the plug-in's message thread could be inside one of its timers (the
#       parameter tree's ten flushes a second), which then went on in freed memory.
#   juce-vst3-no-value-from-nan.patch  The VST3 wrapper took a normalised value that is not
#       a number from the host, both in the edit controller (setParamNormalized, which then
#       answered getParamNormalized with it) and as a point of process()'s parameter
#       changes: the parameter, the controls attached to it (a slider holding NaN notifies
#       itself for ever on the host's message thread) and the saved state all got NaN.
#       Such a value is now no value: the parameter keeps the one it has. Infinities are
#       still limited to 0..1.
#   juce-lv2-no-value-from-nan.patch  The same for the LV2 wrapper: a patch:Set whose value
#       is not a number leaves the parameter as it is.

find_program(QOR_PATCH_EXECUTABLE patch)
if(NOT QOR_PATCH_EXECUTABLE)
    message(FATAL_ERROR "The 'patch' program is needed to patch the framework's VST3 wrapper "
                        "(Debian package 'patch', installed by scripts/install-deps.sh)")
endif()

set(QOR_JUCE_PATCHES
    "${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-private-data-size.patch"
    "${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-input-mapping-by-reference.patch"
    "${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-latency-from-listener.patch"
    "${CMAKE_CURRENT_LIST_DIR}/patches/juce-lv2-block-buffer-reuse.patch"
    "${CMAKE_CURRENT_LIST_DIR}/patches/juce-lv2-latency-from-listener.patch"
    "${CMAKE_CURRENT_LIST_DIR}/patches/juce-lv2-processor-destroyed-first.patch"
    "${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-no-value-from-nan.patch"
    "${CMAKE_CURRENT_LIST_DIR}/patches/juce-lv2-no-value-from-nan.patch")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QOR_JUCE_PATCHES})

set(_qor_client_module "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_qor_staging "${CMAKE_BINARY_DIR}/juce-patched-staging")
# Put first on a wrapper's include path (qor_add_plugin does), so that the framework
# headers the wrapper includes by module path come from the patched copy where there is one.
set(QOR_JUCE_PATCHED_MODULES_DIR "${CMAKE_BINARY_DIR}/juce-patched")
set(_qor_patched "${QOR_JUCE_PATCHED_MODULES_DIR}/juce_audio_plugin_client")

# Patch a fresh copy, then move into place only the files whose contents changed, so that
# configuring again rebuilds nothing, and remove from the copy what this configure did not
# produce (a file of a patch dropped since would still shadow the framework's own).
file(REMOVE_RECURSE "${_qor_staging}")
file(COPY "${_qor_client_module}" DESTINATION "${_qor_staging}")
foreach(patch_file IN LISTS QOR_JUCE_PATCHES)
    file(STRINGS "${patch_file}" patched_names REGEX "^\\+\\+\\+ b/")
    foreach(line IN LISTS patched_names)
        string(REGEX REPLACE "^\\+\\+\\+ b/([^\t\r]+).*$" "\\1" relative "${line}")
        if(NOT relative MATCHES "^juce_audio_plugin_client/")
            get_filename_component(folder "${_qor_staging}/${relative}" DIRECTORY)
            file(COPY "${JUCE_MODULES_DIR}/${relative}" DESTINATION "${folder}")
        endif()
    endforeach()
endforeach()
foreach(patch_file IN LISTS QOR_JUCE_PATCHES)
    execute_process(
        COMMAND "${QOR_PATCH_EXECUTABLE}" --batch --forward --fuzz=0 --no-backup-if-mismatch
                -p1 -d "${_qor_staging}" -i "${patch_file}"
        RESULT_VARIABLE patch_result
        OUTPUT_VARIABLE patch_output
        ERROR_VARIABLE patch_output)
    if(NOT patch_result EQUAL 0)
        message(FATAL_ERROR "Framework patch ${patch_file} does not apply to "
                            "${JUCE_MODULES_DIR}:\n${patch_output}")
    endif()
endforeach()

include(QorSyncFolder)
qor_sync_folder("${_qor_staging}" "${QOR_JUCE_PATCHED_MODULES_DIR}")
file(REMOVE_RECURSE "${_qor_staging}")

# A digest of the patches, which qor_add_plugin puts on the wrappers' command lines: a
# header that a patch adds to the copy shadows the framework's own from then on, which
# neither the build's dependency lists nor the compiler cache would notice by themselves,
# so a changed set of patches must change the command line.
set(_qor_patch_texts "")
foreach(patch_file IN LISTS QOR_JUCE_PATCHES)
    file(READ "${patch_file}" _qor_text)
    string(APPEND _qor_patch_texts "${_qor_text}")
endforeach()
string(MD5 QOR_JUCE_PATCHES_DIGEST "${_qor_patch_texts}")

# The VST3 and LV2 wrapper targets compile the module's sources from the patched copy.
foreach(format IN ITEMS VST3 LV2)
    get_target_property(_qor_sources juce_audio_plugin_client_${format} INTERFACE_SOURCES)
    list(TRANSFORM _qor_sources REPLACE "^${_qor_client_module}/" "${_qor_patched}/")
    if(NOT "${_qor_patched}/juce_audio_plugin_client_${format}.cpp" IN_LIST _qor_sources)
        message(FATAL_ERROR "The framework's ${format} wrapper target does not compile "
                            "${_qor_client_module}/juce_audio_plugin_client_${format}.cpp; "
                            "the patched copy cannot take its place")
    endif()
    set_property(TARGET juce_audio_plugin_client_${format} PROPERTY INTERFACE_SOURCES ${_qor_sources})
endforeach()
