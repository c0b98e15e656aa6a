#pragma once

#include <juce_graphics/juce_graphics.h>

// Fonts of the two embedded typefaces at a pixel height.
// Placeholder: falls back to the default typeface until the embedded ones land.
juce::Font uiFont (float heightInPixels);
juce::Font displayFont (float heightInPixels);
