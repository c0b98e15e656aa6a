#pragma once

#include <juce_core/juce_core.h>

// Floating-point values compared exactly, on purpose (a cached size, a scale of 1, a
// grid frequency). JUCE 8's recommended warnings include -Wfloat-equal and it offers
// juce::exactlyEqual for such comparisons; JUCE 7 has neither, so the comparison is
// made here with the warning off for its one line.
template <typename Type>
constexpr bool exactlyEqual (Type a, Type b) noexcept
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::exactlyEqual (a, b);
#else
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wfloat-equal")
    return a == b;
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
#endif
}
