#pragma once

#include <juce_core/juce_core.h>

// Texts of the readout panel and the hover inspector, kept apart from the drawing so
// their rules can be checked on their own. Note names and compact frequencies are
// AuraView::noteNameFor and AuraView::formatFrequency.
namespace ReadoutText
{
// Up to six significant digits, no trailing zeros, no exponent for the ranges shown.
juce::String plainNumber (double value);

// "--" at or below -99.99 (silence or no reading), else one decimal place.
juce::String level (float db);

// One decimal place below 1000 Hz, the plain number format from 1000 Hz up.
juce::String pitch (double hz);

// "MONO", "STEREO" or the count followed by " CH".
juce::String channels (int numChannels);

// The ALIVE percentage as a whole number (ties to even).
juce::String alive (float percent);

// The hover inspector's line: frequency, level and (when there is one) note.
juce::String hover (double frequencyHz, float levelDb);
} // namespace ReadoutText
