/*
 * Drives a SpectralEngine through its public calls and checks sample accounting, bin levels,
 * re-preparing, extreme sizes and heap use. The cycle is prepare, then pushSamples to queue audio,
 * then analyse, which returns true once a whole frame was pending and updates what the getters
 * read. A prepare takes effect for the reader at the next analyse, so the getters are read after
 * that call. Most expected numbers follow from a 2048-point frame moving on by a hop of 512.
 */
#include "AllocationCounter.h"
#include "SpectralTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace spectral_test;

namespace
{
// Compares exactly, with no tolerance. An empty vector passes as well, so the number of bins has
// to be checked separately.
bool allEqual (const std::vector<float>& v, float value)
{
    return std::all_of (v.begin(), v.end(), [value] (float x) { return x == value; });
}

// Order 11 gives 2^11 = 2048 points and 1025 bins; the hop is 512, levels fall at 28 dB per second
// and up to 5 pitches are kept.
void prepareDefault (SpectralEngine& engine, double rate = 48000.0)
{
    engine.prepare (rate, 11, 512, 28.0, 5);
}
} // namespace

TEST (SpectralEngine, NothingBeforePrepare)
{
    SpectralEngine engine;
    EXPECT_FALSE (engine.analyse());
    EXPECT_EQ (engine.getFftSize(), 0);
    EXPECT_EQ (engine.getNumBins(), 0);
    EXPECT_TRUE (engine.getBinMagnitudeDb().empty());
}

TEST (SpectralEngine, RingAndPendingCounts)
{
    struct Step { int push; bool analysed; int pendingAfter; };
    struct Case { const char* name; std::vector<Step> steps; };
    // A frame needs 2048 pending samples but uses up only 512, so a pass that ends on exactly 2048
    // leaves 1536. The 3000 case shows the surplus being dropped: working through all of it would
    // take two frames and leave 3000 - 1024 = 1976.
    const Case cases[] = {
        { "one short of a frame, then one more", { { 2047, false, 2047 }, { 1, true, 1536 } } },
        { "10000 at once keeps only the newest 2048", { { 10000, true, 1536 } } },
        { "a hop more frees exactly one more frame", { { 2048, true, 1536 }, { 511, false, 2047 }, { 1, true, 1536 } } },
        { "nothing new", { { 3000, true, 1536 }, { 0, false, 1536 } } },
        { "a reader far behind skips to the newest pass", { { 2048, true, 1536 }, { 6144, true, 1536 } } },
    };

    for (const auto& c : cases)
    {
        SpectralEngine engine;
        prepareDefault (engine);
        const auto x = makeSignal (12000, [] (double t) { return 0.5 * std::sin (2.0 * pi * 1000.0 * t); });
        size_t pos = 0;
        for (const auto& step : c.steps)
        {
            engine.pushSamples (x.data() + pos, step.push);
            pos += static_cast<size_t> (step.push);
            EXPECT_EQ (engine.analyse(), step.analysed) << c.name;
            EXPECT_EQ (engine.getPendingCount(), step.pendingAfter) << c.name;
            // Levels sit at the floor only until the first full frame. A later pass without a
            // frame, such as the one after 3000 samples, comes after levels were already set, so
            // it is left out here.
            if (! step.analysed && pos < 2048)
            {
                EXPECT_TRUE (allEqual (engine.getBinMagnitudeDb(), -100.0f)) << c.name;
            }
        }
    }
}

TEST (SpectralEngine, BinCentreSineReadsZeroDbAndFallsAtTheSetRate)
{
    // lag: silence pushed before the tone, all unread, so the reader is that far behind
    // the tone's start: it must take the newest samples, not the oldest.
    struct Case { double rate; double tone; int bin; float fallPerFrame; int lag; };
    // Each tone lies on a bin centre: 128 * 48000 / 2048 = 3000 Hz. The fall per frame is hop * 28
    // / rate, so 512 * 28 / 48000 = 0.29867 dB, and 0.32508 dB at 44100 Hz.
    const Case cases[] = { { 48000.0, 3000.0, 128, 0.29867f, 0 },
                           { 44100.0, 44100.0 * 100 / 2048, 100, 0.32508f, 0 },
                           { 48000.0, 3000.0, 128, 0.29867f, 2049 },
                           { 48000.0, 3000.0, 128, 0.29867f, 6000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.lag << " behind");
        SpectralEngine engine;
        prepareDefault (engine, c.rate);
        // The first 2048 samples make the opening frame; the second half is kept for the return of
        // the tone after the silence.
        auto x = makeSignal (4096, [&] (double t) { return std::sin (2.0 * pi * c.tone * t); }, c.rate);
        const std::vector<float> before (static_cast<size_t> (c.lag), 0.0f);
        engine.pushSamples (before.data(), c.lag);
        engine.pushSamples (x.data(), 2048);
        ASSERT_TRUE (engine.analyse());
        const auto& db = engine.getBinMagnitudeDb();
        EXPECT_NEAR (db[static_cast<size_t> (c.bin)], 0.0f, 1e-3f) << c.rate;
        EXPECT_LT (db[static_cast<size_t> (c.bin + 5)], -60.0f) << c.rate;

        // Silence: the bin falls by the same step every frame down to the floor.
        const std::vector<float> silence (512, 0.0f);
        float previous = db[static_cast<size_t> (c.bin)];
        int frames = 0;
        // A full fall takes about 100 / 0.29867 = 335 frames, or 308 at 44100 Hz; the cap of 400
        // ends the loop if the level never reaches the floor.
        while (previous > -100.0f && frames < 400)
        {
            engine.pushSamples (silence.data(), 512);
            ASSERT_TRUE (engine.analyse());
            const float now = engine.getBinMagnitudeDb()[static_cast<size_t> (c.bin)];
            // The last step is cut short by the floor, so it is not held to the full fall.
            if (now > -100.0f)
            {
                ASSERT_NEAR (previous - now, c.fallPerFrame, 2e-5f) << c.rate << " frame " << frames;
            }
            previous = now;
            ++frames;
        }
        EXPECT_EQ (previous, -100.0f);
        EXPECT_NEAR (frames, 100.0 / c.fallPerFrame, 1.0);

        // A louder frame lifts the level at once.
        engine.pushSamples (x.data() + 2048, 2048);
        // A whole frame's worth was pushed, so the newest 2048 samples hold no silence that would
        // lower the level.
        ASSERT_TRUE (engine.analyse());
        EXPECT_NEAR (engine.getBinMagnitudeDb()[static_cast<size_t> (c.bin)], 0.0f, 1e-2f);
    }
}

TEST (SpectralEngine, PrepareSanitisesAndStartsOver)
{
    SpectralEngine engine;
    prepareDefault (engine);
    const auto x = makeSignal (6000, [] (double t) { return harmonicTone (220.0, 9, t) * 0.2; });
    engine.pushSamples (x.data(), 6000);
    ASSERT_TRUE (engine.analyse());
    ASSERT_GT (engine.getPitchHz(), 0.0);

    engine.prepare (0.0, 11, 0, 28.0, 0); // rate 0 -> 44100, hop 0 -> 512, pitches 0 -> 1
    // Returns false for want of samples, but the call is still needed: it takes over the new
    // prepare, and the getters below then show the new, cleared state.
    EXPECT_FALSE (engine.analyse());
    EXPECT_EQ (engine.getSampleRate(), 44100.0);
    EXPECT_EQ (engine.getHopSize(), 512);
    EXPECT_EQ (engine.getNumBins(), 1025);
    EXPECT_EQ (engine.getPendingCount(), 0);
    EXPECT_EQ (engine.getPitchHz(), 0.0);
    EXPECT_TRUE (allEqual (engine.getBinMagnitudeDb(), -100.0f));
    EXPECT_TRUE (allEqual (engine.getBinAliveness(), 0.0f));
    EXPECT_EQ (engine.getAnalyzer().getMaxPitches(), 1);
    EXPECT_NEAR (engine.getAnalyzer().getDecay(), 0.7776, 1e-4);

    // Counters restart from zero: a frame needs a full N again.
    engine.pushSamples (x.data(), 2047);
    EXPECT_FALSE (engine.analyse());
    engine.pushSamples (x.data(), 1);
    EXPECT_TRUE (engine.analyse());
}

TEST (SpectralEngine, OddGeometries)
{
    // One point: a single bin, every sample a frame.
    SpectralEngine tiny;
    // The order is held at 0, giving 2^0 = 1 point, and the hop is held to that one point.
    tiny.prepare (48000.0, -3, 512, 28.0, 5);
    const std::vector<float> ones (10, 0.5f);
    tiny.pushSamples (ones.data(), 10);
    EXPECT_TRUE (tiny.analyse());
    EXPECT_EQ (tiny.getFftSize(), 1);
    EXPECT_EQ (tiny.getHopSize(), 1);
    ASSERT_EQ (tiny.getBinMagnitudeDb().size(), 1u);
    EXPECT_EQ (tiny.getPendingCount(), 0);

    // A hop longer than the frame is held to the frame: frames stop overlapping
    // and never consume more than is pending.
    SpectralEngine wide;
    wide.prepare (48000.0, 6, 1000, 28.0, 5);
    std::vector<float> x (5000, 0.1f);
    wide.pushSamples (x.data(), 1000);
    EXPECT_TRUE (wide.analyse());
    EXPECT_EQ (wide.getHopSize(), 64);
    EXPECT_EQ (wide.getPendingCount(), 0); // 256 kept, 4 frames of 64
    wide.pushSamples (x.data(), 100);
    EXPECT_TRUE (wide.analyse());
    // One frame of 64 is taken from the 100 pending; the remaining 36 are too few for another.
    EXPECT_EQ (wide.getPendingCount(), 36);
}

TEST (SpectralEngine, AnalyseAndPushAllocateNothingAfterPrepare)
{
    SpectralEngine engine;
    prepareDefault (engine);
    const auto x = makeSignal (48000, [] (double t) { return 0.3 * harmonicTone (196.0, 12, t) + 0.01 * std::sin (9000.0 * t); });

    AllocationCounter counter;
    // Counts the analyse calls that ran, not single frames. Each push of 700 exceeds a hop, so
    // every pass should have a frame ready.
    int frames = 0;
    engine.pushSamples (x.data(), 2048);
    frames += engine.analyse() ? 1 : 0;
    for (size_t pos = 2048; pos + 700 <= x.size(); pos += 700)
    {
        engine.pushSamples (x.data() + pos, 700);
        frames += engine.analyse() ? 1 : 0;
    }
    EXPECT_GT (frames, 50);
    // Makes sure pitches were found, so the allocation count covers that work too.
    EXPECT_GT (engine.getPitches().size(), 0u);
    EXPECT_EQ (counter.count(), 0u);

    // The analyse that takes over a new prepare of the same size swaps buffers, never
    // allocates.
    prepareDefault (engine, 44100.0);
    // Starts after the second prepare, leaving that call's own allocations out and counting only
    // the push and the takeover.
    AllocationCounter again;
    engine.pushSamples (x.data(), 4096);
    EXPECT_TRUE (engine.analyse());
    EXPECT_EQ (again.count(), 0u);
}
