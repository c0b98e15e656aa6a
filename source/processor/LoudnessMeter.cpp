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

    momentaryCoefficient = 1.0 - std::exp (-1.0 / (rate * 0.4));
    shortTermCoefficient = 1.0 - std::exp (-1.0 / (rate * 3.0));
    momentaryMeanSquare = 0.0;
    shortTermMeanSquare = 0.0;
}

void LoudnessMeter::processMono (const float* samples, int numSamples) noexcept
{
    // Local copies keep the memories in registers across the loop.
    SvfFilter s = shelf[0], h = highPass[0];
    double momentary = momentaryMeanSquare, shortTerm = shortTermMeanSquare;
    const double mc = momentaryCoefficient, sc = shortTermCoefficient;

    for (int i = 0; i < numSamples; ++i)
    {
        const float y1 = static_cast<float> (s.tick (static_cast<double> (samples[i])));
        const float y2 = static_cast<float> (h.tick (static_cast<double> (y1)));
        const double sum = 0.0 + static_cast<double> (y2) * static_cast<double> (y2);
        momentary = (sum - momentary) * mc + momentary;
        shortTerm = (sum - shortTerm) * sc + shortTerm;
    }

    shelf[0] = s;
    highPass[0] = h;
    momentaryMeanSquare = momentary;
    shortTermMeanSquare = shortTerm;
}

#if VESPERLY_LOUDNESS_SSE2
namespace
{
    using loudness_detail::SectionPair;
    inline __m128d pairOf (double left, double right) noexcept { return SectionPair::pairOf (left, right); }
    inline double lowOf (__m128d v) noexcept { return SectionPair::lowOf (v); }
    inline double highOf (__m128d v) noexcept { return SectionPair::highOf (v); }
}
#endif

void LoudnessMeter::processStereo (const float* left, const float* right, int numSamples) noexcept
{
#if VESPERLY_LOUDNESS_SSE2
    SectionPair s = SectionPair::load (shelf[0], shelf[1]), h = SectionPair::load (highPass[0], highPass[1]);
    __m128d averages = pairOf (momentaryMeanSquare, shortTermMeanSquare);
    const __m128d coefficients = pairOf (momentaryCoefficient, shortTermCoefficient);

    // Software-pipelined by one sample: the shelf works on sample i while the
    // high-pass and the averages finish sample i - 1. The two filters' recurrences
    // are independent, and keeping them side by side lets both run at full speed.
    auto finish = [&] (__m128d y1)
    {
        const __m128d y2 = _mm_cvtps_pd (_mm_cvtpd_ps (h.tickHighPass (y1)));
        const __m128d squares = _mm_mul_pd (y2, y2);
        const __m128d sum = _mm_add_sd (squares, _mm_unpackhi_pd (squares, squares)); // left + right
        averages = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (_mm_unpacklo_pd (sum, sum), averages), coefficients), averages);
    };
    auto shelve = [&] (__m128d x) { return _mm_cvtps_pd (_mm_cvtpd_ps (s.tick (x))); };
    auto frameAt = [&] (int i) { return _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i))); };

    __m128d pending = shelve (frameAt (0));
    int i = 1;
    for (; i + 4 <= numSamples; i += 4)
    {
        const __m128 l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);
        const __m128 low = _mm_unpacklo_ps (l, r), high = _mm_unpackhi_ps (l, r); // l0 r0 l1 r1, l2 r2 l3 r3
        __m128d next = shelve (_mm_cvtps_pd (low));
        finish (pending);
        pending = shelve (_mm_cvtps_pd (_mm_movehl_ps (low, low)));
        finish (next);
        next = shelve (_mm_cvtps_pd (high));
        finish (pending);
        pending = shelve (_mm_cvtps_pd (_mm_movehl_ps (high, high)));
        finish (next);
    }
    for (; i < numSamples; ++i)
    {
        const __m128d next = shelve (frameAt (i));
        finish (pending);
        pending = next;
    }
    finish (pending);

    s.store (shelf[0], shelf[1]);
    h.store (highPass[0], highPass[1]);
    momentaryMeanSquare = lowOf (averages);
    shortTermMeanSquare = highOf (averages);
#else
    SvfFilter sl = shelf[0], sr = shelf[1], hl = highPass[0], hr = highPass[1];
    double momentary = momentaryMeanSquare, shortTerm = shortTermMeanSquare;
    const double mc = momentaryCoefficient, sc = shortTermCoefficient;

    for (int i = 0; i < numSamples; ++i)
    {
        const float l1 = static_cast<float> (sl.tick (static_cast<double> (left[i])));
        const float r1 = static_cast<float> (sr.tick (static_cast<double> (right[i])));
        const float l2 = static_cast<float> (hl.tick (static_cast<double> (l1)));
        const float r2 = static_cast<float> (hr.tick (static_cast<double> (r1)));
        const double sum = static_cast<double> (l2) * static_cast<double> (l2) + static_cast<double> (r2) * static_cast<double> (r2);
        momentary = (sum - momentary) * mc + momentary;
        shortTerm = (sum - shortTerm) * sc + shortTerm;
    }

    shelf[0] = sl;
    shelf[1] = sr;
    highPass[0] = hl;
    highPass[1] = hr;
    momentaryMeanSquare = momentary;
    shortTermMeanSquare = shortTerm;
#endif
}

void LoudnessMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    const int count = numChannels < channelCount ? numChannels : channelCount;
    if (count >= 2)
        processStereo (channels[0], channels[1], numSamples);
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
    const double lufs = 10.0 * std::log10 (meanSquare + 1e-12) - 0.691;
    return (std::isfinite (lufs) && lufs > -100.0) ? static_cast<float> (lufs) : -100.0f;
}

float LoudnessMeter::momentaryLufs() const noexcept { return meanSquareToLufs (momentaryMeanSquare); }
float LoudnessMeter::shortTermLufs() const noexcept { return meanSquareToLufs (shortTermMeanSquare); }
