/*
 * Checks AlivenessAnalyzer at two levels. Some tests hand processFrame synthetic magnitudes with
 * an interleaved spectrum that carries only phases, so thresholds, decay and pitch lists can be
 * compared with hand-worked numbers. Others send a sawtooth or noise through SpectralEngine and
 * read the analyzer behind it, where only bounds are asserted. The analyzer must be prepared
 * before its first frame, and its results build up over frames, so several tests run a number of
 * them before asserting. Random input uses fixed seeds, which keeps runs repeatable.
 */
#include "AlivenessAnalyzer.h"
#include "AllocationCounter.h"
#include "SpectralTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace spectral_test;

namespace
{
// Nearest bin of a 2048-point transform: 220 Hz at 48 kHz is 9.39 bins, so bin 9.
size_t binOf (double hz, double rate = 48000.0) { return static_cast<size_t> (std::lround (hz * 2048.0 / rate)); }

// Bins of the given phases, interleaved (re, im): only their direction matters to the phases.
void setPhases (std::vector<float>& spectrum, const std::vector<float>& phase)
{
    // Resizing to the size it already has allocates nothing, which the allocation test relies on.
    spectrum.resize (2 * phase.size());
    for (size_t j = 0; j < phase.size(); ++j)
    {
        spectrum[2 * j] = std::cos (phase[j]);
        spectrum[2 * j + 1] = std::sin (phase[j]);
    }
}

// The range is half open, so 0 to 1025 covers bins 0 to 1024. It must not be empty, because the
// result of max_element is dereferenced.
float maxOf (const std::vector<float>& v, size_t from, size_t to)
{
    return *std::max_element (v.begin() + static_cast<long> (from), v.begin() + static_cast<long> (to));
}
} // namespace

TEST (AlivenessAnalyzer, SettingsPerSampleRate)
{
    // A decay of 0.0 marks a rate whose decay is not checked, only its coherence floor.
    struct Case { double rate; double floor; double decay; };
    const Case cases[] = { { 44100.0, 0.6241, 0.7776 }, { 48000.0, 0.6206, 0.7937 }, { 88200.0, 0.5878, 0.0 },
                           { 96000.0, 0.5878, 0.0 },    { 192000.0, 0.5878, 0.0 },   { 32000.0, 0.6241, 0.0 },
                           { 22050.0, 0.6241, 0.0 } };
    for (const auto& c : cases)
    {
        AlivenessAnalyzer analyzer;
        // The last argument is a half-life in hops, here 32 ms. At 48 kHz a hop lasts 10.67 ms,
        // giving 3 hops and a decay of 0.5^(1/3) = 0.7937; at 44.1 kHz it is 2.76 hops and 0.7776.
        analyzer.prepare (c.rate, 2048, 512, std::max (0.5, 0.032 / (512.0 / c.rate)));
        EXPECT_EQ (analyzer.getCoherenceFloor(), c.floor) << c.rate;
        if (c.decay > 0.0)
        {
            EXPECT_NEAR (analyzer.getDecay(), c.decay, 1e-4) << c.rate;
        }
    }
    // Far from the table's order the order term dominates, and ties keep the earlier row.
    EXPECT_EQ (AlivenessAnalyzer::coherenceFloorFor (1 << 14, 96000.0), 0.5878);
    EXPECT_EQ (AlivenessAnalyzer::coherenceFloorFor (1 << 9, 72000.0), 0.6206);

    AlivenessAnalyzer analyzer;
    analyzer.prepare (48000.0, 2048, 512, 3.0);
    EXPECT_DOUBLE_EQ (analyzer.getDecay(), std::pow (0.5, 1.0 / 3.0));
    EXPECT_EQ (analyzer.getNumBins(), 1025);
}

TEST (AlivenessAnalyzer, ExpectedAdvanceRoundsLikeTheDoubleProduct)
{
    // A quarter turn per hop per bin at 75 % overlap; every second even bin sits at
    // exactly half a turn, and which way round is decided by the double rounding.
    AlivenessAnalyzer analyzer;
    analyzer.prepare (48000.0, 2048, 512, 3.0);
    const float halfTurn = static_cast<float> (pi);
    struct Case { int bin; float advance; };
    // Bin b advances b quarter turns, wrapped to half a turn either way: bin 3 gives three
    // quarters, so -halfTurn / 2, and bin 4 a full turn, so 0. The comparison is exact, so a
    // reordered calculation that flips the sign at half a turn fails here.
    const Case cases[] = { { 0, 0.0f }, { 1, halfTurn / 2 }, { 2, -halfTurn }, { 3, -halfTurn / 2 }, { 4, 0.0f },
                           { 6, -halfTurn }, { 10, -halfTurn }, { 22, halfTurn }, { 26, -halfTurn }, { 30, halfTurn },
                           { 1022, halfTurn }, { 1024, 0.0f } };
    for (const auto& c : cases)
        EXPECT_EQ (analyzer.getExpectedAdvance()[static_cast<size_t> (c.bin)], c.advance) << c.bin;
}

TEST (AlivenessAnalyzer, HarmonicMatchWeight)
{
    const double binWidth = 48000.0 / 2048.0;
    EXPECT_EQ (AlivenessAnalyzer::harmonicMatch (300.0, 100.0, binWidth), 1.0);
    // 250 / 100 = 2.5 lies 0.5 from the nearest harmonic, hence 0.25 in the exponent. The width
    // 0.1171875 is half a bin over the fundamental: 23.4375 / 200.
    EXPECT_NEAR (AlivenessAnalyzer::harmonicMatch (250.0, 100.0, binWidth),
                 std::exp (-0.25 / (2.0 * 0.1171875 * 0.1171875)), 1e-12);
    EXPECT_NEAR (AlivenessAnalyzer::harmonicMatch (250.0, 100.0, binWidth), 1.1e-4, 0.05e-4);
    // A fundamental never reaches below half itself; a narrow width is held at 0.06.
    EXPECT_EQ (AlivenessAnalyzer::harmonicMatch (49.0, 100.0, binWidth), 0.0);
    // Half a bin over 1000 Hz would be only 0.0117, so the 0.06 limit applies; the ratio 2.03 is
    // 0.03 off, squared 0.0009.
    EXPECT_NEAR (AlivenessAnalyzer::harmonicMatch (1000.0 * 2.03, 1000.0, binWidth),
                 std::exp (-0.0009 / (2.0 * 0.06 * 0.06)), 1e-9);
}

TEST (AlivenessAnalyzer, PresenceIndicatorAroundTheThreshold)
{
    // Peak 1000 and median 1 put T at max (1, 6) = 6.
    AlivenessAnalyzer analyzer;
    analyzer.prepare (48000.0, 2048, 512, 3.0);
    std::vector<float> m (1025, 1.0f), phase (1025, 0.0f), spectrum;
    setPhases (spectrum, phase);
    m[900] = 1000.0f;
    m[100] = 6.0f;
    // 3 dB above the threshold gives full presence and 3 dB below gives none, with one half
    // exactly at it.
    m[101] = static_cast<float> (6.0 * std::pow (10.0, 3.0 / 20.0));
    m[102] = static_cast<float> (6.0 * std::pow (10.0, -3.0 / 20.0));
    analyzer.processFrame (m.data(), spectrum.data());
    EXPECT_EQ (analyzer.getThreshold(), 6.0);
    EXPECT_NEAR (analyzer.getPresenceAccum()[100], 0.5, 1e-9);
    EXPECT_NEAR (analyzer.getPresenceAccum()[101], 1.0, 1e-9);
    EXPECT_NEAR (analyzer.getPresenceAccum()[102], 0.0, 1e-9);

    // Settled, then three frames 3 dB or more below T halve the presence.
    for (int i = 0; i < 60; ++i)
        analyzer.processFrame (m.data(), spectrum.data());
    // The sum is divided by its norm because it grows with the frames. The 60 frames are twenty
    // half-lives, so what remains of the start weighs about a millionth.
    const double settled = analyzer.getPresenceAccum()[101] / analyzer.getPresenceNorm();
    EXPECT_NEAR (settled, 1.0, 1e-6);
    // 1.0 is some 15 dB under the threshold, so this bin adds nothing more. Three frames at a
    // half-life of 3 then leave 0.7937^3 = 0.5. The median stays 1, so the threshold does not
    // move.
    m[101] = 1.0f;
    for (int i = 0; i < 3; ++i)
        analyzer.processFrame (m.data(), spectrum.data());
    EXPECT_NEAR (analyzer.getPresenceAccum()[101] / analyzer.getPresenceNorm(), 0.5, 2e-3);
}

TEST (AlivenessAnalyzer, SilenceAndSpectraWithoutAFundamental)
{
    AlivenessAnalyzer analyzer;
    analyzer.prepare (48000.0, 2048, 512, 3.0);
    analyzer.setMaxPitches (5);
    std::vector<float> m (1025, 0.0f), phase (1025, 0.0f), spectrum;
    setPhases (spectrum, phase);
    for (int i = 0; i < 3; ++i)
        analyzer.processFrame (m.data(), spectrum.data());
    EXPECT_EQ (analyzer.getPitchHz(), 0.0);
    EXPECT_TRUE (analyzer.getPitches().empty());
    EXPECT_EQ (maxOf (analyzer.getAliveness(), 0, 1025), 0.0f);

    // Loud, steady, but only above the candidate range: no fundamental, so nothing alive.
    std::fill (m.begin() + 1000, m.end(), 500.0f);
    // Repeated frames give presence time to build, so the zeros below come from the missing
    // fundamental and not from a lack of history.
    for (int i = 0; i < 10; ++i)
        analyzer.processFrame (m.data(), spectrum.data());
    EXPECT_TRUE (analyzer.getPitches().empty());
    EXPECT_EQ (maxOf (analyzer.getHarmonicWeight(), 0, 1025), 0.0f);
    EXPECT_EQ (maxOf (analyzer.getAliveness(), 0, 1025), 0.0f);
}

TEST (AlivenessAnalyzer, SawtoothHarmonicsAreAliveAndTheGapsAreNot)
{
    SpectralEngine engine;
    engine.prepare (48000.0, 11, 512, 28.0, 5);
    // 1/h partials up to 20 kHz: a band-limited sawtooth.
    const auto x = makeSignal (48000, [] (double t) { return 0.5 * harmonicTone (220.0, 90, t); });
    runFrames (engine, x, [] (int frame) { return frame < 12; });

    const auto& analyzer = engine.getAnalyzer();
    const auto& alive = engine.getBinAliveness();
    // The interpolated estimate lands a few Hz low (about 217 Hz), so the match
    // weakens a little with each harmonic.
    EXPECT_NEAR (engine.getPitchHz(), 220.0, 48000.0 / 2048.0);
    EXPECT_EQ (alive[0], 0.0f);
    for (int h = 1; h <= 3; ++h)
    {
        // The harmonics fall in bins 9, 19 and 28, while the points halfway between them fall well
        // clear, the first at 330 Hz in bin 14.
        const size_t bin = binOf (h * 220.0);
        EXPECT_GT (analyzer.getHarmonicWeight()[bin], 0.75f) << h;
        EXPECT_GT (alive[bin], 0.5f) << h;
        EXPECT_LT (alive[binOf ((h + 0.5) * 220.0)], 0.05f) << h;
    }
}

TEST (AlivenessAnalyzer, NoiseStaysDeadAndTheFirstFrameIsStable)
{
    SpectralEngine engine;
    engine.prepare (48000.0, 11, 512, 28.0, 5);
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> uniform (-0.5, 0.5);
    const auto x = makeSignal (40000, [&] (double) { return uniform (rng); });

    float worst = 0.0f;
    runFrames (engine, x, [&] (int frame)
    {
        const auto& analyzer = engine.getAnalyzer();
        // The frame test sits in the loop condition, so the loop body runs at frame 1 only,
        // sampling every seventh bin for a noisiness of exactly 0.
        for (int bin = 0; frame == 1 && bin < 1025; bin += 7)
            EXPECT_EQ (analyzer.noisinessOf (bin), 0.0) << bin;
        if (frame == 5)
        {
            EXPECT_GT (analyzer.noisinessOf (300), 0.0);
        }
        // Frames before the tenth are left out of the maximum, so the bound applies once some
        // history has built up.
        if (frame >= 10)
            worst = std::max (worst, maxOf (engine.getBinAliveness(), 0, 1025));
        return frame < 60;
    });
    EXPECT_LT (worst, 0.15f);
}

TEST (AlivenessAnalyzer, ProcessFrameAllocatesNothing)
{
    AlivenessAnalyzer analyzer;
    analyzer.prepare (48000.0, 2048, 512, 3.0);
    // With more than one pitch allowed, the search for further pitches is counted too.
    analyzer.setMaxPitches (5);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
    // The buffers get their full size before the counter exists, so setPhases inside the counted
    // loop has nothing to grow.
    std::vector<float> m (1025), phase (1025), spectrum (2 * 1025);

    AllocationCounter counter;
    for (int frame = 0; frame < 20; ++frame)
    {
        for (size_t j = 0; j < m.size(); ++j)
        {
            // Every ninth bin can be up to 100 times louder, which gives the noise peaks at
            // multiples of bin 9.
            m[j] = uniform (rng) * (j % 9 == 0 ? 100.0f : 1.0f);
            phase[j] = static_cast<float> ((uniform (rng) - 0.5) * 2.0 * pi);
        }
        setPhases (spectrum, phase);
        analyzer.processFrame (m.data(), spectrum.data());
    }
    EXPECT_EQ (counter.count(), 0u);
}
