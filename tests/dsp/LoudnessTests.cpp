#include "LoudnessMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#if VESPERLY_HAVE_EBUR128
 #include <ebur128.h>
#endif

namespace
{
    constexpr double twoPi = 6.283185307179586;

    std::vector<float> sine (double frequency, double rate, int numSamples, double amplitude = 1.0)
    {
        std::vector<float> out (static_cast<size_t> (numSamples));
        for (int i = 0; i < numSamples; ++i)
            out[static_cast<size_t> (i)] = static_cast<float> (amplitude * std::sin (twoPi * frequency * i / rate));
        return out;
    }

    // Feeds the same signal to every channel, in host-sized blocks.
    void feed (LoudnessMeter& meter, const std::vector<float>& signal, int numChannels, int blockSize = 512)
    {
        const int total = static_cast<int> (signal.size());
        for (int start = 0; start < total; start += blockSize)
        {
            const float* channels[3] = { signal.data() + start, signal.data() + start, signal.data() + start };
            meter.process (channels, numChannels, std::min (blockSize, total - start));
        }
    }

    double toLufs (double meanSquare) { return 10.0 * std::log10 (meanSquare) - 0.691; }

    // The momentary average of a steady sine ripples at twice its frequency; this
    // gathers the centre (mean power) and the extremes of the reading over a stretch.
    struct Settled
    {
        double centre;
        float lowest, highest;
    };

    Settled settle (double frequency, double rate, int channels, double warmUpSeconds, double watchSeconds)
    {
        LoudnessMeter meter;
        meter.prepare (rate, channels);
        feed (meter, sine (frequency, rate, int (warmUpSeconds * rate)), channels);

        const auto tail = sine (frequency, rate, int (watchSeconds * rate));
        Settled s { 0.0, 1000.0f, -1000.0f };
        double powerSum = 0.0;
        for (size_t i = 0; i < tail.size(); ++i)
        {
            const float* channelPointers[2] = { &tail[i], &tail[i] };
            meter.process (channelPointers, channels, 1);
            powerSum += meter.getMomentaryMeanSquare();
            s.lowest = std::min (s.lowest, meter.momentaryLufs());
            s.highest = std::max (s.highest, meter.momentaryLufs());
        }
        s.centre = toLufs (powerSum / double (tail.size()));
        return s;
    }

    bool sameState (const LoudnessMeter& a, const LoudnessMeter& b)
    {
        if (a.getMomentaryMeanSquare() != b.getMomentaryMeanSquare() || a.getShortTermMeanSquare() != b.getShortTermMeanSquare())
            return false;
        for (int slot = 0; slot < 2; ++slot)
            for (const auto* pair : { &a.getShelf (slot), &a.getHighPass (slot) })
            {
                const auto& other = pair == &a.getShelf (slot) ? b.getShelf (slot) : b.getHighPass (slot);
                if (pair->getIc1eq() != other.getIc1eq() || pair->getIc2eq() != other.getIc2eq())
                    return false;
            }
        return true;
    }

    bool sameDesign (const SvfFilter& a, const SvfFilter& b)
    {
        return a.getSampleRate() == b.getSampleRate() && a.getPrewarp() == b.getPrewarp() && a.getMode() == b.getMode()
            && a.getG() == b.getG() && a.getK() == b.getK() && a.getA1() == b.getA1() && a.getA2() == b.getA2()
            && a.getA3() == b.getA3() && a.getM0() == b.getM0() && a.getM1() == b.getM1() && a.getM2() == b.getM2();
    }
}

TEST (LoudnessDesign, SectionsAndAveragesAt48k)
{
    LoudnessMeter meter;
    meter.prepare (48000.0, 2);

    EXPECT_NEAR (meter.getMomentaryCoefficient(), 5.2082e-05, 1e-9);
    EXPECT_NEAR (meter.getShortTermCoefficient(), 6.9444e-06, 1e-10);

    const double a = 1.2589254117941673;
    for (int slot = 0; slot < 2; ++slot)
    {
        const auto& shelf = meter.getShelf (slot);
        EXPECT_EQ (shelf.getMode(), SvfFilter::Mode::highShelf);
        EXPECT_DOUBLE_EQ (shelf.getPrewarp(), std::tan (1500.0 * M_PI / 48000.0));
        EXPECT_DOUBLE_EQ (shelf.getG(), shelf.getPrewarp() * std::sqrt (a));
        EXPECT_DOUBLE_EQ (shelf.getK(), 1.0 / 0.707);
        EXPECT_DOUBLE_EQ (shelf.getM0(), a * a);
        EXPECT_DOUBLE_EQ (shelf.getM2(), 1.0 - a * a);

        const auto& hp = meter.getHighPass (slot);
        EXPECT_EQ (hp.getMode(), SvfFilter::Mode::highPass);
        EXPECT_DOUBLE_EQ (hp.getG(), std::tan (38.0 * M_PI / 48000.0));
        EXPECT_EQ (hp.getK(), 2.0);
        EXPECT_EQ (hp.getM1(), -2.0);
        EXPECT_EQ (hp.getM2(), -1.0);
    }

    // The shelf's plateau at the Nyquist frequency is A * A, i.e. +4 dB.
    SvfFilter shelf = meter.getShelf (0);
    double y = 0.0;
    for (int i = 0; i < 4000; ++i)
        y = shelf.tick (i % 2 == 0 ? 1.0 : -1.0);
    EXPECT_NEAR (20.0 * std::log10 (std::abs (y)), 4.0, 1e-6);
}

TEST (LoudnessDesign, FallbacksAndClamps)
{
    LoudnessMeter reference;
    reference.prepare (48000.0, 2);

    for (double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN() })
    {
        LoudnessMeter meter;
        meter.prepare (rate, 2);
        EXPECT_EQ (meter.getSampleRate(), 48000.0) << rate;
        EXPECT_EQ (meter.getMomentaryCoefficient(), reference.getMomentaryCoefficient()) << rate;
        EXPECT_EQ (meter.getShortTermCoefficient(), reference.getShortTermCoefficient()) << rate;
        for (int slot = 0; slot < 2; ++slot)
        {
            EXPECT_TRUE (sameDesign (meter.getShelf (slot), reference.getShelf (slot))) << rate;
            EXPECT_TRUE (sameDesign (meter.getHighPass (slot), reference.getHighPass (slot))) << rate;
        }
    }

    struct Case { int requested, expected; };
    for (const auto c : { Case { -3, 1 }, Case { 0, 1 }, Case { 1, 1 }, Case { 2, 2 }, Case { 3, 2 }, Case { 64, 2 } })
    {
        LoudnessMeter meter;
        meter.prepare (44100.0, c.requested);
        EXPECT_EQ (meter.getChannelCount(), c.expected) << c.requested;
        // Both slots are designed whatever the count, so a later wider block is safe.
        EXPECT_EQ (meter.getHighPass (1).getMode(), SvfFilter::Mode::highPass);
    }

    // At very low rates both corners are capped below Nyquist and stay finite.
    for (double rate : { 50.0, 1000.0 })
    {
        LoudnessMeter meter;
        meter.prepare (rate, 1);
        EXPECT_TRUE (std::isfinite (meter.getShelf (0).getPrewarp())) << rate;
        EXPECT_TRUE (std::isfinite (meter.getHighPass (0).getPrewarp())) << rate;
        feed (meter, sine (rate * 0.4, rate, int (rate * 2)), 1);
        EXPECT_TRUE (std::isfinite (meter.getMomentaryMeanSquare())) << rate;
        if (rate >= 1000.0)
            EXPECT_GT (meter.momentaryLufs(), -10.0f) << rate;
    }

    const SvfFilter passThrough;
    SvfFilter copy = passThrough;
    EXPECT_EQ (copy.tick (0.375), 0.375);
    EXPECT_EQ (copy.tick (-2.5), -2.5);
}

TEST (LoudnessReadings, FloorAndConversion)
{
    LoudnessMeter meter;
    EXPECT_EQ (meter.momentaryLufs(), -100.0f);
    EXPECT_EQ (meter.shortTermLufs(), -100.0f);

    meter.prepare (48000.0, 2);
    feed (meter, std::vector<float> (48000 * 2, 0.0f), 2);
    EXPECT_EQ (meter.momentaryLufs(), -100.0f);
    EXPECT_EQ (meter.shortTermLufs(), -100.0f);

    EXPECT_FLOAT_EQ (LoudnessMeter::meanSquareToLufs (1.0), -0.691f);
    EXPECT_FLOAT_EQ (LoudnessMeter::meanSquareToLufs (1e-9), float (10.0 * std::log10 (1e-9 + 1e-12) - 0.691));
    EXPECT_EQ (LoudnessMeter::meanSquareToLufs (1e-11), -100.0f); // -100.3 before the floor
    EXPECT_EQ (LoudnessMeter::meanSquareToLufs (0.0), -100.0f);
    EXPECT_EQ (LoudnessMeter::meanSquareToLufs (std::numeric_limits<double>::quiet_NaN()), -100.0f);
    EXPECT_EQ (LoudnessMeter::meanSquareToLufs (std::numeric_limits<double>::infinity()), -100.0f);
    EXPECT_EQ (LoudnessMeter::meanSquareToLufs (-1.0), -100.0f);
}
