# JUCE, the plug-in's shared code and its formats.

set (K4L_JUCE_DIR "${CMAKE_SOURCE_DIR}/.deps/juce" CACHE PATH
     "JUCE 8 source tree (scripts/setup.sh fetches Debian's into .deps/juce)")

if (NOT EXISTS "${K4L_JUCE_DIR}/CMakeLists.txt")
    message (FATAL_ERROR "JUCE not found in ${K4L_JUCE_DIR}: run scripts/setup.sh first")
endif()

# scripts/setup.sh applies K4L's changes to JUCE (scripts/juce-patches); the LV2 plug-in needs
# the one to its wrapper (the host's bypass and the parameter values it reports).
file (STRINGS "${K4L_JUCE_DIR}/modules/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp"
      k4l_lv2_wrapper_patched REGEX "enabledPortWasOn" LIMIT_COUNT 1)

if (NOT k4l_lv2_wrapper_patched)
    message (FATAL_ERROR "JUCE in ${K4L_JUCE_DIR} lacks scripts/juce-patches: run scripts/setup.sh")
endif()

add_subdirectory ("${K4L_JUCE_DIR}" "${CMAKE_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)

find_package (PkgConfig REQUIRED)
# Saved states are read with expat.
pkg_check_modules (K4L_EXPAT REQUIRED IMPORTED_TARGET expat)

set (K4L_FORMATS VST3 LV2 Standalone)
if (APPLE)
    list (APPEND K4L_FORMATS AU)
endif()

set (K4L_LV2_URI "https://nuvaro.audio/plugins/k4l")

# These identities are what hosts key saved projects on: never change them.
juce_add_plugin (K4L
    PRODUCT_NAME "K4L"
    COMPANY_NAME "Nuvaro"
    COMPANY_WEBSITE "https://nuvaro.audio"
    BUNDLE_ID "audio.nuvaro.k4l"
    DESCRIPTION "Optical leveling amplifier"
    PLUGIN_MANUFACTURER_CODE Nuvr
    PLUGIN_CODE K4lv
    AU_EXPORT_PREFIX K4LAU
    AU_MAIN_TYPE kAudioUnitType_Effect
    LV2URI "${K4L_LV2_URI}"
    VST3_CATEGORIES Fx Dynamics
    FORMATS ${K4L_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

# The knob and meter pictures, drawn by tools/picture-maker.
juce_add_binary_data (k4l_pictures
    HEADER_NAME K4LPictures.h
    NAMESPACE K4LPictures
    SOURCES
        ${CMAKE_SOURCE_DIR}/Resources/KnobBody.png
        ${CMAKE_SOURCE_DIR}/Resources/KnobPointer.png
        ${CMAKE_SOURCE_DIR}/Resources/MeterFace.png
        ${CMAKE_SOURCE_DIR}/Resources/MeterNeedle.png)
set_target_properties (k4l_pictures PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

target_sources (K4L PRIVATE
    Source/PluginProcessor.cpp
    Source/PluginProcessor.h
    Source/FactoryPrograms.cpp
    Source/FactoryPrograms.h
    Source/ParameterText.cpp
    Source/ParameterText.h
    Source/SavedState.cpp
    Source/SavedState.h
    Source/SwitchParameter.cpp
    Source/SwitchParameter.h
    Source/SignalPath.cpp
    Source/SignalPath.h
    Source/OversampledEngine.cpp
    Source/OversampledEngine.h
    Source/DryDelay.cpp
    Source/DryDelay.h
    Source/BypassCrossfade.cpp
    Source/BypassCrossfade.h
    Source/LevelMeters.cpp
    Source/LevelMeters.h
    Source/PluginEditor.cpp
    Source/PluginEditor.h
    Source/ParameterIds.h
    Source/Palette.h
    Source/PictureGeometry.h
    Source/PanelArt.cpp
    Source/PanelArt.h
    Source/Widgets.cpp
    Source/Widgets.h
    Source/VuMeter.cpp
    Source/VuMeter.h)

target_compile_definitions (K4L
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
        # No plug-in reads or writes audio files: JUCE's FLAC and Ogg Vorbis formats stay out of
        # the shared code, and the plug-ins do not link the codec libraries. The tools that read
        # audio files take FLAC from tools/flac-format.
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        # Debian's patched JUCE defines a fallback LV2 URI before the wrapper reads the
        # generated one, so the real URI has to reach every translation unit.
        JucePlugin_LV2URI="${K4L_LV2_URI}")

target_link_libraries (K4L
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
        k4l_pictures
        PkgConfig::K4L_EXPAT
    PUBLIC
        k4l_engine
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Links an executable (test, benchmark, tool) against the plug-in's shared code, with the
# same JUCE configuration, so it runs exactly the code the plug-in formats run.
function (k4l_link_shared_code target)
    target_link_libraries (${target} PRIVATE K4L)
    target_include_directories (${target} PRIVATE $<TARGET_PROPERTY:K4L,INCLUDE_DIRECTORIES>)
    target_compile_definitions (${target} PRIVATE $<TARGET_PROPERTY:K4L,COMPILE_DEFINITIONS>)
endfunction()

# JUCE's helper writes the LV2 bundle's data after linking; correct its slips right after it
# (see cmake/FixLv2Data.cmake).
add_custom_command (TARGET K4L_LV2 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=$<TARGET_FILE_DIR:K4L_LV2>" "-DURI=${K4L_LV2_URI}"
            -P "${CMAKE_SOURCE_DIR}/cmake/FixLv2Data.cmake"
    VERBATIM)

# A plug-in binary exports its format's entry points and nothing else (the shared code, the
# engine and the pictures are built with hidden visibility; the export lists also keep the
# standard library's template instances private), and records only the libraries it uses.
if (CMAKE_SYSTEM_NAME STREQUAL "Linux")
    foreach (format VST3 LV2)
        set (exports "${CMAKE_SOURCE_DIR}/cmake/exports-${format}.map")
        target_link_options (K4L_${format} PRIVATE "LINKER:--version-script=${exports}" "LINKER:--as-needed")
        set_property (TARGET K4L_${format} APPEND PROPERTY LINK_DEPENDS "${exports}")
    endforeach()
endif()
