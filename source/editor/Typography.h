#pragma once

#include <juce_graphics/juce_graphics.h>

// Fonts of the two embedded typefaces at a pixel height: uiFont is JetBrains Mono
// Medium (every text but the title), displayFont is Space Grotesk Light (the title).
juce::Font uiFont (float heightInPixels);
juce::Font displayFont (float heightInPixels);

// The typefaces behind them, created once per process on first use and shared by every
// plug-in instance. Exposed for tests.
juce::Typeface::Ptr getUiTypeface();
juce::Typeface::Ptr getDisplayTypeface();
