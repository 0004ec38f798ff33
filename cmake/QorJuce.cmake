# Compiles the JUCE modules once into one static library, `qor_juce`, that every
# plug-in, test and benchmark links. The module targets are linked PRIVATE so their
# sources are compiled only here; their include directories, compile definitions and
# system libraries are re-exported so that consumers see the same configuration.

set(QOR_JUCE_MODULES
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_dsp
    juce::juce_osc
    juce::juce_gui_extra)

add_library(qor_juce STATIC)
set_target_properties(qor_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE)

target_link_libraries(qor_juce
    PRIVATE
        ${QOR_JUCE_MODULES}
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# One configuration for the whole suite. The plug-in hosting formats are enabled so
# that the tests can load the built VST3 and LV2 binaries with the same library.
target_compile_definitions(qor_juce PUBLIC
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    # Framework assertions stay checked in Release and go to the logger (never a break),
    # so the tests can fail on any assertion the framework raises.
    JUCE_LOG_ASSERTIONS=1)

# Re-export what the module targets give their consumers, without their sources.
target_include_directories(qor_juce INTERFACE
    $<TARGET_PROPERTY:qor_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(qor_juce INTERFACE
    $<TARGET_PROPERTY:qor_juce,COMPILE_DEFINITIONS>)
target_compile_features(qor_juce PUBLIC cxx_std_17)

# Collect the system libraries the modules link (transitively), leaving out the
# juce_ module targets themselves.
set(_qor_queue)
foreach(module IN LISTS QOR_JUCE_MODULES)
    string(REGEX REPLACE "^juce::" "" plain "${module}")
    list(APPEND _qor_queue ${plain})
endforeach()
set(_qor_visited)
set(_qor_system_libs)
while(_qor_queue)
    list(POP_FRONT _qor_queue current)
    if(current IN_LIST _qor_visited)
        continue()
    endif()
    list(APPEND _qor_visited ${current})
    get_target_property(_libs ${current} INTERFACE_LINK_LIBRARIES)
    if(NOT _libs)
        continue()
    endif()
    foreach(lib IN LISTS _libs)
        string(REGEX REPLACE "^juce::" "" plain "${lib}")
        if(plain MATCHES "^juce_" AND TARGET ${plain})
            list(APPEND _qor_queue ${plain})
        elseif(NOT plain MATCHES "^juce_" AND NOT lib IN_LIST _qor_system_libs)
            list(APPEND _qor_system_libs ${lib})
        endif()
    endforeach()
endwhile()
message(STATUS "qor_juce re-exports: ${_qor_system_libs}")
target_link_libraries(qor_juce INTERFACE ${_qor_system_libs} juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
