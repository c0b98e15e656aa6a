/*
 * Pins the exact strings ReadoutText returns for levels, pitches, notes, frequencies, channel
 * counts, the alive percentage and the hover line. The table-driven tests walk pairs of input and
 * expected text, and print the input when a pair fails.
 */
#include "AuraView.h"
#include "ReadoutText.h"

#include <gtest/gtest.h>

namespace
{
template <typename Value>
struct TextCase
{
    Value input;
    const char* expected;
};
} // namespace

TEST (ReadoutText, LevelShowsDashesAtTheFloorAndOneDecimalAboveIt)
{
    // The floor lies between -99.99 and -99.97. Just above it, rounding to one decimal still gives
    // "-100.0" and not dashes.
    const TextCase<float> cases[] = {
        { -100.0f, "--" }, { -99.99f, "--" }, { -99.97f, "-100.0" }, { -12.34f, "-12.3" },
        { 0.0f, "0.0" },   { 3.06f, "3.1" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ReadoutText::level (c.input), juce::String (c.expected)) << c.input;
}

TEST (ReadoutText, PitchHasOneDecimalBelow1kHzAndSixSignificantDigitsAbove)
{
    // From 1 kHz up, trailing zeros are dropped: 1046.502 is 1046.50 to six digits and shows as
    // "1046.5".
    const TextCase<double> cases[] = {
        { 440.0, "440.0" }, { 999.94, "999.9" }, { 1046.502, "1046.5" }, { 1000.0, "1000" }, { 10000.0, "10000" },
        { 12345.67, "12345.7" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ReadoutText::pitch (c.input), juce::String (c.expected)) << c.input;
}

TEST (ReadoutText, NoteNamesUseSharpsAndNearestSemitone)
{
    // 452 Hz is 0.47 of a semitone above A4, so it keeps that name. Below 20 Hz the name is empty.
    const TextCase<double> cases[] = {
        { 20.0, "D#0" },   { 440.0, "A4" },  { 554.37, "C#5" }, { 1046.502, "C6" }, { 261.63, "C4" },
        { 246.94, "B3" },  { 452.0, "A4" },  { 19.99, "" },     { 0.0, "" },        { -440.0, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ReadoutText::noteNameFor (c.input), juce::String (c.expected)) << c.input;
}

TEST (ReadoutText, FrequenciesAreCompactWithKiloAbove1kHz)
{
    const TextCase<double> cases[] = {
        { 20.0, "20" },    { 440.0, "440" }, { 440.6, "441" }, { 1000.0, "1k" }, { 1234.0, "1.2k" },
        { 2000.0, "2k" },  { 12500.0, "12.5k" }, { 20000.0, "20k" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ReadoutText::formatFrequency (c.input), juce::String (c.expected)) << c.input;
}

TEST (ReadoutText, ChannelsAndAlivePercentage)
{
    EXPECT_EQ (ReadoutText::channels (1), "MONO");
    EXPECT_EQ (ReadoutText::channels (2), "STEREO");
    EXPECT_EQ (ReadoutText::channels (6), "6 CH");

    EXPECT_EQ (ReadoutText::alive (42.5f), "42"); // ties to even
    // Rounding halves up would give 44 here as well, so 42.5 is the case that tells the two rules
    // apart.
    EXPECT_EQ (ReadoutText::alive (43.5f), "44");
    EXPECT_EQ (ReadoutText::alive (0.0f), "0");
}

TEST (ReadoutText, HoverLineKeepsItsSpacing)
{
    EXPECT_EQ (ReadoutText::hover (1234.0, -23.4f), "1.2k Hz   -23.4 dB   D#6");
    EXPECT_EQ (ReadoutText::hover (20.0, -90.0f), "20 Hz   -90.0 dB   D#0");
    // 19 Hz has no note name, and the spaces that would precede it go too.
    EXPECT_EQ (ReadoutText::hover (19.0, -90.0f), "19 Hz   -90.0 dB");
}
