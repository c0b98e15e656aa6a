#include "PitchSearch.h"
#include "PitchTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Partial
{
    double hz, db; // level relative to 0.1 amplitude
};

// Fills the tracker's window with steady partials at 48 kHz.
void fill (PitchTracker& tracker, const std::vector<Partial>& partials, double amplitude = 0.1)
{
    float* const x = tracker.getSamples();
    for (int n = 0; n < tracker.getWindowSize(); ++n)
    {
        double v = 0.0;
        for (size_t i = 0; i < partials.size(); ++i)
            v += std::pow (10.0, partials[i].db / 20.0) * std::sin (2.0 * pi * partials[i].hz * static_cast<double> (n) / 48000.0 + 0.9 * static_cast<double> (i));
        x[n] = static_cast<float> (amplitude * v);
    }
}

// The tracker's reading after one window of steady partials at 48 kHz.
double readingOf (const std::vector<Partial>& partials, double amplitude = 0.1)
{
    PitchTracker tracker;
    tracker.prepare (48000.0);
    fill (tracker, partials, amplitude);
    tracker.update();
    return tracker.getReading();
}
} // namespace

// Each of the reading's thresholds, with a fixture just either side of it.
TEST (PitchTracker, EachThresholdDecidesOnItsSide)
{
    struct Case
    {
        const char* what;
        std::vector<Partial> partials;
        double expected;
    };
    const Case cases[] = {
        // Half the reading down is the note with its own third and fifth harmonics within
        // 2 % of where they must be, and a partial of its own within 3 % ...
        { "octave below with its 3rd and 5th", { { 1000, 0 }, { 2000, -3 }, { 500, -28 }, { 1500, -12 }, { 2500, -20 } }, 500 },
        { "octave below, 3rd 1.5 % off", { { 1000, 0 }, { 2000, -3 }, { 500, -28 }, { 1522, -12 }, { 2500, -20 } }, 500 },
        { "octave below, 3rd 2.5 % off", { { 1000, 0 }, { 2000, -3 }, { 500, -28 }, { 1537, -12 }, { 2500, -20 } }, 1000 },
        { "octave below without its 5th", { { 1000, 0 }, { 2000, -3 }, { 500, -28 }, { 1500, -12 } }, 1000 },
        { "octave below without its odd harmonics", { { 1000, 0 }, { 2000, -3 }, { 500, -6 } }, 1000 },
        // A long series lacking only its fundamental and fifth is the note when its third
        // brings no third and fifth of its own (a finger bass), not when it does (a
        // power chord's fifth).
        { "series without its 5th", { { 1000, 0 }, { 1500, -9 }, { 2000, -15 }, { 3000, -25 }, { 4000, -24 } }, 500 },
        { "series without its 5th, 3rd with its own 3rd", { { 1000, 0 }, { 1500, -9 }, { 2000, -15 }, { 3000, -25 }, { 4000, -24 }, { 4500, -26 } }, 1000 },
        { "series without its 5th, 3rd with its own 5th", { { 1000, 0 }, { 1500, -9 }, { 2000, -15 }, { 3000, -25 }, { 4000, -24 }, { 7500, -26 } }, 1000 },
        // ... or, without a partial (and a foreign one at 1250 Hz), when it accounts for
        // 10 % more of the amplitude.
        { "no partial, 12 % more", { { 1000, 0 }, { 2000, 0 }, { 3000, 0 }, { 1250, -10 }, { 1500, -10 }, { 2500, -16 } }, 500 },
        { "no partial, 7 % more", { { 1000, 0 }, { 2000, 0 }, { 3000, 0 }, { 1250, -10 }, { 1500, -16 }, { 2500, -22 } }, 1000 },
        // A series without its fundamental: 2nd to 4th harmonics suffice when nothing
        // lies higher; a 7th harmonic counts from 30 dB down and then calls for the 5th.
        { "missing fundamental, 2nd to 4th", { { 400, 0 }, { 600, 0 }, { 800, 0 } }, 200 },
        { "7th at -32 dB goes unseen", { { 400, 0 }, { 600, 0 }, { 800, 0 }, { 1400, -32 } }, 200 },
        { "7th at -28 dB, no 5th", { { 400, 0 }, { 600, 0 }, { 800, 0 }, { 1400, -28 } }, 400 },
        { "7th at -28 dB with the 5th", { { 400, 0 }, { 600, 0 }, { 800, 0 }, { 1000, -28 }, { 1400, -28 } }, 200 },
        // An octave slip up from a series without its fundamental (a bass guitar's
        // low note): the reading's partial and its octave hold 77 %.
        { "octave up from a missing fundamental", { { 400, 0 }, { 600, -10 }, { 800, -21 } }, 200 },
        // The share counts partials up to the 16th harmonic only.
        { "a partial past the 16th harmonic", { { 100, 0 }, { 150, 0 }, { 200, 0 }, { 250, 0 }, { 875, -6 } }, 50 },
        // ... and 95 % of the amplitude: a foreign partial of 0.15 (of 4) is allowed, 0.3 not.
        { "missing fundamental, 96 %", { { 400, 0 }, { 600, 0 }, { 800, 0 }, { 1000, 0 }, { 250, -16.5 } }, 200 },
        { "missing fundamental, 93 %", { { 400, 0 }, { 600, 0 }, { 800, 0 }, { 1000, 0 }, { 250, -10.5 } }, 250 },
        // A harmonic matches within 0.15 of the fundamental.
        { "3rd harmonic 0.12 off", { { 400, 0 }, { 624, 0 }, { 800, 0 } }, 200 },
        { "3rd harmonic 0.18 off", { { 400, 0 }, { 636, 0 }, { 800, 0 } }, 400 },
        // With a partial of its own, 75 % of the amplitude: 2 of 2.6 yes, 2 of 2.75 no
        // (then the lowest strong peak is read).
        { "own partial, 77 %", { { 400, 0 }, { 800, 0 }, { 300, -4.4 } }, 400 },
        { "own partial, 73 %", { { 400, 0 }, { 800, 0 }, { 300, -2.5 } }, 300 },
        // A partial more than 12 dB under the strongest is a fundamental only with its
        // second or third harmonic (a piano's soundboard under a chord is not).
        { "weak partial without its 2nd or 3rd", { { 400, 0 }, { 500, 0 }, { 600, 0 }, { 100, -22 } }, 400 },
        { "weak partial with its 2nd", { { 400, 0 }, { 500, 0 }, { 600, 0 }, { 100, -22 }, { 200, -22 } }, 100 },
        // A chord nothing accounts for reads its lowest peak from 20 dB under the strongest.
        { "chord, lowest at -18 dB", { { 400, 0 }, { 500, 0 }, { 330, -18 } }, 330 },
        { "chord, lowest at -22 dB", { { 400, 0 }, { 500, 0 }, { 330, -22 } }, 400 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (readingOf (c.partials), c.expected, 0.015 * c.expected) << c.what;
}

TEST (PitchTracker, TheReadingIsFittedToTheCloseHarmonics)
{
    // Six 1/h partials of 200 Hz with the fundamental partial sharp: 1.5 % sharp it is
    // within the close fit and pulls the reading up by a sixth of that; 3.5 % it is left out.
    const auto tone = [] (double sharp)
    {
        std::vector<Partial> p { { 200.0 * (1.0 + sharp), 0.0 } };
        for (int h = 2; h <= 6; ++h)
            p.push_back ({ 200.0 * h, -20.0 * std::log10 (h) });
        return p;
    };
    EXPECT_NEAR (readingOf (tone (0.015)), 200.0 * (1.0 + 0.015 / 6.0), 0.02);
    EXPECT_NEAR (readingOf (tone (0.035)), 200.0, 0.02);
}

TEST (PitchTracker, SilenceAndTheQuietestReading)
{
    // Partials below about -110 dBFS are not read.
    EXPECT_EQ (readingOf ({ { 440.0, 0.0 } }, 1e-6), 0.0);
    EXPECT_NEAR (readingOf ({ { 440.0, 0.0 } }, 1e-5), 440.0, 0.01);
    EXPECT_EQ (readingOf ({}), 0.0);
}

TEST (PitchTracker, APeakCountsUnlessANearBinStands20DbAbove)
{
    // Bin-centred partials (no leakage beyond the next bin), four bins apart.
    const double bin = 48000.0 / 8192.0;
    for (const auto& [db, peaks] : { std::pair<double, int> { -18.0, 2 }, { -22.0, 1 } })
    {
        PitchTracker tracker;
        tracker.prepare (48000.0);
        fill (tracker, { { 170 * bin, 0.0 }, { 174 * bin, db } });
        tracker.update();
        EXPECT_EQ (tracker.getNumPeaks(), peaks) << db;
    }
}

TEST (PitchTracker, SteadyOverThreeWindowsThatShareNoSample)
{
    // Readings one window apart, each within 20 cents of the next, and none missing.
    const auto steady = [] (std::vector<double> hz, int step)
    {
        PitchTracker tracker;
        tracker.prepare (48000.0);
        std::int64_t end = 0;
        for (const double f : hz)
        {
            fill (tracker, { { f, 0.0 } }, f > 0.0 ? 0.1 : 0.0);
            end += step;
            tracker.update (end);
        }
        return tracker.isSteady();
    };
    const int window = 8192;
    const double cents15 = 440.0 * std::exp2 (15.0 / 1200.0), cents25 = 440.0 * std::exp2 (25.0 / 1200.0);
    EXPECT_TRUE (steady ({ 440.0, cents15, 440.0 }, window));
    EXPECT_FALSE (steady ({ 440.0, cents25, 440.0 }, window));
    EXPECT_FALSE (steady ({ 440.0, 440.0, cents25 }, window));
    EXPECT_FALSE (steady ({ 440.0, 440.0 }, window));            // two windows only
    EXPECT_FALSE (steady ({ 440.0, 440.0, 440.0 }, window - 1)); // overlapping windows
    EXPECT_TRUE (steady ({ 440.0, 440.0, 440.0, 440.0, 440.0 }, window / 2));
    EXPECT_FALSE (steady ({ 440.0, 440.0, 440.0, 440.0 }, window / 2));      // one and a half windows back
    EXPECT_FALSE (steady (std::vector<double> (40, 440.0), window / 16)); // more than the kept readings span
    EXPECT_FALSE (steady ({ 0.0, 440.0, 440.0 }, window));       // silence then a note
}

TEST (PitchTracker, WindowLengthPerRate)
{
    const std::pair<double, int> cases[] = { { 44100.0, 8192 }, { 48000.0, 8192 }, { 96000.0, 16384 } };
    for (const auto& [rate, size] : cases)
    {
        PitchTracker tracker;
        tracker.prepare (rate);
        EXPECT_EQ (tracker.getWindowSize(), size) << rate;
    }
}

// The search's own reading on made-up spectra (floor 1e-4, peaks with half-height
// neighbours), each of its three conditions on both sides.
TEST (PitchSearch, ReadingConditionsOnBothSides)
{
    constexpr double binHz = 48000.0 / 2048.0;
    const auto readingFor = [] (const std::vector<std::pair<int, float>>& bins)
    {
        std::vector<float> m (1025, 1e-4f);
        for (const auto& [k, v] : bins)
        {
            m[static_cast<size_t> (k)] = std::max (m[static_cast<size_t> (k)], v);
            for (const int side : { k - 1, k + 1 })
                m[static_cast<size_t> (side)] = std::max (m[static_cast<size_t> (side)], 0.5f * v);
        }
        PitchSearch search;
        search.prepare (48000.0, 2048);
        search.setMaxPitches (5);
        search.findPitches (m.data());
        return search.getReading();
    };

    // The product's estimate at bin 10 under a lone partial at bin 30: a subharmonic
    // when its own partial is more than 40 dB under the partial.
    EXPECT_NEAR (readingFor ({ { 10, 0.005f }, { 30, 1.0f } }), 30 * binHz, 0.01);
    EXPECT_NEAR (readingFor ({ { 10, 0.02f }, { 30, 1.0f } }), 10 * binHz, 0.01);

    // A tone at bin 20 (harmonics 40, 60) with a peak at bin 10: the fundamental from
    // 25 dB under the tone's partial ...
    const std::vector<std::pair<int, float>> tone { { 20, 1.0f }, { 40, 1.0f }, { 60, 1.0f } };
    auto with = [&tone] (std::vector<std::pair<int, float>> extra)
    {
        extra.insert (extra.end(), tone.begin(), tone.end());
        return extra;
    };
    EXPECT_NEAR (readingFor (with ({ { 10, 0.07f } })), 10 * binHz, 0.01);
    EXPECT_NEAR (readingFor (with ({ { 10, 0.045f } })), 20 * binHz, 0.01);
    // ... when it stands 12 dB above the bins two either side.
    EXPECT_NEAR (readingFor (with ({ { 10, 0.07f }, { 8, 0.01f }, { 12, 0.01f } })), 10 * binHz, 0.01);
    EXPECT_NEAR (readingFor (with ({ { 10, 0.07f }, { 8, 0.03f }, { 12, 0.03f } })), 20 * binHz, 0.01);
}

TEST (PitchTracker, AfterAnOnsetOnlyWhatFollowsItIsRead)
{
    // A4 held, then E5 from `since` samples before the window's end, read every 2048.
    const auto change = [] (PitchTracker& tracker, int since)
    {
        float* const x = tracker.getSamples();
        const int n = tracker.getWindowSize();
        for (int i = 0; i < n; ++i)
            x[i] = static_cast<float> (0.1 * std::sin (2.0 * pi * (i >= n - since ? 659.26 : 440.0) * i / 48000.0));
    };
    const auto held = [&change] (PitchTracker& tracker, std::int64_t& end)
    {
        tracker.prepare (48000.0);
        for (int i = 0; i < 12; ++i)
        {
            change (tracker, 0);
            tracker.update (end += 2048);
        }
    };
    PitchTracker tracker;
    std::int64_t end = 0;
    held (tracker, end);
    ASSERT_NEAR (tracker.getReading(), 440.0, 0.5);
    ASSERT_TRUE (tracker.isSteady());

    // Marked: nothing is read in the first quarter window, then the newest quarter;
    // a second read that agrees confirms it.
    tracker.noteOnset (end + 2048 - 1500);
    change (tracker, 1500);
    tracker.update (end += 2048);
    EXPECT_NEAR (tracker.getReading(), 440.0, 0.5);
    change (tracker, 3548);
    tracker.update (end += 2048);
    EXPECT_NEAR (tracker.getReading(), 659.26, 0.5);
    EXPECT_FALSE (tracker.isSteady());
    change (tracker, 5596);
    tracker.update (end += 2048);
    EXPECT_NEAR (tracker.getReading(), 659.26, 0.5);
    EXPECT_TRUE (tracker.isSteady());

    // Unmarked (legato): a whole window that reads another note is taken when the
    // frames read it too, or else when the next window does.
    for (const double frames : { 0.0, 660.0 })
    {
        PitchTracker legato;
        std::int64_t at = 0;
        held (legato, at);
        change (legato, 6000);
        legato.update (at += 2048, 0.0, frames);
        EXPECT_NEAR (legato.getReading(), frames > 0.0 ? 659.26 : 440.0, 0.5) << frames;
        change (legato, 8000);
        legato.update (at += 2048);
        EXPECT_NEAR (legato.getReading(), 659.26, 0.5) << frames;
    }
}
