# Finds JUCE: a checkout named by VESPERLY_JUCE_SOURCE_DIR (e.g. JUCE 8), or the
# installed package. Debian's package version file only accepts an exact version,
# so the version is checked here instead of in find_package.
if(VESPERLY_JUCE_SOURCE_DIR)
    add_subdirectory("${VESPERLY_JUCE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)
else()
    find_package(JUCE CONFIG REQUIRED)
endif()

if(NOT JUCE_VERSION)
    message(FATAL_ERROR "Could not tell which JUCE version was found")
endif()
if(JUCE_VERSION VERSION_LESS 7.0.5)
    message(FATAL_ERROR "Vesperly needs JUCE 7.0.5 or later, found ${JUCE_VERSION}")
endif()
message(STATUS "Vesperly: using JUCE ${JUCE_VERSION}")

# Settings shared by everything that compiles JUCE modules. Debian strips the bundled
# FLAC/Vorbis sources, and the GPL build carries no splash screen.
set(VESPERLY_JUCE_DEFINITIONS
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Where the module sources are that every framework-based target compiles itself.
get_target_property(VESPERLY_JUCE_MODULES_DIR juce::juce_core INTERFACE_JUCE_MODULE_PATH)

# Our mends to the framework: those deliverables are compiled from patched build-folder
# copies (see packaging/juce-patches): the VST3 client everywhere; on Linux the LV2
# client, and for a JACK server that quits under the standalone app, its client (which
# opens the device again) and the JACK device (which must outlive libjack's callbacks).
include(VesperlyJucePatches)
vesperly_patch_juce_plugin_client(FORMAT VST3 PATCH vst3-client)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    vesperly_patch_juce_plugin_client(FORMAT LV2 PATCH lv2-client)
    vesperly_patch_juce_plugin_client(FORMAT Standalone PATCH standalone-client)
    vesperly_patch_juce_module(MODULE juce_audio_devices PATCH audio-devices)
endif()
