#include "AuraView.h"
#include "ReadoutText.h"
#include "RenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

// What the PITCH row says for plain signals, fed through the real processor and view:
// tones read their pitch and note, unpitched sound reads "--" (a shown pitch of 0).
namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;

using Signal = std::function<float (long long index)>;

// Feeds one second of the signal at the audio's pace, a view tick per 1/30 s, and
// returns the shown pitch of each of the last ten ticks.
std::vector<double> shownPitches (double rate, const Signal& signal)
{
    RenderHarness::FedProcessor fed (rate);
    AuraView view (fed.processor);
    view.setSize (980, 516);
    std::vector<double> shown;
    double owed = 0.0;
    for (int tick = 0; tick < 30; ++tick)
    {
        owed += rate / AuraView::timerRateHz;
        const int blocks = static_cast<int> (owed / fed.blockSize);
        owed -= blocks * fed.blockSize;
        fed.feed (signal, blocks * fed.blockSize);
        view.tick();
        if (tick >= 20)
            shown.push_back (view.shownPitchHz());
    }
    return shown;
}

Signal sine (double hz, double rate, double amplitude = 0.5)
{
    return [=] (long long n) { return static_cast<float> (amplitude * std::sin (twoPi * hz * static_cast<double> (n) / rate)); };
}

// Notes of eight 1/h partials each, with staggered phases.
Signal chord (std::vector<double> notes)
{
    return [notes] (long long n)
    {
        double v = 0.0;
        for (const double f : notes)
            for (int h = 1; h <= 8; ++h)
                v += std::sin (twoPi * h * f * static_cast<double> (n) / 48000.0 + 0.7 * h) / h;
        return static_cast<float> (0.1 * v);
    };
}

} // namespace

TEST (PitchReading, PureSinesReadWithinOnePercentAndNameTheirNote)
{
    struct Case
    {
        double rate, hz;
        const char* note;
    };
    const Case cases[] = {
        { 44100.0, 50.0, "G1" },     { 44100.0, 100.0, "G2" },    { 44100.0, 997.0, "B5" },  { 44100.0, 3000.0, "F#7" },
        { 44100.0, 10000.0, "D#9" }, { 44100.0, 18000.0, "C#10" }, { 48000.0, 50.0, "G1" },   { 48000.0, 100.0, "G2" },
        { 48000.0, 440.0, "A4" },    { 48000.0, 997.0, "B5" },    { 48000.0, 1000.0, "B5" }, { 48000.0, 7000.0, "A8" },
        { 48000.0, 8000.0, "B8" },   { 48000.0, 10000.0, "D#9" }, { 48000.0, 12000.0, "F#9" }, { 48000.0, 18000.0, "C#10" },
        { 96000.0, 100.0, "G2" },    { 96000.0, 997.0, "B5" },    { 96000.0, 5000.0, "D#8" }, { 96000.0, 12000.0, "F#9" },
        { 96000.0, 18000.0, "C#10" },
        // Where the product lands on a third of the sine, whose bins then matched nothing
        // and stayed dead, so the pitch was hidden.
        { 48000.0, 220.0, "A3" },    { 48000.0, 329.63, "E4" },   { 44100.0, 261.63, "C4" }, { 96000.0, 220.0, "A3" },
    };
    for (const auto& c : cases)
        for (const double shown : shownPitches (c.rate, sine (c.hz, c.rate)))
        {
            EXPECT_NEAR (shown, c.hz, 0.01 * c.hz) << c.hz << " Hz at " << c.rate;
            EXPECT_EQ (ReadoutText::noteNameFor (shown), juce::String (c.note)) << c.hz << " Hz at " << c.rate;
        }

    // Full scale and -6 dBFS read the same.
    for (const double shown : shownPitches (48000.0, sine (997.0, 48000.0, 1.0)))
        EXPECT_NEAR (shown, 997.0, 9.97);
}

TEST (PitchReading, ToneWithAWeakFundamentalReadsTheFundamental)
{
    // G3 whose fundamental is 10 dB under its second harmonic, which the harmonic
    // product alone reads an octave up.
    const Signal tone = [] (long long n)
    {
        const double t = static_cast<double> (n) / 48000.0;
        double v = std::pow (10.0, -10.0 / 20.0) * std::sin (twoPi * 196.0 * t);
        for (int h = 2; h <= 8; ++h)
            v += (2.0 / h) * std::sin (twoPi * h * 196.0 * t + h);
        return static_cast<float> (0.2 * v);
    };
    for (const double shown : shownPitches (48000.0, tone))
        EXPECT_EQ (ReadoutText::noteNameFor (shown), "G3") << shown;
}

TEST (PitchReading, ChordsReadANoteThatIsSounding)
{
    struct Case
    {
        std::vector<double> notes;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        { { 220.0, 329.63 }, { "A3", "E4" } },
        { { 261.63, 392.0 }, { "C4", "G4" } },
        { { 261.63, 329.63, 392.0 }, { "C4", "E4", "G4" } },
        { { 440.0, 554.37, 659.26 }, { "A4", "C#5", "E5" } },
        { { 349.23, 440.0, 523.25 }, { "F4", "A4", "C5" } },
    };
    for (const auto& c : cases)
        for (const double shown : shownPitches (48000.0, chord (c.notes)))
        {
            const auto note = ReadoutText::noteNameFor (shown);
            bool sounding = false;
            for (const auto* name : c.names)
                sounding = sounding || note == name;
            EXPECT_TRUE (sounding) << c.names[0] << " chord reads " << note << " (" << shown << " Hz)";
        }
}

TEST (PitchReading, NoiseDrumsAndSilenceShowNoPitch)
{
    std::mt19937 rng (11);
    std::normal_distribution<double> gauss (0.0, 1.0);

    const Signal white = [&] (long long) { return static_cast<float> (0.1 * gauss (rng)); }; // -20 dBFS RMS

    // Paul Kellet's three-pole approximation of a -3 dB per octave slope.
    double p0 = 0.0, p1 = 0.0, p2 = 0.0;
    const Signal pink = [&] (long long)
    {
        const double w = gauss (rng);
        p0 = 0.99765 * p0 + w * 0.0990460;
        p1 = 0.96300 * p1 + w * 0.2965164;
        p2 = 0.57000 * p2 + w * 1.0526913;
        return static_cast<float> (0.03 * (p0 + p1 + p2 + w * 0.1848));
    };

    // Short noise bursts decaying over about 30 ms: a kick-like low one on the beat at
    // 120 bpm, a bright one on the off-beat.
    double low = 0.0;
    const Signal drums = [&] (long long n)
    {
        const long long beat = n % 24000;
        const bool offBeat = beat >= 12000;
        const double since = static_cast<double> (offBeat ? beat - 12000 : beat) / 48000.0;
        const double w = gauss (rng);
        low = 0.97 * low + 0.03 * w;
        return static_cast<float> (std::exp (-since / 0.03) * (offBeat ? 0.3 * w : 4.0 * low));
    };

    const Signal floorNoise = [&] (long long) { return static_cast<float> (3e-5 * gauss (rng)); }; // about -90 dBFS

    const std::pair<const char*, const Signal*> cases[] = {
        { "white noise", &white }, { "pink noise", &pink }, { "drums", &drums }, { "noise floor", &floorNoise }
    };
    for (const auto& [name, signal] : cases)
        for (const double shown : shownPitches (48000.0, *signal))
            EXPECT_EQ (shown, 0.0) << name;
}
