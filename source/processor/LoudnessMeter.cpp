/*
 * Runs up to two channels through a high shelf and then a high-pass, and keeps a fast and a slow
 * running average of the summed squares. prepare must come first: until then both coefficients are
 * zero and the averages cannot move. process picks a loop by channel count and SIMD level; each
 * loop copies the meter's state into a run, feeds it the block and commits, so filter memories and
 * averages carry over between blocks. The logarithm is taken only when a reading is asked for.
 */
#include "LoudnessMeter.h"

#include <cmath>


namespace
{
    constexpr double shelfFrequency = 1500.0;
    constexpr double shelfDamping = 1.4144271570014144; // 1 / 0.707
    constexpr double highPassFrequency = 38.0;
    constexpr double highPassDamping = 2.0;             // Q 0.5: two coincident poles
}

void LoudnessMeter::prepare (double newSampleRate, int channels) noexcept
{
    const double rate = newSampleRate > 0.0 ? newSampleRate : 48000.0; // also catches NaN
    sampleRate = rate;
    channelCount = channels < 1 ? 1 : (channels > 2 ? 2 : channels);

    const double a = std::pow (10.0, 0.1); // +4 dB shelf: a * a

    for (int slot = 0; slot < 2; ++slot)
    {
        shelf[slot].designHighShelf (rate, shelfFrequency, shelfDamping, a);
        highPass[slot].designHighPass (rate, highPassFrequency, highPassDamping);
    }

    // One-pole averages with time constants of 0.4 s and 3 s: a constant input is 63 % reached
    // after that time. At 48 kHz the first is 1 - exp (-1 / 19200), about 5.2e-5 per sample.
    momentaryCoefficient = 1.0 - std::exp (-1.0 / (rate * 0.4));
    shortTermCoefficient = 1.0 - std::exp (-1.0 / (rate * 3.0));
    momentaryMeanSquare = 0.0;
    shortTermMeanSquare = 0.0;
    simdLevel = simd::choose (simdCeiling);
}

void LoudnessMeter::processMono (const float* samples, int numSamples) noexcept
{
    // A local run keeps the memories in registers across the loop.
    MonoRun run (*this);
    for (int i = 0; i < numSamples; ++i)
        run.add (samples[i]);
    run.commit();
}

void LoudnessMeter::processStereoPlain (const float* left, const float* right, int numSamples) noexcept
{
    StereoRunPlain run (*this);
    for (int i = 0; i < numSamples; ++i)
        run.add (left[i], right[i]);
    run.commit();
}

void LoudnessMeter::processStereoSse2 (const float* left, const float* right, int numSamples) noexcept
{
#if VESPERLY_SIMD_SSE2
    StereoRunSse2 run (*this);

    // Software-pipelined by one sample: the shelf works on sample i while the
    // high-pass and the averages finish sample i - 1. The two filters' recurrences
    // are independent, and keeping them side by side lets both run at full speed.
    auto frameAt = [&] (int i) { return _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i))); };

    // Sample 0 is read before any count check, so the block must hold at least one sample.
    __m128d pending = run.shelve (frameAt (0));
    int i = 1;
    // i starts at 1, and each turn loads four samples: with 6 samples, one turn takes 1 to 4 and
    // the loop below takes 5.
    for (; i + 4 <= numSamples; i += 4)
    {
        const __m128 l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);
        const __m128 low = _mm_unpacklo_ps (l, r), high = _mm_unpackhi_ps (l, r); // l0 r0 l1 r1, l2 r2 l3 r3
        __m128d next = run.shelve (_mm_cvtps_pd (low));
        run.finish (pending);
        // The conversion to double reads just the two low floats, so the upper frame is moved down
        // first.
        pending = run.shelve (_mm_cvtps_pd (_mm_movehl_ps (low, low)));
        run.finish (next);
        next = run.shelve (_mm_cvtps_pd (high));
        run.finish (pending);
        pending = run.shelve (_mm_cvtps_pd (_mm_movehl_ps (high, high)));
        run.finish (next);
    }
    for (; i < numSamples; ++i)
    {
        const __m128d next = run.shelve (frameAt (i));
        run.finish (pending);
        pending = next;
    }
    // The last sample has only been through the shelf; without this step it would be missing from
    // the averages and the high-pass memories.
    run.finish (pending);
    run.commit();
#else
    processStereoPlain (left, right, numSamples);
#endif
}

void LoudnessMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    // A stereo meter handed one channel runs as mono on slot 0 and leaves slot 1's memories as
    // they were; with no channels nothing changes.
    const int count = numChannels < channelCount ? numChannels : channelCount;
    if (count >= 2 && simdLevel >= SimdLevel::sse2)
        processStereoSse2 (channels[0], channels[1], numSamples);
    else if (count >= 2)
        processStereoPlain (channels[0], channels[1], numSamples);
    else if (count == 1)
        processMono (channels[0], numSamples);
}

void LoudnessMeter::resetState() noexcept
{
    for (int slot = 0; slot < 2; ++slot)
    {
        shelf[slot].resetState();
        highPass[slot].resetState();
    }
    momentaryMeanSquare = 0.0;
    shortTermMeanSquare = 0.0;
}

float LoudnessMeter::meanSquareToLufs (double meanSquare) noexcept
{
    // The small term keeps the logarithm finite in silence: a mean square of 0 gives -120.691,
    // which the next line lifts to -100, while 1.0 gives -0.691.
    const double lufs = 10.0 * std::log10 (meanSquare + 1e-12) - 0.691;
    // A NaN or infinite result also reads as -100.
    return (std::isfinite (lufs) && lufs > -100.0) ? static_cast<float> (lufs) : -100.0f;
}

float LoudnessMeter::momentaryLufs() const noexcept { return meanSquareToLufs (momentaryMeanSquare); }
float LoudnessMeter::shortTermLufs() const noexcept { return meanSquareToLufs (shortTermMeanSquare); }
