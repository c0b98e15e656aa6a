#include "PitchSearch.h"
#include "SpectralTestSignals.h"

#include <gtest/gtest.h>

#include <vector>

using namespace spectral_test;

namespace
{
constexpr double binHz = 48000.0 / 2048.0;

PitchSearch makeSearch (int maxPitches)
{
    PitchSearch search;
    search.prepare (48000.0, 2048);
    search.setMaxPitches (maxPitches);
    return search;
}
} // namespace

TEST (PitchSearch, ThreeTonesGiveThreeFundamentals)
{
    // 220, 277.18 and 329.63 Hz at equal level, nine 1/h partials each, all phases 0.
    // Frame 10 lies in the first stretch (about 0.46 s) before a slow beat in bin 28
    // moves the harmonic product's maximum.
    SpectralEngine engine;
    engine.prepare (48000.0, 11, 512, 28.0, 5);
    const auto x = makeSignal (12000, [] (double t)
    {
        return 0.1 * (harmonicTone (220.0, 9, t) + harmonicTone (277.18, 9, t) + harmonicTone (329.63, 9, t));
    });
    ASSERT_EQ (runFrames (engine, x, [] (int frame) { return frame < 10; }), 10);

    const auto& pitches = engine.getPitches();
    ASSERT_EQ (pitches.size(), 3u);
    EXPECT_NEAR (pitches[0], 326.8434, 1e-4);
    EXPECT_EQ (pitches[1], 9 * binHz); // 210.9375: bin centres, whole multiples of the bin width
    EXPECT_EQ (pitches[2], 12 * binHz); // 281.25
    EXPECT_EQ (engine.getAnalyzer().getPitchHz(), pitches[0]);
}

TEST (PitchSearch, SawtoothGivesOneFundamental)
{
    SpectralEngine engine;
    engine.prepare (48000.0, 11, 512, 28.0, 5);
    const auto x = makeSignal (12000, [] (double t) { return 0.5 * harmonicTone (220.0, 90, t); });
    runFrames (engine, x, [] (int frame) { return frame < 10; });
    ASSERT_EQ (engine.getPitches().size(), 1u);
    EXPECT_NEAR (engine.getPitchHz(), 220.0, binHz);
}

TEST (PitchSearch, HarmonicProductPeakAndRefinement)
{
    auto search = makeSearch (5);
    std::vector<float> m (1025, 0.0f);
    EXPECT_EQ (search.estimateFundamental (m.data()), 0.0); // silence
    search.findPitches (m.data());
    EXPECT_TRUE (search.getPitches().empty());

    // Two candidates with equal products: the lower bin wins, and with equal
    // neighbours the estimate is the plain bin frequency.
    for (const int b : { 10, 20 })
        for (int h = 1; h <= 3; ++h)
            m[static_cast<size_t> (h * b)] = 2.0f;
    m[40] = 2.0f; // 2 x 20 doubles as the lower bin's partner; keep both products 8
    EXPECT_EQ (search.harmonicProduct (m.data(), 10), search.harmonicProduct (m.data(), 20));
    EXPECT_EQ (search.estimateFundamental (m.data()), 10 * binHz);

    // An uneven neighbourhood moves the estimate towards the larger neighbour, by at most half a bin.
    std::vector<float> tilted (1025, 0.0f);
    for (int h = 1; h <= 3; ++h)
    {
        tilted[static_cast<size_t> (h * 50)] = 4.0f;
        tilted[static_cast<size_t> (h * 51)] = 2.0f;
        tilted[static_cast<size_t> (h * 49)] = 1.0f;
    }
    const double estimate = search.estimateFundamental (tilted.data());
    EXPECT_GT (estimate, 50 * binHz);
    EXPECT_LE (estimate, 50.5 * binHz);

    // Energy only above the candidate range (bins 2 .. 340) gives no fundamental.
    std::vector<float> high (1025, 0.0f);
    std::fill (high.begin() + 700, high.end(), 1.0f);
    EXPECT_EQ (search.estimateFundamental (high.data()), 0.0);
}

TEST (PitchSearch, ResidualHandling)
{
    // With one pitch allowed the residual is never touched.
    auto single = makeSearch (1);
    std::vector<float> m (1025, 0.0f);
    for (int h = 1; h <= 5; ++h)
        m[static_cast<size_t> (h * 30)] = 1.0f / h;
    std::fill (single.getResidual().begin(), single.getResidual().end(), 7.0f);
    single.findPitches (m.data());
    EXPECT_EQ (single.getPitches().size(), 1u);
    EXPECT_EQ (single.getResidual()[30], 7.0f);

    // Zeroing: two bins each side of every harmonic, clipped at the ends, and it stops
    // at the first harmonic whose bin reaches numBins.
    auto search = makeSearch (5);
    auto& residual = search.getResidual();
    std::fill (residual.begin(), residual.end(), 1.0f);
    search.removeHarmonics (1 * binHz); // bins 1, 2, ... 24
    for (int k = 0; k <= 26; ++k)
        EXPECT_EQ (residual[static_cast<size_t> (k)], 0.0f) << k;
    EXPECT_EQ (residual[27], 1.0f);

    std::fill (residual.begin(), residual.end(), 1.0f);
    search.removeHarmonics (512.0 * binHz); // h = 1 at bin 512, h = 2 at 1024, h = 3 past the end
    EXPECT_EQ (residual[509], 1.0f);
    for (int k = 510; k <= 514; ++k)
        EXPECT_EQ (residual[static_cast<size_t> (k)], 0.0f) << k;
    EXPECT_EQ (residual[515], 1.0f);
    EXPECT_EQ (residual[1021], 1.0f);
    EXPECT_EQ (residual[1022], 0.0f);
    EXPECT_EQ (residual[1024], 0.0f);

    // The best five-harmonic sum: first bin among equals, 0 when nothing is left.
    std::fill (residual.begin(), residual.end(), 0.0f);
    EXPECT_EQ (search.bestHarmonicSumBin(), 0);
    residual[40] = 1.0f;
    EXPECT_EQ (search.bestHarmonicSumBin(), 8); // 8, 10, 20 and 40 all reach it; 8 first
}

TEST (PitchSearch, LaterEntriesStopBelowAFifthOfTheFirstSeriesSum)
{
    // A first series of five equal partials on bin 20 (sum 5), a second on bin 23, clear
    // of the first's cut-outs; the second is listed only from a fifth of the first's sum.
    struct Case
    {
        float secondLevel;
        std::size_t entries;
    };
    for (const auto c : { Case { 0.15f, 1u }, Case { 0.25f, 2u } })
    {
        auto search = makeSearch (5);
        std::vector<float> m (1025, 0.0f);
        for (int h = 1; h <= 5; ++h)
        {
            m[static_cast<size_t> (h * 20)] = 1.0f;
            m[static_cast<size_t> (h * 23)] = c.secondLevel;
        }
        search.findPitches (m.data());
        ASSERT_EQ (search.getPitches().size(), c.entries) << c.secondLevel;
        EXPECT_EQ (search.getPitches()[0], 20 * binHz);
        EXPECT_EQ (search.getPitches().back(), (c.entries == 2 ? 23 : 20) * binHz);
    }
}

TEST (PitchSearch, TheReadingStandsOnItsOwnPartial)
{
    // A lone 10 kHz sine: the product peaks at a third of it; the reading is the partial
    // itself, and it takes the subharmonic's place as the list's first entry.
    SpectralEngine engine;
    engine.prepare (48000.0, 11, 512, 28.0, 5);
    const auto x = makeSignal (8192, [] (double t) { return 0.5 * std::sin (2.0 * pi * 10000.0 * t); });
    ASSERT_GT (runFrames (engine, x, [] (int frame) { return frame < 5; }), 0);
    ASSERT_FALSE (engine.getPitches().empty());
    EXPECT_EQ (engine.getPitches()[0], engine.getAnalyzer().getPitchHz());
    EXPECT_NEAR (engine.getAnalyzer().getPitchHz(), 10000.0, 0.001 * 10000.0);
    // Bins around the sine are matched to their own fundamental and come alive.
    EXPECT_GT (engine.getBinAliveness()[static_cast<size_t> (std::lround (10000.0 / binHz))], 0.6f);

    // A fundamental 10 dB under its octave: the product slips up an octave, the reading does not.
    SpectralEngine slipped;
    slipped.prepare (48000.0, 11, 512, 28.0, 5);
    const auto y = makeSignal (8192, [] (double t)
    {
        double v = std::pow (10.0, -0.5) * std::sin (2.0 * pi * 196.0 * t);
        for (int h = 2; h <= 8; ++h)
            v += (2.0 / h) * std::sin (2.0 * pi * h * 196.0 * t + h);
        return 0.2 * v;
    });
    ASSERT_GT (runFrames (slipped, y, [] (int frame) { return frame < 5; }), 0);
    EXPECT_NEAR (slipped.getPitches()[0], 2.0 * 196.0, binHz);
    EXPECT_NEAR (slipped.getAnalyzer().getPitchHz(), 196.0, 0.01 * 196.0);
}
