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

// A note built like an instrument's: partials of amplitude 1/h that die away the
// faster the higher they are, optionally with the fundamental weak or missing,
// stretched like a piano's (f_h = h f0 sqrt (1 + B h^2)) and with a vibrato of 5 cents.
struct Note
{
    double f0;
    double fundamentalDb = 0.0; // relative to 1/h; -200 leaves it out
    double stretch = 0.0;       // B
    bool vibrato = false;
};

Signal instrument (const Note& note, double rate)
{
    return [=] (long long n)
    {
        const double t = static_cast<double> (n) / rate;
        // The vibrato's phase: the integral of f0 (1 + depth sin (2 pi 5 t)).
        const double depth = note.vibrato ? std::exp2 (5.0 / 1200.0) - 1.0 : 0.0;
        const double cycles = note.f0 * (t - depth / (twoPi * 5.0) * std::cos (twoPi * 5.0 * t));
        double v = 0.0;
        for (int h = 1; h <= 30; ++h)
        {
            const double stretch = std::sqrt (1.0 + note.stretch * h * h);
            if (h * note.f0 * stretch >= 0.45 * rate)
                break;
            double a = std::exp (-0.15 * h * t) / h;
            if (h == 1)
                a *= std::pow (10.0, note.fundamentalDb / 20.0);
            v += a * std::sin (twoPi * h * stretch * cycles + 0.7 * h);
        }
        return static_cast<float> (0.15 * v);
    };
}

double centsOff (double shown, double hz) { return 1200.0 * std::log2 (shown / hz); }

// Feeds the signal for the given seconds at the audio's pace and returns, per view
// tick, the audio time and the shown pitch.
std::vector<std::pair<double, double>> shownOverTime (double rate, const Signal& signal, double seconds)
{
    RenderHarness::FedProcessor fed (rate);
    AuraView view (fed.processor);
    view.setSize (980, 516);
    std::vector<std::pair<double, double>> shown;
    double owed = 0.0;
    long long fedSoFar = 0;
    for (int tick = 0; tick < static_cast<int> (seconds * AuraView::timerRateHz); ++tick)
    {
        owed += rate / AuraView::timerRateHz;
        const int blocks = static_cast<int> (owed / fed.blockSize);
        owed -= blocks * fed.blockSize;
        fed.feed (signal, blocks * fed.blockSize);
        fedSoFar += blocks * fed.blockSize;
        view.tick();
        shown.emplace_back (static_cast<double> (fedSoFar) / rate, view.shownPitchHz());
    }
    return shown;
}

} // namespace

TEST (PitchReading, InstrumentLikeNotesNameTheirNoteWithin15Cents)
{
    struct Pitch
    {
        double hz;
        const char* name;
    };
    const Pitch pitches[] = { { 41.2, "E1" },  { 55.0, "A1" },   { 65.41, "C2" },   { 82.41, "E2" },  { 110.0, "A2" },
                              { 146.83, "D3" }, { 196.0, "G3" }, { 440.0, "A4" }, { 1046.5, "C6" }, { 3951.07, "B7" } };
    struct Kind
    {
        const char* what;
        Note shape;
    };
    const Kind kinds[] = {
        { "full series, vibrato", { 0.0, 0.0, 0.0, true } },
        { "fundamental 15 dB under", { 0.0, -15.0, 0.0, false } },
        { "no fundamental", { 0.0, -200.0, 0.0, false } },
        { "stretched partials", { 0.0, -6.0, 0.0002, false } },
    };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& p : pitches)
            for (const auto& k : kinds)
            {
                Note note = k.shape;
                note.f0 = p.hz;
                for (const double shown : shownPitches (rate, instrument (note, rate)))
                {
                    EXPECT_EQ (ReadoutText::noteNameFor (shown), juce::String (p.name)) << k.what << ", " << p.hz << " Hz at " << rate << ": " << shown;
                    EXPECT_NEAR (centsOff (shown, p.hz), 0.0, 15.0) << k.what << ", " << p.hz << " Hz at " << rate;
                }
            }
}

TEST (PitchReading, HumRumbleAndDcNeverMoveTheOctave)
{
    // Notes from E1 to C4 over mains hum (with its second harmonic), rumble below 40 Hz
    // or a DC offset, each 20 dB under the note's strongest partial. G2 and A2 sit a
    // half-step from twice 50 Hz, A2 to C3 near twice 60 Hz.
    struct Timbre
    {
        const char* what;
        int step;       // harmonics 1, 1 + step, ...
        double firstDb; // the fundamental against 1/h
    };
    const Timbre timbres[] = { { "sawtooth", 1, 0.0 }, { "odd harmonics", 2, 0.0 }, { "fundamental 15 dB under", 1, -15.0 } };
    const char* extras[] = { "50 Hz hum", "60 Hz hum", "rumble", "DC" };
    const std::pair<double, const char*> notes[] = { { 41.2, "E1" },  { 55.0, "A1" },   { 65.41, "C2" },   { 98.0, "G2" },
                                                     { 110.0, "A2" }, { 123.47, "B2" }, { 130.81, "C3" }, { 196.0, "G3" },
                                                     { 261.63, "C4" } };
    constexpr double rate = 48000.0, amplitude = 0.3;
    for (const auto& [f0, name] : notes)
        for (const auto& timbre : timbres)
            for (int extra = 0; extra < 4; ++extra)
            {
                const double peak = amplitude * std::max (std::pow (10.0, timbre.firstDb / 20.0), 1.0 / (1 + timbre.step));
                const double under = 0.1 * peak;
                std::mt19937 rng (7);
                std::normal_distribution<double> gauss (0.0, 1.0);
                double low1 = 0.0, low2 = 0.0;
                const Signal signal = [&, f0 = f0] (long long n)
                {
                    const double t = static_cast<double> (n) / rate;
                    double v = 0.0;
                    for (int h = 1; h * f0 < 0.45 * rate && h <= 40; h += timbre.step)
                        v += (h == 1 ? std::pow (10.0, timbre.firstDb / 20.0) : 1.0) / h * std::sin (twoPi * h * f0 * t + 0.4 * h);
                    v *= amplitude;
                    const double mains = extra == 0 ? 50.0 : 60.0;
                    if (extra <= 1)
                        v += under * (std::sin (twoPi * mains * t) + std::sin (twoPi * 2.0 * mains * t + 1.0));
                    else if (extra == 2)
                    {
                        // White noise through two one-pole low-passes at 30 Hz, its RMS as the hum's.
                        const double a = std::exp (-twoPi * 30.0 / rate);
                        low1 = a * low1 + (1.0 - a) * gauss (rng);
                        low2 = a * low2 + (1.0 - a) * low1;
                        v += under * 30.0 * low2; // RMS about 0.1 of the peak
                    }
                    else
                        v += under;
                    return static_cast<float> (v);
                };
                for (const double shown : shownPitches (rate, signal))
                {
                    EXPECT_EQ (ReadoutText::noteNameFor (shown), juce::String (name)) << timbre.what << " " << name << " with " << extras[extra] << ": " << shown;
                    EXPECT_NEAR (centsOff (shown, f0), 0.0, 10.0) << timbre.what << " " << name << " with " << extras[extra];
                }
            }
}

TEST (PitchReading, SinesAndSawtoothsReadWithinThreeCents)
{
    const Signal saw55 = [] (long long n)
    {
        double v = 0.0;
        for (int h = 1; h * 55.0 < 20000.0; ++h)
            v += std::sin (twoPi * h * 55.0 * static_cast<double> (n) / 48000.0) / h;
        return static_cast<float> (0.2 * v);
    };
    for (const double shown : shownPitches (48000.0, saw55))
        EXPECT_NEAR (centsOff (shown, 55.0), 0.0, 3.0) << shown;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const double hz : { 40.0, 61.7, 100.0, 997.0, 18000.0 })
            for (const double shown : shownPitches (rate, sine (hz, rate)))
                EXPECT_NEAR (centsOff (shown, hz), 0.0, 3.0) << hz << " Hz at " << rate;
}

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
        { { 196.0, 246.94, 293.66 }, { "G3", "B3", "D4" } },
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

TEST (PitchReading, ChordsWithTheirHarmonicsReadTheirLowestNote)
{
    // Root-position major and minor triads from C3 to C5, and a bass note under a chord.
    struct Case
    {
        std::vector<double> notes;
        const char* lowest;
    };
    const auto triad = [] (double root, int third) { return std::vector<double> { root, root * std::exp2 (third / 12.0), root * 1.5 }; };
    const Case cases[] = {
        { triad (130.81, 4), "C3" }, { triad (164.81, 3), "E3" }, { triad (207.65, 4), "G#3" }, { triad (261.63, 4), "C4" },
        { triad (329.63, 3), "E4" }, { triad (415.30, 4), "G#4" }, { triad (523.25, 4), "C5" },
        { { 65.41, 329.63, 392.0, 523.25 }, "C2" }, { { 55.0, 220.0, 277.18, 329.63 }, "A1" },
        { { 98.0, 246.94, 293.66, 392.0 }, "G2" },
    };
    for (const auto& c : cases)
        for (const double shown : shownPitches (48000.0, chord (c.notes)))
            EXPECT_EQ (ReadoutText::noteNameFor (shown), juce::String (c.lowest)) << c.lowest << " (" << shown << " Hz)";
}

TEST (PitchReading, ANoteInNoiseReadsItsOwnNote)
{
    // A 220 Hz sine with white noise 10 dB under it, over several seeds: never an octave down.
    for (const unsigned seed : { 1u, 2u, 3u, 4u, 5u })
    {
        std::mt19937 rng (seed);
        std::normal_distribution<double> gauss (0.0, 1.0);
        const double noiseRms = 0.5 / std::sqrt (2.0) * std::pow (10.0, -10.0 / 20.0);
        const Signal noisy = [&] (long long n)
        {
            return static_cast<float> (0.5 * std::sin (twoPi * 220.0 * static_cast<double> (n) / 48000.0) + noiseRms * gauss (rng));
        };
        for (const double shown : shownPitches (48000.0, noisy))
            EXPECT_EQ (ReadoutText::noteNameFor (shown), "A3") << "seed " << seed << ": " << shown;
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

TEST (PitchReading, NewNotesShowSoonAndSilenceAtOnce)
{
    constexpr double rate = 48000.0;
    // The first time from `from` on that the note is shown; meanwhile nothing but "--"
    // and the note before.
    const auto firstShown = [] (const std::vector<std::pair<double, double>>& ticks, double from, const char* note, const char* before)
    {
        for (const auto& [t, hz] : ticks)
            if (t >= from)
            {
                const auto name = ReadoutText::noteNameFor (hz);
                if (name == note)
                    return t - from;
                EXPECT_TRUE (hz == 0.0 || name == before) << note << " after " << before << ": showed " << name << " at " << t;
            }
        return 99.0;
    };

    // Note changes, 600 ms a note, from E1 to C4: named within 250 ms (350 ms below C2)
    // with the long window read every other tick, and no note between two shown while
    // the window straddles them.
    const double line[] = { 55.0, 41.2, 65.41, 98.0, 110.0, 146.83, 196.0, 261.63, 110.0, 73.42 };
    const char* names[] = { "A1", "E1", "C2", "G2", "A2", "D3", "G3", "C4", "A2", "D2" };
    const Signal melody = [&] (long long n)
    {
        const auto i = std::min<long long> (n / 28800, 9);
        Note note;
        note.f0 = line[i];
        note.fundamentalDb = -6.0;
        return instrument (note, rate) (n - i * 28800);
    };
    const auto ticks = shownOverTime (rate, melody, 10 * 0.6);
    for (int i = 1; i < 10; ++i)
    {
        const double delay = firstShown (ticks, 0.6 * i, names[i], names[i - 1]);
        EXPECT_LE (delay, line[i] < 65.0 ? 0.35 : 0.25) << names[i];
    }

    // A note after silence is named within 200 ms, and silence after it reads "--"
    // within two ticks, though the long window still holds the note.
    const Signal toneThenSilence = [] (long long n)
    {
        return n >= 24000 && n < 72000 ? static_cast<float> (0.3 * std::sin (twoPi * 440.0 * static_cast<double> (n) / rate)) : 0.0f;
    };
    const auto burst = shownOverTime (rate, toneThenSilence, 2.0);
    EXPECT_LE (firstShown (burst, 0.5, "A4", ""), 0.2);
    for (const auto& [t, hz] : burst)
    {
        if (t >= 1.5 + 2.0 / AuraView::timerRateHz)
        {
            EXPECT_EQ (hz, 0.0) << t;
        }
    }
}
