# Compiles the JUCE modules into static libraries that every plug-in, test and benchmark
# links, each compiled once for all its users:
#
#   qor_juce          what ships: the plug-ins (VST3, LV2, Standalone). No plug-in hosting,
#                     no assertion logging: nothing on the audio thread that only a test
#                     wants, and no hosting code in the binaries.
#   qor_juce_testing  the tests and benchmarks: VST3 and LV2 hosting (the hosting tests load
#                     the shipped binaries) and framework assertions checked in Release and
#                     sent to the logger (never a break), so a test fails on any of them.
#
# The module targets are linked PRIVATE so their sources are compiled only here; their
# include directories, compile definitions and system libraries are re-exported so that
# consumers see the same configuration.

set(QOR_JUCE_MODULES
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_dsp
    juce::juce_osc
    juce::juce_gui_extra)

# The system libraries the modules link (transitively), leaving out the juce_ module
# targets themselves.
function(_qor_juce_system_libraries out_var)
    set(queue)
    foreach(module IN LISTS QOR_JUCE_MODULES)
        string(REGEX REPLACE "^juce::" "" plain "${module}")
        list(APPEND queue ${plain})
    endforeach()
    set(visited)
    set(system_libs)
    while(queue)
        list(POP_FRONT queue current)
        if(current IN_LIST visited)
            continue()
        endif()
        list(APPEND visited ${current})
        get_target_property(libs ${current} INTERFACE_LINK_LIBRARIES)
        if(NOT libs)
            continue()
        endif()
        foreach(lib IN LISTS libs)
            string(REGEX REPLACE "^juce::" "" plain "${lib}")
            if(plain MATCHES "^juce_" AND TARGET ${plain})
                list(APPEND queue ${plain})
            elseif(NOT plain MATCHES "^juce_" AND NOT lib IN_LIST system_libs)
                list(APPEND system_libs ${lib})
            endif()
        endforeach()
    endwhile()
    set(${out_var} ${system_libs} PARENT_SCOPE)
endfunction()

_qor_juce_system_libraries(QOR_JUCE_SYSTEM_LIBRARIES)
message(STATUS "qor_juce re-exports: ${QOR_JUCE_SYSTEM_LIBRARIES}")

# qor_add_juce_library(<name> [DEFINITIONS ...])
function(qor_add_juce_library name)
    cmake_parse_arguments(ARG "" "" "DEFINITIONS" ${ARGN})

    add_library(${name} STATIC)
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE)

    target_link_libraries(${name}
        PRIVATE
            ${QOR_JUCE_MODULES}
            juce::juce_recommended_config_flags
            juce::juce_recommended_warning_flags)

    target_compile_definitions(${name} PUBLIC
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        ${ARG_DEFINITIONS})

    # Re-export what the module targets give their consumers, without their sources.
    target_include_directories(${name} INTERFACE
        $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE
        $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_compile_features(${name} PUBLIC cxx_std_17)
    target_link_libraries(${name} INTERFACE
        ${QOR_JUCE_SYSTEM_LIBRARIES} juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endfunction()

qor_add_juce_library(qor_juce
    DEFINITIONS
        JUCE_PLUGINHOST_VST3=0
        JUCE_PLUGINHOST_LV2=0)

if(QOR_BUILD_TESTS OR QOR_BUILD_BENCHMARKS)
    qor_add_juce_library(qor_juce_testing
        DEFINITIONS
            JUCE_PLUGINHOST_VST3=1
            JUCE_PLUGINHOST_LV2=1
            JUCE_LOG_ASSERTIONS=1)
endif()
