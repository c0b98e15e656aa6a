#include "ReadoutText.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace
{
const char* const noteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
} // namespace

juce::String ReadoutText::plainNumber (double value)
{
    // The stream's default format, pinned to the classic locale so a user's locale
    // never turns the decimal point into a comma.
    std::ostringstream stream;
    stream.imbue (std::locale::classic());
    stream << value;
    return juce::String (stream.str());
}

bool ReadoutText::hasLevel (float db) { return db > -99.99f; }

juce::String ReadoutText::level (float db)
{
    if (! hasLevel (db))
        return "--";

    return juce::String (db, 1);
}

juce::String ReadoutText::pitch (double hz)
{
    return hz < 1000.0 ? juce::String (hz, 1) : plainNumber (hz);
}

juce::String ReadoutText::channels (int numChannels)
{
    if (numChannels == 1)
        return "MONO";
    if (numChannels == 2)
        return "STEREO";
    return juce::String (numChannels) + " CH";
}

juce::String ReadoutText::alive (float percent) { return juce::String (juce::roundToInt (percent)); }

juce::String ReadoutText::noteNameFor (double frequencyHz)
{
    if (! (frequencyHz >= 20.0))
        return {};

    const double midi = 12.0 * std::log2 (frequencyHz / 440.0) + 69.0;
    const int note = static_cast<int> (std::round (midi));
    const int pitchClass = ((note % 12) + 12) % 12;
    const int octave = note / 12 - 1;
    return juce::String (noteNames[pitchClass]) + juce::String (octave);
}

juce::String ReadoutText::formatFrequency (double frequencyHz)
{
    if (frequencyHz >= 1000.0)
    {
        const double kilo = frequencyHz / 1000.0;
        return (std::fmod (frequencyHz, 1000.0) != 0.0 ? juce::String (kilo, 1) : plainNumber (kilo)) + "k";
    }

    return juce::String (juce::roundToInt (frequencyHz));
}

juce::String ReadoutText::hover (double frequencyHz, float levelDb)
{
    auto text = formatFrequency (frequencyHz) + " Hz   " + juce::String (levelDb, 1) + " dB";
    const auto note = noteNameFor (frequencyHz);

    if (note.isNotEmpty())
        text << "   " << note;

    return text;
}
