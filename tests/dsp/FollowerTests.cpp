/*
 * Runs a peak and an RMS follower through prepare, repeated update calls and levelDb, and compares
 * the readings with figures worked out from their coefficients. The peak follower is fed
 * magnitudes as doubles, the RMS follower signed floats. Each test prepares its own followers,
 * since the level carries over from one update to the next.
 */
#include "PeakFollower.h"
#include "RmsFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (Followers, CoefficientsForCommonRates)
{
    struct Case { double rate, attack, release, smoothing; };
    // The figures match exp (-1 / (T * rate)) with T of 0.1 ms, 0.32 s and 0.3 s; at 48 kHz the
    // attack is exp (-1 / 4.8) = 0.811936.
    const Case cases[] = { { 44100.0, 0.797114, 0.999929141, 0.999924417 },
                           { 48000.0, 0.811936, 0.999934898, 0.999930558 },
                           { 0.0, 0.797114, 0.999929141, 0.999924417 },     // falls back to 44.1 kHz
                           { -1.0, 0.797114, 0.999929141, 0.999924417 },
                           { std::numeric_limits<double>::quiet_NaN(), 0.797114, 0.999929141, 0.999924417 } };

    for (const auto& c : cases)
    {
        PeakFollower peak;
        RmsFollower rms;
        peak.prepare (c.rate);
        rms.prepare (c.rate);
        EXPECT_NEAR (peak.getAttackCoefficient(), c.attack, 1e-6) << c.rate;
        EXPECT_NEAR (peak.getReleaseCoefficient(), c.release, 1e-9) << c.rate;
        EXPECT_NEAR (rms.getSmoothingCoefficient(), c.smoothing, 1e-9) << c.rate;
        // A NaN rate fails this comparison too, so it cannot pass by being stored as given.
        EXPECT_GT (peak.getSampleRate(), 0.0);
    }
}

TEST (Followers, SilenceReadsFloor)
{
    PeakFollower peak;
    RmsFollower rms;
    peak.prepare (48000.0);
    rms.prepare (48000.0);
    for (int i = 0; i < 1000; ++i)
    {
        peak.update (0.0);
        rms.update (0.0f);
    }
    EXPECT_EQ (peak.levelDb(), -100.0f);
    EXPECT_EQ (rms.levelDb(), -100.0f);
}

TEST (Followers, ConstantHalfScaleAfterSilence)
{
    const double rate = 48000.0;
    PeakFollower peak;
    RmsFollower rms;
    peak.prepare (rate);
    rms.prepare (rate);

    // 0.811936 to the power 48 is about 4.5e-5, so the attack has practically finished.
    for (int i = 0; i < 48; ++i) // 1 ms
        peak.update (0.5);
    EXPECT_NEAR (peak.levelDb(), -6.0206, 0.01);

    // 0.999930558 to the power 91200 is about 0.0018. That much power is still missing, roughly
    // 0.008 dB, so a noticeably shorter run would miss the tolerance.
    for (int i = 0; i < int (1.9 * rate); ++i)
        rms.update (0.5f);
    EXPECT_NEAR (rms.levelDb(), -6.0206, 0.01);
}

TEST (Followers, FallRatesAfterInputStops)
{
    const double rate = 48000.0;
    PeakFollower peak;
    RmsFollower rms;
    peak.prepare (rate);
    rms.prepare (rate);
    for (int i = 0; i < int (rate * 3); ++i)
    {
        peak.update (1.0);
        rms.update (1.0f);
    }
    const float peakStart = peak.levelDb(), rmsStart = rms.levelDb();
    for (int i = 0; i < int (rate); ++i)
    {
        peak.update (0.0);
        rms.update (0.0f);
    }
    // Over 48000 silent samples the peak's amplitude falls to 0.0439, which is 27.14 dB. The RMS
    // follower smooths power, which falls to 0.0357, and ten times the logarithm gives 14.48 dB.
    EXPECT_NEAR (peakStart - peak.levelDb(), 27.14, 0.05);
    EXPECT_NEAR (rmsStart - rms.levelDb(), 14.48, 0.05);
}

TEST (Followers, FullScaleSineAndOverload)
{
    const double rate = 48000.0;
    PeakFollower peak;
    RmsFollower rms;
    peak.prepare (rate);
    rms.prepare (rate);
    float lowest = 0.0f, highest = -200.0f;
    for (int i = 0; i < int (rate * 4); ++i)
    {
        const float x = static_cast<float> (std::sin (2.0 * M_PI * 997.0 * i / rate));
        peak.update (std::abs (static_cast<double> (x)));
        rms.update (x);
        // The first three seconds are skipped so that the rise from silence does not count as the
        // lowest reading.
        if (i > int (rate * 3))
        {
            lowest = std::min (lowest, peak.levelDb());
            highest = std::max (highest, peak.levelDb());
        }
    }
    EXPECT_NEAR (rms.levelDb(), -3.01, 0.01);
    // Crests of the rectified sine come about 24 samples apart, and the release loses about 0.014
    // dB between them, so the reading sags slightly.
    EXPECT_GT (lowest, -0.04f);
    EXPECT_LT (highest, 0.0f);

    PeakFollower loud;
    loud.prepare (rate);
    for (int i = 0; i < 1000; ++i)
        loud.update (1.5);
    // 20 * log10 (1.5) is 3.52: readings above full scale are not clipped at 0 dB.
    EXPECT_NEAR (loud.levelDb(), 3.52, 0.01);
}

TEST (Followers, NonFiniteLevelPublishesFloor)
{
    EXPECT_EQ (amplitudeToMeterDb (std::numeric_limits<double>::quiet_NaN()), -100.0f);
    // Infinity reads as the floor, not as a huge level; 1e-9 would be -180 dB and is held at the
    // floor as well.
    EXPECT_EQ (amplitudeToMeterDb (std::numeric_limits<double>::infinity()), -100.0f);
    EXPECT_EQ (amplitudeToMeterDb (1e-9), -100.0f);
    EXPECT_EQ (amplitudeToMeterDb (0.0), -100.0f);
    EXPECT_FLOAT_EQ (amplitudeToMeterDb (10.0), 20.0f);
}
