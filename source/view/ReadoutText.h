#pragma once

#include <juce_core/juce_core.h>

// Texts of the readout panel and the hover inspector: every rule for what a reading
// looks like as text, kept apart from the drawing so it can be checked on its own.
namespace ReadoutText
{
// Up to six significant digits, no trailing zeros, no exponent for the ranges shown.
juce::String plainNumber (double value);

// Whether a level has a reading: above -99.99 (the meters publish -100 for silence).
bool hasLevel (float db);

// "--" without a reading, else one decimal place.
juce::String level (float db);

// One decimal place below 1000 Hz, the plain number format from 1000 Hz up.
juce::String pitch (double hz);

// "MONO", "STEREO" or the count followed by " CH".
juce::String channels (int numChannels);

// The ALIVE percentage as a whole number (ties to even).
juce::String alive (float percent);

// The nearest equal-tempered note with its octave (sharps only, A4 = 440 Hz, C4 is
// MIDI 60), empty below 20 Hz.
juce::String noteNameFor (double frequencyHz);

// A frequency without its unit: whole hertz below 1000 Hz, kilohertz with one decimal
// (none for whole kilohertz) and a "k" from 1000 Hz up.
juce::String formatFrequency (double frequencyHz);

// The hover inspector's line: frequency, level and (when there is one) note.
juce::String hover (double frequencyHz, float levelDb);
} // namespace ReadoutText
