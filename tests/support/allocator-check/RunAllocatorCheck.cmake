# Builds the allocation counter under one sanitizer (or none) and runs it.
#   cmake -DSANITIZER=<name or none> -DWORK_DIR=<folder> -P RunAllocatorCheck.cmake
cmake_minimum_required(VERSION 3.22)
if(NOT SANITIZER OR NOT WORK_DIR)
    message(FATAL_ERROR "SANITIZER and WORK_DIR must be given")
endif()

set(flags "")
if(NOT SANITIZER STREQUAL "none")
    set(flags "-fsanitize=${SANITIZER} -fno-omit-frame-pointer")
endif()

set(build "${WORK_DIR}/${SANITIZER}")
file(REMOVE_RECURSE "${build}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}" -B "${build}" -DCMAKE_BUILD_TYPE=Debug
            "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "The allocation counter does not build under '${SANITIZER}':\n${output}")
endif()

# Leak reports are not the point here (and need a process tracer some machines forbid).
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
set(ENV{LSAN_OPTIONS} "detect_leaks=0")
# LeakSanitizer on its own reports no reallocation through its allocation hook.
set(uncounted "")
if(SANITIZER STREQUAL "leak")
    set(uncounted realloc)
endif()
execute_process(COMMAND "${build}/allocator_check" ${uncounted}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE "${build}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "The allocation counter under '${SANITIZER}' ended with ${result}:\n${output}")
endif()
message(STATUS "Under '${SANITIZER}': ${output}")
