# The two embedded typefaces. The font files are not kept in the repository: at
# configure time they are taken from pinned packages (Debian's fonts-jetbrains-mono,
# npm's @expo-google-fonts/space-grotesk), checked by SHA-256, copied into the build
# folder under the names the program uses, and compiled in as binary data:
# BinaryData::JetBrainsMonoMedium_ttf and BinaryData::SpaceGroteskVar_ttf.

set(VESPERLY_FONT_DIR "${CMAKE_BINARY_DIR}/resources")
file(MAKE_DIRECTORY "${VESPERLY_FONT_DIR}")

set(VESPERLY_JETBRAINS_MONO_SOURCE "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Medium.ttf"
    CACHE FILEPATH "JetBrains Mono Medium from Debian's fonts-jetbrains-mono")
set(VESPERLY_JETBRAINS_MONO_SHA256 "9c99efc72a85799cb92f234fdefaad72641f9741b8a00df6c5fbcac7831b6ec8")

set(VESPERLY_SPACE_GROTESK_PACKAGE "@expo-google-fonts/space-grotesk@0.4.1")
set(VESPERLY_SPACE_GROTESK_TARBALL "expo-google-fonts-space-grotesk-0.4.1.tgz")
set(VESPERLY_SPACE_GROTESK_TARBALL_SHA256 "44757e49efef16db2fbecaaaa3201086dc7bba0def7221b794296bb9e6943795")
set(VESPERLY_SPACE_GROTESK_MEMBER "package/300Light/SpaceGrotesk_300Light.ttf")
set(VESPERLY_SPACE_GROTESK_SHA256 "4ea1b1687f9c1994228e842ef35941c72f125e97da80dacdcbecd9184d0ae185")

# True in OUT when FILE exists and has the expected hash.
function(vesperly_file_has_hash FILE EXPECTED OUT)
    set(${OUT} FALSE PARENT_SCOPE)
    if(EXISTS "${FILE}")
        file(SHA256 "${FILE}" actual)
        if(actual STREQUAL EXPECTED)
            set(${OUT} TRUE PARENT_SCOPE)
        endif()
    endif()
endfunction()

function(vesperly_require_hash FILE EXPECTED WHAT)
    vesperly_file_has_hash("${FILE}" "${EXPECTED}" ok)
    if(NOT ok)
        if(EXISTS "${FILE}")
            file(SHA256 "${FILE}" actual)
            message(FATAL_ERROR "${WHAT}: ${FILE} has SHA-256 ${actual}, expected ${EXPECTED}")
        else()
            message(FATAL_ERROR "${WHAT}: ${FILE} not found")
        endif()
    endif()
endfunction()

# JetBrains Mono Medium.
set(jetbrains_target "${VESPERLY_FONT_DIR}/JetBrainsMonoMedium.ttf")
vesperly_file_has_hash("${jetbrains_target}" "${VESPERLY_JETBRAINS_MONO_SHA256}" jetbrains_ok)
if(NOT jetbrains_ok)
    if(NOT EXISTS "${VESPERLY_JETBRAINS_MONO_SOURCE}")
        message(FATAL_ERROR "JetBrains Mono Medium not found at ${VESPERLY_JETBRAINS_MONO_SOURCE}: "
                            "install the Debian package fonts-jetbrains-mono")
    endif()
    vesperly_require_hash("${VESPERLY_JETBRAINS_MONO_SOURCE}" "${VESPERLY_JETBRAINS_MONO_SHA256}" "JetBrains Mono Medium")
    file(COPY_FILE "${VESPERLY_JETBRAINS_MONO_SOURCE}" "${jetbrains_target}")
endif()

# Space Grotesk Light, from the npm tarball (fetched with the ordinary npm client).
set(grotesk_target "${VESPERLY_FONT_DIR}/SpaceGroteskVar.ttf")
vesperly_file_has_hash("${grotesk_target}" "${VESPERLY_SPACE_GROTESK_SHA256}" grotesk_ok)
if(NOT grotesk_ok)
    set(work "${CMAKE_BINARY_DIR}/fonts-download")
    file(MAKE_DIRECTORY "${work}")
    set(tarball "${work}/${VESPERLY_SPACE_GROTESK_TARBALL}")
    vesperly_file_has_hash("${tarball}" "${VESPERLY_SPACE_GROTESK_TARBALL_SHA256}" tarball_ok)
    if(NOT tarball_ok)
        find_program(VESPERLY_NPM npm)
        if(NOT VESPERLY_NPM)
            message(FATAL_ERROR "npm is needed once to fetch ${VESPERLY_SPACE_GROTESK_PACKAGE} (Debian package npm)")
        endif()
        execute_process(COMMAND "${VESPERLY_NPM}" pack "${VESPERLY_SPACE_GROTESK_PACKAGE}" --silent
                        WORKING_DIRECTORY "${work}"
                        RESULT_VARIABLE npm_result
                        OUTPUT_VARIABLE npm_output
                        ERROR_VARIABLE npm_error)
        if(NOT npm_result EQUAL 0)
            message(FATAL_ERROR "npm pack ${VESPERLY_SPACE_GROTESK_PACKAGE} failed: ${npm_error}")
        endif()
    endif()
    vesperly_require_hash("${tarball}" "${VESPERLY_SPACE_GROTESK_TARBALL_SHA256}" "Space Grotesk package")
    file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${work}/extract" PATTERNS "${VESPERLY_SPACE_GROTESK_MEMBER}")
    vesperly_require_hash("${work}/extract/${VESPERLY_SPACE_GROTESK_MEMBER}" "${VESPERLY_SPACE_GROTESK_SHA256}" "Space Grotesk Light")
    file(COPY_FILE "${work}/extract/${VESPERLY_SPACE_GROTESK_MEMBER}" "${grotesk_target}")
endif()

juce_add_binary_data(vesperly_fonts
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES "${grotesk_target}" "${jetbrains_target}")
