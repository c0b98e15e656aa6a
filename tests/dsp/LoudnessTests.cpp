/*
 * Feeds computed tones to LoudnessMeter and checks its filter design, settled readings, timing and
 * carried state. prepare fixes the rate and channel count; process then sends each channel through
 * a shelf and a high-pass, adds the squared outputs and smooths the sum in a momentary and a
 * short-term average, from which the LUFS readings are taken. Filter memories and averages persist
 * between process calls, so a test that needs a fresh start prepares or resets first. Exact
 * equality is used where two routes must do the same arithmetic, and tolerances where a figure
 * comes from theory or from another library.
 */
#include "LoudnessMeter.h"
#include "SimdLevels.h"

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
        // The phase comes from the index and is not accumulated, so long tones do not drift. Each
        // call starts again at phase 0.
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
            // All channels point at the same samples. Three pointers are filled whatever the
            // count, so numChannels must not exceed 3.
            const float* channels[3] = { signal.data() + start, signal.data() + start, signal.data() + start };
            meter.process (channels, numChannels, std::min (blockSize, total - start));
        }
    }

    // The plain conversion, without the meter's floor or its small added term, so it needs a
    // positive mean: 1.0 gives -0.691.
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

        // The tail starts at phase 0 again. It joins the warm-up without a jump as long as the
        // warm-up holds whole cycles, as 5 s of 20 Hz does with 100.
        const auto tail = sine (frequency, rate, int (watchSeconds * rate));
        // The extremes start outside the range of readings, so the first reading replaces both.
        Settled s { 0.0, 1000.0f, -1000.0f };
        double powerSum = 0.0;
        for (size_t i = 0; i < tail.size(); ++i)
        {
            // Only two pointers here, so channels must be 1 or 2.
            const float* channelPointers[2] = { &tail[i], &tail[i] };
            // One sample per call, because a longer block would show only the reading at its end
            // and could hide the ripple's extremes.
            meter.process (channelPointers, channels, 1);
            powerSum += meter.getMomentaryMeanSquare();
            s.lowest = std::min (s.lowest, meter.momentaryLufs());
            s.highest = std::max (s.highest, meter.momentaryLufs());
        }
        // The average is taken in power and converted once; averaging the decibel values would
        // come out lower whenever the reading ripples.
        s.centre = toLufs (powerSum / double (tail.size()));
        return s;
    }

    bool sameMemories (const SvfFilter& a, const SvfFilter& b)
    {
        return a.getIc1eq() == b.getIc1eq() && a.getIc2eq() == b.getIc2eq();
    }

    bool sameState (const LoudnessMeter& a, const LoudnessMeter& b)
    {
        // Both filter slots are compared whatever the channel count, so the memories of an unused
        // slot must agree too.
        bool same = a.getMomentaryMeanSquare() == b.getMomentaryMeanSquare()
                 && a.getShortTermMeanSquare() == b.getShortTermMeanSquare();
        for (int slot = 0; slot < 2; ++slot)
            same = same && sameMemories (a.getShelf (slot), b.getShelf (slot))
                        && sameMemories (a.getHighPass (slot), b.getHighPass (slot));
        return same;
    }

    // Compares the rate, mode and coefficients but not the memories, so a filter that has run can
    // still match a fresh one.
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

    // The values match 1 - exp (-1 / (T * rate)) with T of 0.4 s and 3 s: 0.4 s is 19200 samples,
    // and 1 / 19200 is about 5.208e-5.
    EXPECT_NEAR (meter.getMomentaryCoefficient(), 5.2082e-05, 1e-9);
    EXPECT_NEAR (meter.getShortTermCoefficient(), 6.9444e-06, 1e-10);

    // This is 10 to the power 4 / 40. Its square, 1.5849, is an amplitude gain of 4 dB.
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
        // k is 1 / Q, so 2 means a Q of 0.5. The two mix weights below are -k and -1, which
        // together with the direct input leave the high-pass output.
        EXPECT_EQ (hp.getK(), 2.0);
        EXPECT_EQ (hp.getM1(), -2.0);
        EXPECT_EQ (hp.getM2(), -1.0);
    }

    // The shelf's plateau at the Nyquist frequency is A * A, i.e. +4 dB.
    SvfFilter shelf = meter.getShelf (0);
    // Input of 1, -1, 1, ... is a Nyquist tone of amplitude 1, so once the start-up has died away
    // the size of y is the gain itself.
    double y = 0.0;
    for (int i = 0; i < 4000; ++i)
        y = shelf.tick (i % 2 == 0 ? 1.0 : -1.0);
    EXPECT_NEAR (20.0 * std::log10 (std::abs (y)), 4.0, 1e-6);
}

TEST (LoudnessDesign, FallbacksAndClamps)
{
    LoudnessMeter reference;
    reference.prepare (48000.0, 2);

    // NaN needs its own case because it fails every ordered comparison: a check for rate <= 0
    // alone would let it through.
    for (double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN() })
    {
        LoudnessMeter meter;
        meter.prepare (rate, 2);
        EXPECT_EQ (meter.getSampleRate(), 48000.0) << rate;
        EXPECT_EQ (meter.getMomentaryCoefficient(), reference.getMomentaryCoefficient()) << rate;
        EXPECT_EQ (meter.getShortTermCoefficient(), reference.getShortTermCoefficient()) << rate;
        for (int slot = 0; slot < 2; ++slot)
        {
            // Equality is exact, since a fallback has to lead to the very same design as asking
            // for 48 kHz.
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
        // tan (pi * f / rate) has its pole at f = rate / 2. Without the cap, 1500 Hz would lie
        // beyond it at both rates, and 38 Hz would at 50 Hz, where Nyquist is 25 Hz.
        EXPECT_TRUE (std::isfinite (meter.getShelf (0).getPrewarp())) << rate;
        EXPECT_TRUE (std::isfinite (meter.getHighPass (0).getPrewarp())) << rate;
        feed (meter, sine (rate * 0.4, rate, int (rate * 2)), 1);
        EXPECT_TRUE (std::isfinite (meter.getMomentaryMeanSquare())) << rate;
        // At 1 kHz the tone is 400 Hz and must give a plausible level, so a filter that merely
        // outputs zeros would fail. At 50 Hz only a finite result is asked for.
        if (rate >= 1000.0)
        {
            EXPECT_GT (meter.momentaryLufs(), -10.0f) << rate;
        }
    }

    // A filter that was never designed must return its input exactly, from the first sample on.
    const SvfFilter passThrough;
    SvfFilter copy = passThrough;
    EXPECT_EQ (copy.tick (0.375), 0.375);
    EXPECT_EQ (copy.tick (-2.5), -2.5);
}

TEST (LoudnessReadings, FloorAndConversion)
{
    LoudnessMeter meter;
    // Readings are valid before prepare and show the floor.
    EXPECT_EQ (meter.momentaryLufs(), -100.0f);
    EXPECT_EQ (meter.shortTermLufs(), -100.0f);

    meter.prepare (48000.0, 2);
    feed (meter, std::vector<float> (48000 * 2, 0.0f), 2);
    EXPECT_EQ (meter.momentaryLufs(), -100.0f);
    EXPECT_EQ (meter.shortTermLufs(), -100.0f);

    EXPECT_FLOAT_EQ (LoudnessMeter::meanSquareToLufs (1.0), -0.691f);
    // The conversion adds 1e-12 before the logarithm. At 1e-9 that shifts the result by about
    // 0.004 dB, which this comparison can resolve.
    EXPECT_FLOAT_EQ (LoudnessMeter::meanSquareToLufs (1e-9), float (10.0 * std::log10 (1e-9 + 1e-12) - 0.691));
    // 10 * log10 (1.1e-11) - 0.691 is about -110.3, so the floor decides the result.
    EXPECT_EQ (LoudnessMeter::meanSquareToLufs (1e-11), -100.0f); // -100.3 before the floor
    EXPECT_EQ (LoudnessMeter::meanSquareToLufs (0.0), -100.0f);
    EXPECT_EQ (LoudnessMeter::meanSquareToLufs (std::numeric_limits<double>::quiet_NaN()), -100.0f);
    EXPECT_EQ (LoudnessMeter::meanSquareToLufs (std::numeric_limits<double>::infinity()), -100.0f);
    // A negative mean has no logarithm and must give the floor, not NaN.
    EXPECT_EQ (LoudnessMeter::meanSquareToLufs (-1.0), -100.0f);
}

TEST (LoudnessSettled, SteadySines)
{
    // centre: mean power of the settled momentary reading; ripple: how far single
    // readings stray from it (the average ripples at twice the tone's frequency).
    struct Case { double frequency, rate; int channels; double centre, ripple; };
    // A full-scale sine has a mean square of 0.5, which is -3.01 - 0.691 = -3.70 LUFS unfiltered.
    // The listed values add the filters' gain: about +0.65 dB at 997 Hz, and a loss of some 13 dB
    // at 20 Hz.
    const Case cases[] = {
        { 997.0, 48000.0, 1, -3.05, 0.001 },
        { 997.0, 48000.0, 2, -0.04, 0.001 },   // channel powers add: +3.01 dB
        { 997.0, 44100.0, 1, -3.05, 0.001 },
        { 20.0, 48000.0, 1, -16.975, 0.044 },  // single readings -17.019 .. -16.932
        { 100.0, 48000.0, 1, -4.873, 0.009 },
        { 10000.0, 48000.0, 1, 0.30, 0.001 },
    };

    for (const auto& c : cases)
    {
        // Five seconds are 12.5 time constants of the 0.4 s average, leaving under 4e-6 of the
        // step. The one second watched holds whole cycles of each tone, so the ripple cancels in
        // the centre.
        const auto s = settle (c.frequency, c.rate, c.channels, 5.0, 1.0);
        EXPECT_NEAR (s.centre, c.centre, 0.005) << c.frequency << " Hz " << c.rate << " Hz " << c.channels << " ch";
        // The bounds are set around the measured centre, not the listed one, so an offset in level
        // cannot be mistaken for ripple.
        EXPECT_GE (s.lowest, s.centre - c.ripple - 0.001) << c.frequency;
        EXPECT_LE (s.highest, s.centre + c.ripple + 0.001) << c.frequency;
    }
}

TEST (LoudnessSettled, RiseTimesAfterSilence)
{
    const double rate = 48000.0;
    LoudnessMeter meter;
    meter.prepare (rate, 1);
    feed (meter, std::vector<float> (24000, 0.0f), 1);

    const auto tone = sine (997.0, rate, int (rate * 20));
    const double finalLufs = -3.0514; // settled centre, see SteadySines
    int done = 0;
    // Takes a time counted from the start of the tone, not a duration, and feeds only the samples
    // not yet given. The times must therefore not decrease, and the meter's state runs on between
    // calls.
    auto runTo = [&] (double seconds)
    {
        const int end = int (seconds * rate);
        const float* channel[1] = { tone.data() + done };
        meter.process (channel, 1, end - done);
        done = end;
    };

    // An exponential average is 1 dB short when 1 - exp (-t / T) = 0.794, at t = 1.58 T. For T =
    // 0.4 s that is 0.633 s, between the two times checked.
    runTo (0.62);
    EXPECT_LT (meter.momentaryLufs(), finalLufs - 1.0);
    runTo (0.64);
    EXPECT_GT (meter.momentaryLufs(), finalLufs - 1.0);
    // The same point for T = 3 s is 4.74 s, again between the two times.
    runTo (4.72);
    EXPECT_LT (meter.shortTermLufs(), finalLufs - 1.0);
    runTo (4.76);
    EXPECT_GT (meter.shortTermLufs(), finalLufs - 1.0);
    // Coming within 0.01 dB takes about 6.08 T, or 18.2 s, so 16 s must still fall short and 19 s
    // must not.
    runTo (16.0);
    EXPECT_LT (meter.shortTermLufs(), finalLufs - 0.01);
    runTo (19.0);
    EXPECT_NEAR (meter.shortTermLufs(), finalLufs, 0.01);
    EXPECT_NEAR (meter.momentaryLufs(), finalLufs, 0.002);
}

TEST (LoudnessState, BlockSizeDoesNotMatter)
{
    const auto tone = sine (440.0, 48000.0, 48000);
    LoudnessMeter whole, pieces;
    whole.prepare (48000.0, 2);
    pieces.prepare (48000.0, 2);
    feed (whole, tone, 2, int (tone.size()));
    // 37 does not divide 48000: after 1297 full blocks a last one of 11 samples remains, so a
    // short final block is covered as well.
    feed (pieces, tone, 2, 37);
    EXPECT_TRUE (sameState (whole, pieces));
    EXPECT_EQ (whole.momentaryLufs(), pieces.momentaryLufs());
}

TEST (LoudnessState, MatchesPlainTicksBitForBit)
{
    // The stereo loop runs both channels side by side and pipelined; it must give
    // exactly what one tick after another gives, whatever the block length.
    const auto left = sine (3210.0, 44100.0, 600, 0.7), right = sine (77.0, 44100.0, 600, 0.9);
    // The two channels differ in frequency and level, so swapped or mixed channels would show.
    // Lengths 1 to 6 stress the filling and draining of the pipeline, 523 its steady run; with the
    // 40 samples fed first, the longest case reads 563 of the 600.
    for (const SimdLevel level : simdLevelsToTest())
    for (int channels : { 1, 2 })
        for (int length : { 1, 2, 3, 4, 5, 6, 523 })
        {
            SCOPED_TRACE (simd::nameOf (level));
            LoudnessMeter meter;
            meter.setSimdCeiling (level);
            meter.prepare (44100.0, channels);
            // Checks that the requested level is really in use; otherwise a slower path could pass
            // in its place.
            ASSERT_EQ (meter.getSimdLevel(), level);
            const float* buffer[2] = { left.data(), right.data() };
            meter.process (buffer, channels, 40); // start from non-zero memories
            // The copies are taken after the first 40 samples and before the next process call, so
            // the plain loop starts from exactly the state the meter starts from.
            SvfFilter shelf[2] = { meter.getShelf (0), meter.getShelf (1) };
            SvfFilter highPass[2] = { meter.getHighPass (0), meter.getHighPass (1) };
            double momentary = meter.getMomentaryMeanSquare(), shortTerm = meter.getShortTermMeanSquare();

            const float* rest[2] = { left.data() + 40, right.data() + 40 };
            meter.process (rest, channels, length);

            for (int i = 0; i < length; ++i)
            {
                double sum = 0.0;
                for (int c = 0; c < channels; ++c)
                {
                    // Each stage's output is rounded to float before it goes on. Keeping it in
                    // double would change the last bits and break the exact comparison.
                    const float y1 = float (shelf[c].tick (double (rest[c][i])));
                    const float y2 = float (highPass[c].tick (double (y1)));
                    sum = sum + double (y2) * double (y2);
                }
                // Both channels are summed before smoothing. The form (sum - m) * c + m matters
                // too: an algebraically equal one may round differently.
                momentary = (sum - momentary) * meter.getMomentaryCoefficient() + momentary;
                shortTerm = (sum - shortTerm) * meter.getShortTermCoefficient() + shortTerm;
            }

            EXPECT_EQ (meter.getMomentaryMeanSquare(), momentary) << channels << " ch, " << length;
            EXPECT_EQ (meter.getShortTermMeanSquare(), shortTerm) << channels << " ch, " << length;
            for (int c = 0; c < channels; ++c)
            {
                EXPECT_TRUE (sameMemories (meter.getShelf (c), shelf[c])) << channels << " ch, " << length;
                EXPECT_TRUE (sameMemories (meter.getHighPass (c), highPass[c])) << channels << " ch, " << length;
            }
        }
}

TEST (LoudnessState, ResetStartsAfresh)
{
    const auto tone = sine (1234.0, 44100.0, 44100);
    LoudnessMeter meter, fresh;
    meter.prepare (44100.0, 2);
    fresh.prepare (44100.0, 2);
    // A different tone runs first, so that the memories and averages hold something for the reset
    // to clear.
    feed (meter, sine (60.0, 44100.0, 30000, 0.8), 2);

    meter.resetState();
    EXPECT_EQ (meter.momentaryLufs(), -100.0f);
    EXPECT_EQ (meter.shortTermLufs(), -100.0f);
    EXPECT_TRUE (sameState (meter, fresh));
    // The reset clears what was heard but keeps the design, the channel count and the
    // coefficients, so no new prepare is needed.
    for (int slot = 0; slot < 2; ++slot)
        EXPECT_TRUE (sameDesign (meter.getShelf (slot), fresh.getShelf (slot)));
    EXPECT_EQ (meter.getChannelCount(), 2);
    EXPECT_EQ (meter.getMomentaryCoefficient(), fresh.getMomentaryCoefficient());

    // The same tone into both meters would expose any leftover state that the getters do not show.
    feed (meter, tone, 2);
    feed (fresh, tone, 2);
    EXPECT_TRUE (sameState (meter, fresh));

    // A new prepare also starts afresh, with the new design.
    meter.prepare (96000.0, 1);
    EXPECT_EQ (meter.momentaryLufs(), -100.0f);
    // Slot 1 is checked although one channel was asked for: prepare redesigns and clears both
    // slots.
    EXPECT_EQ (meter.getShelf (1).getSampleRate(), 96000.0);
    EXPECT_EQ (meter.getShelf (1).getIc1eq(), 0.0);
}

TEST (LoudnessState, MeasuredChannels)
{
    // Each buffer is { left, right, third }; the third channel is loud and must never count.
    const auto left = sine (500.0, 48000.0, 48000, 0.5);
    const auto right = sine (3000.0, 48000.0, 48000, 0.25);
    const std::vector<float> third (48000, 0.9f);
    const float* buffer[3] = { left.data(), right.data(), third.data() };

    // The channels measured are the smaller of the prepared and the given count: (2, 3) uses two,
    // (2, 1) and (1, 2) use one.
    auto measure = [&] (int prepared, int given)
    {
        LoudnessMeter meter;
        meter.prepare (48000.0, prepared);
        meter.process (buffer, given, 48000);
        return meter.getMomentaryMeanSquare();
    };
    auto alone = [&] (const std::vector<float>& signal)
    {
        LoudnessMeter meter;
        meter.prepare (48000.0, 1);
        feed (meter, signal, 1, 48000);
        return meter.getMomentaryMeanSquare();
    };

    const double leftPower = alone (left), rightPower = alone (right);
    EXPECT_EQ (measure (2, 3), measure (2, 2));   // three channels, measured on two
    EXPECT_EQ (measure (2, 1), leftPower);        // fewer channels than prepared
    EXPECT_EQ (measure (1, 2), leftPower);        // mono meter on a stereo buffer
    // This one needs a tolerance: smoothing a sum and adding two smoothed values round
    // differently.
    EXPECT_NEAR (measure (2, 2), leftPower + rightPower, 1e-12); // powers add, weight 1.0
}

#if VESPERLY_HAVE_EBUR128
TEST (LoudnessReference, AgreesWithLibebur128OnSteadySines)
{
    // Largest |ours - libebur128| seen over 44.1/48/96 kHz, mono and stereo. We always
    // read lower: the reference's second stage keeps the standard's unnormalised
    // [1, -2, 1] numerator, a passband gain of +0.047/+0.043/+0.022 dB at 44.1/48/96 kHz,
    // where our high-pass passes 0 dB; the other design differences stay below 0.01 dB.
    // At 50 Hz our exponential average's ripple (about +-0.017 dB) is in the figure too.
    struct Case { double frequency, largest; };
    const Case cases[] = { { 50.0, 0.0408 }, { 100.0, 0.0528 }, { 200.0, 0.0512 }, { 500.0, 0.0494 },
                           { 1000.0, 0.0474 }, { 2000.0, 0.0479 }, { 4000.0, 0.0492 }, { 8000.0, 0.0492 },
                           { 12000.0, 0.0492 }, { 16000.0, 0.0492 } };

    for (const auto& c : cases)
    {
        double largest = 0.0;
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int channels : { 1, 2 })
            {
                // Three seconds are 7.5 time constants of our average, which leaves it about 0.002
                // dB low, while the reference's 0.4 s window lies wholly inside the tone.
                const auto tone = sine (c.frequency, rate, int (rate * 3.0), 0.5);
                LoudnessMeter meter;
                meter.prepare (rate, channels);
                feed (meter, tone, channels);

                std::vector<float> interleaved (tone.size() * size_t (channels));
                // The library takes interleaved frames, so each sample is repeated once per
                // channel: in stereo, i = 4 and i = 5 both read sample 2.
                for (size_t i = 0; i < interleaved.size(); ++i)
                    interleaved[i] = tone[i / size_t (channels)];
                ebur128_state* reference = ebur128_init (unsigned (channels), static_cast<unsigned long> (rate), EBUR128_MODE_M);
                ASSERT_NE (reference, nullptr);
                // The length is given in frames, not floats, hence tone.size() and not
                // interleaved.size().
                ebur128_add_frames_float (reference, interleaved.data(), tone.size());
                double referenceLufs = 0.0;
                ebur128_loudness_momentary (reference, &referenceLufs);
                // The reading is already in referenceLufs, so the state can be freed before the
                // comparison.
                ebur128_destroy (&reference);

                const double difference = double (meter.momentaryLufs()) - referenceLufs;
                largest = std::max (largest, std::abs (difference));
                // The sign is checked for each case, because the largest absolute difference alone
                // would also accept a meter that reads high.
                EXPECT_LT (difference, -0.01) << c.frequency << " Hz at " << rate << " Hz, " << channels << " ch";
            }
        // The bound is two-sided: a gap that shrinks by more than 0.002 dB fails as well, so a
        // shift of the design in either direction shows.
        EXPECT_NEAR (largest, c.largest, 0.002) << c.frequency << " Hz";
    }
}
#else
TEST (LoudnessReference, AgreesWithLibebur128OnSteadySines)
{
    // Without the library the test of the same name fails and is not skipped, so a run cannot pass
    // with the comparison left out.
    FAIL() << "libebur128 was not found at configure time (Debian package libebur128-dev)";
}
#endif
