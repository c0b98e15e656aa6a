#pragma once

#include <juce_graphics/juce_graphics.h>

// A font of the typeface at the height in pixels, built the way the framework version
// wants (JUCE 8 deprecates the Font constructors in favour of FontOptions). A null
// typeface, should the platform refuse the embedded data, gives the framework's default.
juce::Font fontWithTypeface (const juce::Typeface::Ptr& typeface, float heightInPixels);
