// The engine's threads as the standalone app runs them: the audio device thread
// pushes blocks of any size and now and then re-prepares the engine (prepareToPlay
// on the same thread), while the message thread analyses and reads the results.
// Meaningful under ThreadSanitizer; elsewhere it checks that what is read stays sane.
#include "SpectralTestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

using namespace spectral_test;

TEST (SpectralEngineConcurrency, PushAnalyseAndPrepareOnDifferentThreads)
{
    SpectralEngine engine;
    engine.prepare (48000.0, 11, 512, 28.0, 5);

    const auto x = makeSignal (1 << 16, [] (double t) { return 0.4 * harmonicTone (261.63, 8, t); });
    std::atomic<bool> done { false };
    std::atomic<int> prepares { 0 };
    std::atomic<int> analysed { 0 };

    std::thread audio ([&]
    {
        std::mt19937 rng (11);
        std::uniform_int_distribution<int> blockSize (1, 1500);
        size_t pos = 0;
        // Goes on pushing (without preparing) until the reader has analysed a few
        // times, so a thread scheduled late on a busy machine still takes part.
        for (int block = 0; block < 6000 || (analysed.load() < 20 && block < 2000000); ++block)
        {
            if (block % 1000 == 999 && block < 6000)
            {
                // Alternate sizes and rates so buffers are rebuilt as well as refilled.
                const int round = prepares.fetch_add (1);
                engine.prepare (round % 2 == 0 ? 44100.0 : 48000.0, round % 3 == 0 ? 10 : 11, 512, 28.0, 5);
            }
            const int count = blockSize (rng);
            if (pos + static_cast<size_t> (count) > x.size())
                pos = 0;
            engine.pushSamples (x.data() + pos, count);
            pos += static_cast<size_t> (count);
            if (block % 8 == 0)
                std::this_thread::yield();
        }
        done.store (true);
    });

    bool sane = true;
    while (! done.load())
    {
        if (engine.analyse())
            analysed.fetch_add (1);
        const auto& db = engine.getBinMagnitudeDb();
        const auto& alive = engine.getBinAliveness();
        const int bins = engine.getNumBins();
        // Until the first analyse has taken over a prepare, the engine reads as not
        // prepared yet: no bins at all.
        const int fftSize = engine.getFftSize();
        const bool geometry = db.size() == static_cast<size_t> (bins) && alive.size() == static_cast<size_t> (bins)
                              && bins == (fftSize == 0 ? 0 : fftSize / 2 + 1);
        EXPECT_TRUE (geometry) << db.size() << " " << alive.size() << " " << bins << " " << engine.getFftSize();
        sane = sane && geometry;
        for (size_t b = 0; b < db.size(); ++b)
        {
            const bool inRange = db[b] >= -100.0f && db[b] < 20.0f && alive[b] >= 0.0f && alive[b] <= 1.0f;
            if (! inRange)
                ADD_FAILURE() << "bin " << b << ": " << db[b] << " dB, aliveness " << alive[b];
            sane = sane && inRange;
        }
        EXPECT_TRUE (std::isfinite (engine.getPitchHz())) << engine.getPitchHz();
        sane = sane && std::isfinite (engine.getPitchHz());
    }
    audio.join();

    EXPECT_TRUE (sane);
    EXPECT_GT (analysed.load(), 0);
    EXPECT_EQ (prepares.load(), 6);
}
