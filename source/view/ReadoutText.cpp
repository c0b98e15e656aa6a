/*
 * Formats readings into Text buffers and wraps the results as juce::String. The append functions
 * write at the current length and return the buffer, so a rule is a chain of them, and larger
 * rules build on smaller ones: hoverText uses frequencyText and noteNameText. Characters that
 * overrun the buffer are cut, while a number that does not fit is left out whole.
 */
#include "ReadoutText.h"

#include "ExactlyEqual.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
const char* const noteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
} // namespace

namespace ReadoutText
{
// No terminating zero is added, so the characters count only up to length, and a user of data()
// needs size() with it.
Text& Text::append (const char* text) noexcept
{
    while (*text != '\0' && length < capacity)
        chars[length++] = *text++;
    return *this;
}

Text& Text::append (const Text& text) noexcept
{
    // With 38 of the 40 places used, 2 characters are taken and the rest dropped.
    const int n = std::min (text.length, capacity - length);
    std::memcpy (chars + length, text.chars, static_cast<size_t> (n));
    length += n;
    return *this;
}

// std::to_chars never looks at the locale, so a user's locale never turns the decimal
// point into a comma; its formats are printf's in the "C" locale, which is what the
// classic-locale stream the framework's number texts use gives.
Text& Text::appendInteger (int value) noexcept
{
    // On failure length stays put, so whatever to_chars left in the buffer is not part of the
    // text.
    const auto result = std::to_chars (chars + length, chars + capacity, value);
    if (result.ec == std::errc())
        length = static_cast<int> (result.ptr - chars);
    return *this;
}

Text& Text::appendFixed (double value, int decimalPlaces) noexcept
{
    const auto result = std::to_chars (chars + length, chars + capacity, value, std::chars_format::fixed, decimalPlaces);
    if (result.ec == std::errc())
        length = static_cast<int> (result.ptr - chars);
    return *this;
}

Text& Text::appendPlain (double value) noexcept
{
    // 1234.567 becomes 1234.57, and 2000.0 becomes 2000.
    const auto result = std::to_chars (chars + length, chars + capacity, value, std::chars_format::general, 6);
    if (result.ec == std::errc())
        length = static_cast<int> (result.ptr - chars);
    return *this;
}

bool hasLevel (float db) { return db > -99.99f; }

Text plainNumberText (double value) noexcept { return Text().appendPlain (value); }

Text levelText (float db) noexcept
{
    // NaN fails the comparison in hasLevel and so reads as "--" too.
    if (! hasLevel (db))
        return "--";

    return Text().appendFixed (db, 1);
}

Text pitchText (double hz) noexcept { return hz < 1000.0 ? Text().appendFixed (hz, 1) : plainNumberText (hz); }

Text channelsText (int numChannels) noexcept
{
    if (numChannels == 1)
        return "MONO";
    if (numChannels == 2)
        return "STEREO";
    return Text().appendInteger (numChannels).append (" CH");
}

Text aliveText (float percent) noexcept { return Text().appendInteger (juce::roundToInt (percent)); }

Text noteNameText (double frequencyHz) noexcept
{
    // The negated test turns NaN away as well. At 20 Hz midi is 15.49, so note is at least 15 and
    // the division below meets no negative number.
    if (! (frequencyHz >= 20.0))
        return {};

    // 440 Hz gives 69: 69 modulo 12 is 9, an A, and 69 / 12 - 1 is 4, so the text is A4.
    const double midi = 12.0 * std::log2 (frequencyHz / 440.0) + 69.0;
    const int note = static_cast<int> (std::round (midi));
    const int pitchClass = ((note % 12) + 12) % 12;
    const int octave = note / 12 - 1;
    return Text (noteNames[pitchClass]).appendInteger (octave);
}

Text frequencyText (double frequencyHz) noexcept
{
    if (frequencyHz >= 1000.0)
    {
        const double kilo = frequencyHz / 1000.0;
        Text text;
        // 1000 Hz gives 1k and 1500 Hz gives 1.5k, but 1020 Hz gives 1.0k, because only an exact
        // multiple takes the plain form.
        if (! exactlyEqual (std::fmod (frequencyHz, 1000.0), 0.0))
            text.appendFixed (kilo, 1);
        else
            text.appendPlain (kilo);
        return text.append ("k");
    }

    return Text().appendInteger (juce::roundToInt (frequencyHz));
}

Text hoverText (double frequencyHz, float levelDb) noexcept
{
    // 1500 Hz at -23.5 dB gives the parts "1.5k Hz", "-23.5 dB" and "F#6", 24 characters with the
    // spaces between them.
    auto text = frequencyText (frequencyHz).append (" Hz   ").appendFixed (levelDb, 1).append (" dB");
    const auto note = noteNameText (frequencyHz);

    if (! note.isEmpty())
        text.append ("   ").append (note);

    return text;
}

juce::String plainNumber (double value) { return plainNumberText (value).toString(); }
juce::String level (float db) { return levelText (db).toString(); }
juce::String pitch (double hz) { return pitchText (hz).toString(); }
juce::String channels (int numChannels) { return channelsText (numChannels).toString(); }
juce::String alive (float percent) { return aliveText (percent).toString(); }
juce::String noteNameFor (double frequencyHz) { return noteNameText (frequencyHz).toString(); }
juce::String formatFrequency (double frequencyHz) { return frequencyText (frequencyHz).toString(); }
juce::String hover (double frequencyHz, float levelDb) { return hoverText (frequencyHz, levelDb).toString(); }
} // namespace ReadoutText
