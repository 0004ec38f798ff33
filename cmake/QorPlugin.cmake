# qor_add_plugin(<Name> FOLDER <dir> CODE <4 chars> VERSION <x.y.z>
#                [VST3_CATEGORIES ...] [LIBRARIES ...] [EXTRA_FOLDERS ...])
#
# Adds one deliverable of the suite in VST3, LV2 and Standalone formats. The plug-in's
# sources are every .cpp in FOLDER and in each of EXTRA_FOLDERS (code that two
# deliverables share, compiled into each); it links the shared foundation (and through it the
# shipping JUCE library). The plug-in's identity follows the suite's conventions.
#
# With tests or benchmarks enabled it also adds `<Name>_testing`: the same sources with
# the same plug-in definitions, compiled against the testing configuration
# (qor_shared_testing), for the test and benchmark executables to link.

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

    set(sources)
    set(folders)
    foreach(folder IN ITEMS ${ARG_FOLDER} ${ARG_EXTRA_FOLDERS})
        file(GLOB folder_sources CONFIGURE_DEPENDS
            "${CMAKE_SOURCE_DIR}/${folder}/*.cpp"
            "${CMAKE_SOURCE_DIR}/${folder}/*.h")
        list(APPEND sources ${folder_sources})
        list(APPEND folders "${CMAKE_SOURCE_DIR}/${folder}")
    endforeach()
    target_sources(${name} PRIVATE ${sources})
    target_include_directories(${name} PUBLIC ${folders})

    # The VST3 and LV2 wrappers are compiled from the patched copy of the framework
    # (cmake/QorJucePatches.cmake), whose headers must win over the framework's own.
    target_include_directories(${name}_VST3 BEFORE PRIVATE "${QOR_JUCE_PATCHED_MODULES_DIR}")
    target_include_directories(${name}_LV2 BEFORE PRIVATE "${QOR_JUCE_PATCHED_MODULES_DIR}")
    target_compile_definitions(${name}_VST3 PRIVATE QOR_JUCE_PATCHES_DIGEST=${QOR_JUCE_PATCHES_DIGEST})
    target_compile_definitions(${name}_LV2 PRIVATE QOR_JUCE_PATCHES_DIGEST=${QOR_JUCE_PATCHES_DIGEST})

    # Debian's JUCE falls back to the product name when this is not defined.
    target_compile_definitions(${name} PUBLIC JucePlugin_LV2URI="${lv2_uri}")

    target_link_libraries(${name}
        PUBLIC qor_shared ${ARG_LIBRARIES}
        PRIVATE juce::juce_recommended_warning_flags)

    if(TARGET qor_shared_testing)
        add_library(${name}_testing STATIC ${sources})
        set_target_properties(${name}_testing PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
        target_include_directories(${name}_testing PUBLIC ${folders})
        # The plug-in's identity, as the format wrappers see it.
        string(HEX "${QOR_MANUFACTURER_CODE}" manufacturer_hex)
        string(HEX "${ARG_CODE}" plugin_hex)
        string(REPLACE "." ";" version_parts "${ARG_VERSION}")
        list(GET version_parts 0 major)
        list(GET version_parts 1 minor)
        list(GET version_parts 2 patch)
        math(EXPR version_code "(${major} << 16) | (${minor} << 8) | ${patch}" OUTPUT_FORMAT HEXADECIMAL)
        string(REPLACE ";" "|" vst3_category "${ARG_VST3_CATEGORIES}")
        target_compile_definitions(${name}_testing PUBLIC
            JucePlugin_Name="${name}"
            JucePlugin_Desc="${name}"
            JucePlugin_Manufacturer="${QOR_COMPANY_NAME}"
            JucePlugin_ManufacturerWebsite="${QOR_COMPANY_WEBSITE}"
            JucePlugin_ManufacturerCode=0x${manufacturer_hex}
            JucePlugin_PluginCode=0x${plugin_hex}
            JucePlugin_Version=${ARG_VERSION}
            JucePlugin_VersionString="${ARG_VERSION}"
            JucePlugin_VersionCode=${version_code}
            JucePlugin_Vst3Category="${vst3_category}"
            JucePlugin_LV2URI="${lv2_uri}"
            JucePlugin_IsSynth=0
            JucePlugin_IsMidiEffect=0
            JucePlugin_WantsMidiInput=0
            JucePlugin_ProducesMidiOutput=0
            JucePlugin_EditorRequiresKeyboardFocus=0)
        target_link_libraries(${name}_testing
            PUBLIC qor_shared_testing ${ARG_LIBRARIES}
            PRIVATE juce::juce_recommended_warning_flags)
    endif()

    set_property(GLOBAL APPEND PROPERTY QOR_PLUGINS ${name})
endfunction()
