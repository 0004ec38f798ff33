# The framework's patched copy after a configure: exactly the files that configure
# produced. Run as: cmake -DWORK_DIR=<empty folder> -P SyncFolderTest.cmake
cmake_minimum_required(VERSION 3.22)
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/../../cmake")
include(QorSyncFolder)

if(NOT WORK_DIR)
    message(FATAL_ERROR "WORK_DIR not given")
endif()
set(source "${WORK_DIR}/staging")
set(copy "${WORK_DIR}/patched")
file(REMOVE_RECURSE "${source}" "${copy}")

function(write path text)
    get_filename_component(folder "${path}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(WRITE "${path}" "${text}")
endfunction()

# An earlier configure left: a wrapper file, a header a patch had changed, a header
# a patch had added to another module, and a file whose contents stay.
write("${copy}/juce_audio_plugin_client/wrapper.cpp" "old wrapper")
write("${copy}/juce_audio_processors/format/patched.h" "patched header")
write("${copy}/juce_core/added/only_from_a_patch.h" "added header")
write("${copy}/juce_audio_plugin_client/same.h" "same")
execute_process(COMMAND touch -d @1000000000 "${copy}/juce_audio_plugin_client/same.h" RESULT_VARIABLE touched)

# This configure produces a new wrapper and the unchanged file, and no longer patches
# the two headers.
write("${source}/juce_audio_plugin_client/wrapper.cpp" "new wrapper")
write("${source}/juce_audio_plugin_client/same.h" "same")

qor_sync_folder("${source}" "${copy}")

set(failures)
file(READ "${copy}/juce_audio_plugin_client/wrapper.cpp" wrapper)
if(NOT wrapper STREQUAL "new wrapper")
    set(failures "${failures}\n  a changed file was not replaced")
endif()
if(EXISTS "${copy}/juce_audio_processors/format/patched.h")
    set(failures "${failures}\n  a header no patch produces any more is still in the copy")
endif()
if(EXISTS "${copy}/juce_core/added/only_from_a_patch.h")
    set(failures "${failures}\n  a header a dropped patch had added is still in the copy")
endif()
if(EXISTS "${copy}/juce_core" OR EXISTS "${copy}/juce_audio_processors")
    set(failures "${failures}\n  folders left empty are still there")
endif()
if(touched EQUAL 0)
    file(TIMESTAMP "${copy}/juce_audio_plugin_client/same.h" stamp "%s" UTC)
    if(NOT stamp STREQUAL "1000000000")
        set(failures "${failures}\n  an unchanged file was written again (its users would rebuild)")
    endif()
endif()

file(REMOVE_RECURSE "${source}" "${copy}")

if(failures)
    message(FATAL_ERROR "The patched copy is not what this configure produced:${failures}")
endif()
message(STATUS "The patched copy holds exactly what this configure produced")
