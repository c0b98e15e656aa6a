# Mends in the framework, applied to build-folder copies of its modules.
#
# JUCE compiles a module from the sources listed on an interface target: each plug-in
# client (VST3, LV2, ...) from juce_audio_plugin_client_<FORMAT>, the audio devices from
# juce_audio_devices. vesperly_patch_juce_module copies the module of the JUCE that was
# found into the build folder, applies one of our patch files to the copy and points
# that interface target at the copy, so what is compiled from it is mended and nothing
# else changes. Each plug-in format gets its own copy of the client module, so patches
# stay independent.
#
# Patches are made per framework version and live in packaging/juce/<JUCE_VERSION>/,
# named <NAME>.patch (paths relative to the module folder, as `diff -ru` of two copies
# of the module gives with -p1); packaging/juce/README.md says what each one mends.
# Configure stops when the JUCE found has no patch or the patch does not apply to it.
#
#   vesperly_patch_juce_plugin_client(FORMAT VST3 PATCH vst3-client)
#   vesperly_patch_juce_module(MODULE juce_audio_devices PATCH audio-devices)

get_filename_component(VESPERLY_JUCE_PATCH_DIR "${CMAKE_CURRENT_LIST_DIR}/../packaging/juce" ABSOLUTE)

# For trying a JUCE version that has no patches yet (e.g. a new JUCE 8 release): build
# its clients as they are, with a warning, instead of stopping.
option(VESPERLY_UNMENDED_JUCE_CLIENTS "Build framework modules unpatched where no patch exists for the JUCE found" OFF)

find_program(VESPERLY_PATCH_PROGRAM patch)

function(vesperly_patch_juce_plugin_client)
    cmake_parse_arguments(ARG "" "FORMAT;PATCH" "" ${ARGN})
    if(NOT ARG_FORMAT OR NOT ARG_PATCH)
        message(FATAL_ERROR "vesperly_patch_juce_plugin_client needs FORMAT and PATCH")
    endif()
    _vesperly_patch_module(juce_audio_plugin_client juce::juce_audio_plugin_client_${ARG_FORMAT}
        "${ARG_FORMAT}" "${ARG_FORMAT} client" "${ARG_PATCH}")
endfunction()

function(vesperly_patch_juce_module)
    cmake_parse_arguments(ARG "" "MODULE;PATCH" "" ${ARGN})
    if(NOT ARG_MODULE OR NOT ARG_PATCH)
        message(FATAL_ERROR "vesperly_patch_juce_module needs MODULE and PATCH")
    endif()
    _vesperly_patch_module(${ARG_MODULE} juce::${ARG_MODULE} "${ARG_MODULE}" "${ARG_MODULE} module"
        "${ARG_PATCH}")
endfunction()

# _vesperly_patch_module(MODULE TARGET COPY_NAME WHAT PATCH): copies MODULE into
# juce-patched/COPY_NAME, applies PATCH and points TARGET's sources at the copy.
function(_vesperly_patch_module module client_target copy_name what patch_name)
    if(NOT TARGET ${client_target})
        message(FATAL_ERROR "JUCE ${JUCE_VERSION} has no ${what} target (${client_target})")
    endif()
    get_target_property(real_target ${client_target} ALIASED_TARGET)
    if(NOT real_target)
        set(real_target ${client_target})
    endif()

    get_filename_component(patch_file
        "${VESPERLY_JUCE_PATCH_DIR}/${JUCE_VERSION}/${patch_name}.patch" ABSOLUTE)
    if(NOT EXISTS "${patch_file}" AND VESPERLY_UNMENDED_JUCE_CLIENTS)
        message(WARNING
            "No patch of JUCE's ${what} for JUCE ${JUCE_VERSION}: building with the "
            "framework's code as it is (VESPERLY_UNMENDED_JUCE_CLIENTS). Not for release: "
            "the faults the patches mend may be there.")
        return()
    endif()
    if(NOT EXISTS "${patch_file}")
        message(FATAL_ERROR
            "No patch of JUCE's ${what} for JUCE ${JUCE_VERSION}: expected "
            "${patch_file}. Port the patch of another version in ${VESPERLY_JUCE_PATCH_DIR}/<version> "
            "to this JUCE (leave out what it already mends, see ${VESPERLY_JUCE_PATCH_DIR}/README.md) "
            "before building, or configure "
            "with -DVESPERLY_UNMENDED_JUCE_CLIENTS=ON to try that JUCE with its modules as they are.")
    endif()
    if(NOT VESPERLY_PATCH_PROGRAM)
        message(FATAL_ERROR "The 'patch' program is needed to mend JUCE's ${what}")
    endif()

    get_target_property(modules_dir juce::${module} INTERFACE_JUCE_MODULE_PATH)
    set(original "${modules_dir}/${module}")
    set(copy_parent "${CMAKE_BINARY_DIR}/juce-patched/${copy_name}")
    set(copy "${copy_parent}/${module}")
    # Reconfigure when the patch changes; redo the copy only when something it depends on
    # did, so a plain reconfigure does not rebuild the client.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}")
    file(SHA256 "${patch_file}" patch_hash)
    set(stamp_text "${JUCE_VERSION}\n${original}\n${patch_hash}\n")
    set(stamp_file "${copy_parent}/patched.stamp")
    set(old_stamp "")
    if(EXISTS "${stamp_file}" AND EXISTS "${copy}")
        file(READ "${stamp_file}" old_stamp)
    endif()

    if(NOT old_stamp STREQUAL stamp_text)
        set(staging "${copy_parent}/staging")
        file(REMOVE_RECURSE "${staging}" "${stamp_file}")
        file(MAKE_DIRECTORY "${staging}")
        file(COPY "${original}" DESTINATION "${staging}")

        execute_process(
            COMMAND "${VESPERLY_PATCH_PROGRAM}" -p1 --batch --forward --fuzz=0
                    --no-backup-if-mismatch --reject-file=- -i "${patch_file}"
            WORKING_DIRECTORY "${staging}/${module}"
            RESULT_VARIABLE patch_result
            OUTPUT_VARIABLE patch_output
            ERROR_VARIABLE patch_output)
        if(NOT patch_result EQUAL 0)
            message(FATAL_ERROR
                "${patch_file} does not apply to JUCE ${JUCE_VERSION}'s ${what} "
                "(${original}):\n${patch_output}\n"
                "Make a patch for this JUCE version before building.")
        endif()

        file(REMOVE_RECURSE "${copy}")
        file(RENAME "${staging}/${module}" "${copy}")
        file(REMOVE_RECURSE "${staging}")
        file(WRITE "${stamp_file}" "${stamp_text}")
        message(STATUS "Vesperly: JUCE ${JUCE_VERSION} ${what} patched with ${JUCE_VERSION}/${patch_name}.patch")
    endif()

    # Point the target's sources at the copy (plain paths, or inside generator expressions).
    get_target_property(sources ${real_target} INTERFACE_SOURCES)
    string(REPLACE "${original}/" "${copy}/" patched_sources "${sources}")
    if(patched_sources STREQUAL sources)
        message(FATAL_ERROR "JUCE ${JUCE_VERSION}'s ${what} lists no sources under ${original}")
    endif()
    set_property(TARGET ${real_target} PROPERTY INTERFACE_SOURCES "${patched_sources}")
endfunction()
