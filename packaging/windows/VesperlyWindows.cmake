# Windows-only settings of the two deliverables, included from packaging/CMakeLists.txt.

# The framework's graphics module needs libpng, libjpeg and zlib; Debian's JUCE ships
# none of its bundled copies, so static MinGW builds are linked (scripts/windows/).
set(VESPERLY_WINDOWS_DEPS_DIR "" CACHE PATH "Prefix holding static MinGW builds of libpng and libjpeg")
if(NOT VESPERLY_WINDOWS_DEPS_DIR)
    message(FATAL_ERROR "Set VESPERLY_WINDOWS_DEPS_DIR (scripts/windows/build-deps.sh builds it)")
endif()
find_file(VESPERLY_MINGW_ZLIB libz.a PATHS /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
foreach(lib IN ITEMS "${VESPERLY_WINDOWS_DEPS_DIR}/lib/libpng16.a" "${VESPERLY_WINDOWS_DEPS_DIR}/lib/libjpeg.a" "${VESPERLY_MINGW_ZLIB}")
    if(NOT EXISTS "${lib}")
        message(FATAL_ERROR "Missing static library for the Windows build: ${lib}")
    endif()
endforeach()
# On the program library, so every target that compiles the framework's graphics gets them.
target_include_directories(vesperly_program SYSTEM INTERFACE "${VESPERLY_WINDOWS_DEPS_DIR}/include")
target_link_libraries(vesperly_program INTERFACE
    "${VESPERLY_WINDOWS_DEPS_DIR}/lib/libpng16.a"
    "${VESPERLY_WINDOWS_DEPS_DIR}/lib/libjpeg.a"
    "${VESPERLY_MINGW_ZLIB}")

# The DSP's 256-bit paths. Win64 keeps the stack 16-byte aligned and GCC does not realign
# it for a 32-byte spill, so an aligned vector move to a spill slot can fault; with every
# vector move assembled in its unaligned form none can (the same speed on aligned data).
# PUBLIC: every unit that includes SimdLevel.h must see the same level. Without an
# assembler that has the option the build stays at SSE2.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-Wa,-muse-unaligned-vector-move")
check_cxx_source_compiles("int main() { return 0; }" VESPERLY_HAVE_UNALIGNED_VECTOR_MOVES)
unset(CMAKE_REQUIRED_FLAGS)
if(VESPERLY_HAVE_UNALIGNED_VECTOR_MOVES)
    target_compile_options(vesperly_dsp PUBLIC -Wa,-muse-unaligned-vector-move)
    target_compile_definitions(vesperly_dsp PUBLIC VESPERLY_UNALIGNED_VECTOR_MOVES=1)
else()
    message(WARNING "The assembler lacks -muse-unaligned-vector-move (binutils 2.38+): the Windows DSP stays at SSE2")
endif()
# Runs every DSP level against the plain one under wine (scripts/windows/build-and-test.sh).
add_executable(VesperlySimdCheck "${PROJECT_SOURCE_DIR}/tests/windows/SimdCheck.cpp")
target_link_libraries(VesperlySimdCheck PRIVATE vesperly_dsp)

# One version block and one manifest per file, from our own template: the framework's
# generated resources.rc has an incomplete version block and no manifest, and the
# module gets none at all.
get_target_property(vesperly_company Vesperly JUCE_COMPANY_NAME)
get_target_property(vesperly_product Vesperly JUCE_PRODUCT_NAME)
get_target_property(vesperly_version Vesperly JUCE_VERSION)
string(REPLACE "." ";" vesperly_version_parts "${vesperly_version}")
list(APPEND vesperly_version_parts 0 0 0 0)
list(SUBLIST vesperly_version_parts 0 4 vesperly_version_parts)
string(REPLACE ";" "," VESPERLY_RC_FILE_VERSION "${vesperly_version_parts}")
set(VESPERLY_RC_COMPANY "${vesperly_company}")
set(VESPERLY_RC_PRODUCT "${vesperly_product}")
set(VESPERLY_RC_VERSION "${vesperly_version}")
set(VESPERLY_RC_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/Vesperly.manifest")

foreach(kind IN ITEMS VST3 Standalone)
    if(kind STREQUAL "VST3")
        set(VESPERLY_RC_MANIFEST_ID 2)
    else()
        set(VESPERLY_RC_MANIFEST_ID 1)
    endif()
    set(rc_file "${CMAKE_CURRENT_BINARY_DIR}/windows/Vesperly_${kind}.rc")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/Vesperly.rc.in" "${rc_file}" @ONLY)
    set_source_files_properties("${rc_file}" PROPERTIES OBJECT_DEPENDS "${VESPERLY_RC_MANIFEST}")

    get_target_property(sources Vesperly_${kind} SOURCES)
    if(sources)
        list(FILTER sources EXCLUDE REGEX "/resources\\.rc$")
        set_property(TARGET Vesperly_${kind} PROPERTY SOURCES ${sources})
    endif()
    target_sources(Vesperly_${kind} PRIVATE "${rc_file}")
endforeach()

# The identity the installer (packaging/windows/installer.nsi) is built with.
string(REPLACE "," "." VESPERLY_INSTALLER_FILE_VERSION "${VESPERLY_RC_FILE_VERSION}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/installer-identity.nsh.in"
    "${CMAKE_CURRENT_BINARY_DIR}/windows/installer-identity.nsh" @ONLY)
