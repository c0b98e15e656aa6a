# Finds JUCE: a release archive named by VESPERLY_JUCE_ARCHIVE (checked by SHA-256 and
# unpacked into the build folder), a source tree named by VESPERLY_JUCE_SOURCE_DIR
# (e.g. JUCE 8), or the installed package. Debian's package version file only accepts
# an exact version, so the version is checked here instead of in find_package.
set(VESPERLY_JUCE_ARCHIVE "" CACHE FILEPATH
    "JUCE source archive (e.g. JUCE-8.0.12.tar.xz) to unpack into the build folder and build against")
set(VESPERLY_JUCE_ARCHIVE_SHA256 "" CACHE STRING
    "The archive's expected SHA-256 (empty: the first word of <archive>.sha256 beside it)")

if(VESPERLY_JUCE_ARCHIVE)
    if(VESPERLY_JUCE_SOURCE_DIR)
        message(FATAL_ERROR "Give VESPERLY_JUCE_ARCHIVE or VESPERLY_JUCE_SOURCE_DIR, not both")
    endif()
    get_filename_component(archive "${VESPERLY_JUCE_ARCHIVE}" ABSOLUTE)
    if(NOT EXISTS "${archive}")
        message(FATAL_ERROR "JUCE archive not found: ${archive}")
    endif()
    set(expected_hash "${VESPERLY_JUCE_ARCHIVE_SHA256}")
    if(NOT expected_hash AND EXISTS "${archive}.sha256")
        file(READ "${archive}.sha256" expected_hash)
        string(REGEX REPLACE "^[ \t\r\n]*([0-9A-Fa-f]+).*$" "\\1" expected_hash "${expected_hash}")
    endif()
    if(NOT expected_hash)
        message(FATAL_ERROR "No SHA-256 to check ${archive} against: set VESPERLY_JUCE_ARCHIVE_SHA256 "
            "or put ${archive}.sha256 beside it")
    endif()
    string(TOLOWER "${expected_hash}" expected_hash)
    file(SHA256 "${archive}" archive_hash)
    if(NOT archive_hash STREQUAL expected_hash)
        message(FATAL_ERROR "${archive} does not match its SHA-256: expected ${expected_hash}, "
            "found ${archive_hash}. Fetch the archive again; do not build against it.")
    endif()

    # Unpacked once per archive: a new archive replaces the old tree.
    set(unpacked "${CMAKE_BINARY_DIR}/juce-source")
    set(stamp "${unpacked}/unpacked.sha256")
    set(old_stamp "")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" old_stamp)
    endif()
    if(NOT old_stamp STREQUAL archive_hash)
        file(REMOVE_RECURSE "${unpacked}")
        file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${unpacked}")
        file(WRITE "${stamp}" "${archive_hash}")
        message(STATUS "Vesperly: unpacked ${archive} into ${unpacked}")
    endif()
    file(GLOB juce_top_lists "${unpacked}/*/CMakeLists.txt")
    list(LENGTH juce_top_lists juce_top_count)
    if(NOT juce_top_count EQUAL 1)
        message(FATAL_ERROR "${archive} should hold one JUCE source tree at its top, found ${juce_top_count}")
    endif()
    get_filename_component(juce_tree "${juce_top_lists}" DIRECTORY)
    # Seen by the rest of the configure (and the warning setup) as the source tree used.
    set(VESPERLY_JUCE_SOURCE_DIR "${juce_tree}")
endif()

if(VESPERLY_JUCE_SOURCE_DIR)
    get_filename_component(VESPERLY_JUCE_SOURCE_DIR "${VESPERLY_JUCE_SOURCE_DIR}" ABSOLUTE)
    add_subdirectory("${VESPERLY_JUCE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)
    # project(JUCE VERSION ...) sets JUCE_VERSION in the framework's own directory
    # scope only; read it from there.
    get_directory_property(JUCE_VERSION DIRECTORY "${VESPERLY_JUCE_SOURCE_DIR}" DEFINITION JUCE_VERSION)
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
# FLAC/Vorbis sources, and the GPL build carries no splash screen (JUCE 8 has none, and
# notes in every module that the setting is ignored, so it is given to 7 only).
set(VESPERLY_JUCE_DEFINITIONS
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
if(JUCE_VERSION VERSION_LESS 8)
    list(APPEND VESPERLY_JUCE_DEFINITIONS JUCE_DISPLAY_SPLASH_SCREEN=0)
endif()

# Where the module sources are that every framework-based target compiles itself.
get_target_property(VESPERLY_JUCE_MODULES_DIR juce::juce_core INTERFACE_JUCE_MODULE_PATH)

# Our mends to the framework: those deliverables are compiled from patched build-folder
# copies (packaging/juce/<JUCE version>/, see its README): the VST3 client everywhere; on Linux the LV2
# client, and for a JACK server that quits under the standalone app, its client (which
# opens the device again), the JACK device (which must outlive libjack's callbacks), and
# the windows, whose blanks idle while there is nothing to paint.
include(VesperlyJucePatches)
vesperly_patch_juce_plugin_client(FORMAT VST3 PATCH vst3-client)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    vesperly_patch_juce_plugin_client(FORMAT LV2 PATCH lv2-client)
    vesperly_patch_juce_plugin_client(FORMAT Standalone PATCH standalone-client)
    vesperly_patch_juce_module(MODULE juce_audio_devices PATCH audio-devices)
    vesperly_patch_juce_module(MODULE juce_gui_basics PATCH gui-basics)
endif()
