# The warnings for our own code, on every target defined in our folders: the top-level
# CMakeLists calls vesperly_warn_every_target once everything is defined, so a new
# target gets them without asking.
add_library(vesperly_warnings INTERFACE)
target_compile_options(vesperly_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wshadow>)

function(vesperly_target_warnings target)
    target_link_libraries(${target} PRIVATE vesperly_warnings)
    # A framework-based target compiles the framework's module sources too. There
    # GCC 12 reports -Wdangling-pointer on the framework's listener lists, a known
    # false positive in code that is not ours; everything else stays on.
    if(VESPERLY_JUCE_MODULES_DIR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # The patched copies of its modules in the build folder are its code too.
        file(GLOB framework_sources "${VESPERLY_JUCE_MODULES_DIR}/*/*.cpp"
                                    "${CMAKE_BINARY_DIR}/juce-patched/*/*/*.cpp")
        set_source_files_properties(${framework_sources} TARGET_DIRECTORY ${target}
            PROPERTIES COMPILE_OPTIONS "-Wno-dangling-pointer")
    endif()
endfunction()

# Every compiled target in DIR and the folders below it that belong to this source tree.
function(vesperly_warn_every_target dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            vesperly_target_warnings(${target})
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${subdirectory}" NORMALIZE inside)
        if(inside AND NOT subdirectory STREQUAL VESPERLY_JUCE_SOURCE_DIR)
            vesperly_warn_every_target("${subdirectory}")
        endif()
    endforeach()
endfunction()
