#pragma once

#include <juce_core/juce_core.h>

#include <cstring>

// Texts of the readout panel and the hover inspector: every rule for what a reading
// looks like as text, kept apart from the drawing so it can be checked on its own.
//
// Each rule is written once, into a Text: a small fixed buffer, so the view's tick can
// take the panel's texts without allocating. The juce::String forms wrap those.
namespace ReadoutText
{
// A short ASCII text in place; what does not fit is cut off.
struct Text
{
    static constexpr int capacity = 40;

    Text() = default;
    Text (const char* text) noexcept { append (text); }

    Text& append (const char* text) noexcept;
    Text& append (const Text& text) noexcept;
    Text& appendInteger (int value) noexcept;
    // One decimal place and the like: the classic locale's fixed format, whatever the user's locale.
    Text& appendFixed (double value, int decimalPlaces) noexcept;
    // Up to six significant digits, no trailing zeros, no exponent for the ranges shown.
    Text& appendPlain (double value) noexcept;

    bool isEmpty() const noexcept { return length == 0; }
    const char* data() const noexcept { return chars; }
    int size() const noexcept { return length; }
    juce::String toString() const { return juce::String (chars, static_cast<size_t> (length)); }

    friend bool operator== (const Text& a, const Text& b) noexcept
    {
        return a.length == b.length && std::memcmp (a.chars, b.chars, static_cast<size_t> (a.length)) == 0;
    }
    friend bool operator!= (const Text& a, const Text& b) noexcept { return ! (a == b); }

private:
    char chars[capacity] {};
    int length = 0;
};

// Whether a level has a reading: above -99.99 (the meters publish -100 for silence).
bool hasLevel (float db);

// The rules, each once.
Text plainNumberText (double value) noexcept;
Text levelText (float db) noexcept;
Text pitchText (double hz) noexcept;
Text channelsText (int numChannels) noexcept;
Text aliveText (float percent) noexcept;
Text noteNameText (double frequencyHz) noexcept;
Text frequencyText (double frequencyHz) noexcept;
Text hoverText (double frequencyHz, float levelDb) noexcept;

// Up to six significant digits, no trailing zeros, no exponent for the ranges shown.
juce::String plainNumber (double value);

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
