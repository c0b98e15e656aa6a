#include "Fonts.h"

juce::Font fontWithTypeface (const juce::Typeface::Ptr& typeface, float heightInPixels)
{
#if JUCE_MAJOR_VERSION >= 8
    // JUCE 8: a font is described by FontOptions.
    if (typeface == nullptr)
        return juce::Font (juce::FontOptions().withHeight (heightInPixels));
    return juce::Font (juce::FontOptions (typeface).withHeight (heightInPixels));
#else
    // JUCE 7: the Font constructors.
    if (typeface == nullptr)
        return juce::Font (heightInPixels);
    return juce::Font (typeface).withHeight (heightInPixels);
#endif
}
