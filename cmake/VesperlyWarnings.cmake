# The warnings for our own code. Every target of ours calls
# vesperly_target_warnings (TARGET) once it is defined.
add_library(vesperly_warnings INTERFACE)
target_compile_options(vesperly_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wshadow>)

function(vesperly_target_warnings target)
    target_link_libraries(${target} PRIVATE vesperly_warnings)
    # A framework-based target compiles the framework's module sources too. There
    # GCC 12 reports -Wdangling-pointer on the framework's listener lists, a known
    # false positive in code that is not ours; everything else stays on.
    if(VESPERLY_JUCE_MODULES_DIR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        file(GLOB framework_sources "${VESPERLY_JUCE_MODULES_DIR}/*/*.cpp")
        set_source_files_properties(${framework_sources} TARGET_DIRECTORY ${target}
            PROPERTIES COMPILE_OPTIONS "-Wno-dangling-pointer")
    endif()
endfunction()
