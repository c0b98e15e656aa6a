#include "Typography.h"

juce::Font uiFont (float heightInPixels) { return juce::Font (heightInPixels); }
juce::Font displayFont (float heightInPixels) { return juce::Font (heightInPixels); }
