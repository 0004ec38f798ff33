# qor_add_plugin(<Name> FOLDER <dir> CODE <4 chars> VERSION <x.y.z>
#                [VST3_CATEGORIES ...] [LIBRARIES ...] [EXTRA_FOLDERS ...])
#
# Adds one deliverable of the suite in VST3, LV2 and Standalone formats. The plug-in's
# sources are every .cpp in FOLDER and in each of EXTRA_FOLDERS (code that two
# deliverables share, compiled into each); it links the shared foundation (and through
# it the one JUCE library). The plug-in's identity follows the suite's conventions.

set(QOR_COMPANY_NAME "Qor Plugins")
set(QOR_COMPANY_WEBSITE "https://qorplugins.com")
set(QOR_BUNDLE_PREFIX "com.qorplugins")
set(QOR_MANUFACTURER_CODE "Qorp")

function(qor_add_plugin name)
    cmake_parse_arguments(ARG "" "FOLDER;CODE;VERSION" "VST3_CATEGORIES;LIBRARIES;EXTRA_FOLDERS" ${ARGN})

    string(TOLOWER "${name}" lower)
    set(lv2_uri "${QOR_COMPANY_WEBSITE}/plugins/${lower}")
    if(NOT ARG_VST3_CATEGORIES)
        set(ARG_VST3_CATEGORIES Fx Spatial)
    endif()

    juce_add_plugin(${name}
        VERSION                   ${ARG_VERSION}
        PRODUCT_NAME              "${name}"
        COMPANY_NAME              "${QOR_COMPANY_NAME}"
        COMPANY_WEBSITE           "${QOR_COMPANY_WEBSITE}"
        BUNDLE_ID                 "${QOR_BUNDLE_PREFIX}.${lower}"
        PLUGIN_MANUFACTURER_CODE  ${QOR_MANUFACTURER_CODE}
        PLUGIN_CODE               ${ARG_CODE}
        LV2URI                    "${lv2_uri}"
        FORMATS                   VST3 LV2 Standalone
        IS_SYNTH                  FALSE
        NEEDS_MIDI_INPUT          FALSE
        NEEDS_MIDI_OUTPUT         FALSE
        IS_MIDI_EFFECT            FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        VST3_CATEGORIES           ${ARG_VST3_CATEGORIES}
        COPY_PLUGIN_AFTER_BUILD   FALSE)

    foreach(folder IN ITEMS ${ARG_FOLDER} ${ARG_EXTRA_FOLDERS})
        file(GLOB sources CONFIGURE_DEPENDS
            "${CMAKE_SOURCE_DIR}/${folder}/*.cpp"
            "${CMAKE_SOURCE_DIR}/${folder}/*.h")
        target_sources(${name} PRIVATE ${sources})
        target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/${folder}")
    endforeach()

    # Debian's JUCE falls back to the product name when this is not defined.
    target_compile_definitions(${name} PUBLIC JucePlugin_LV2URI="${lv2_uri}")

    target_link_libraries(${name}
        PUBLIC qor_shared ${ARG_LIBRARIES}
        PRIVATE juce::juce_recommended_warning_flags)

    set_property(GLOBAL APPEND PROPERTY QOR_PLUGINS ${name})
endfunction()
