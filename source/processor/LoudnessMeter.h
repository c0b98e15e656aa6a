#pragma once

#include "SimdLevel.h"
#include "SvfFilter.h"

namespace loudness_detail
{
// The averages' step, m <- (sum - m) c + m, for momentary and short-term alike.
VESPERLY_ALWAYS_INLINE void average (double sum, double& momentary, double& shortTerm, double mc, double sc) noexcept
{
    momentary = (sum - momentary) * mc + momentary;
    shortTerm = (sum - shortTerm) * sc + shortTerm;
}

#if VESPERLY_SIMD_SSE2
// The same section in both lanes of a register, left and right channel. Every
// operation is the scalar tick's, in the same order, so results are bit-identical.
struct SectionPair
{
    __m128d a1, a2, a3, m0, m1, m2, ic1, ic2;

    static __m128d pairOf (double left, double right) noexcept { return _mm_set_pd (right, left); }
    static double lowOf (__m128d v) noexcept { return _mm_cvtsd_f64 (v); }
    static double highOf (__m128d v) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

    static SectionPair load (const SvfFilter& l, const SvfFilter& r) noexcept
    {
        return { pairOf (l.a1, r.a1), pairOf (l.a2, r.a2), pairOf (l.a3, r.a3),
                 pairOf (l.m0, r.m0), pairOf (l.m1, r.m1), pairOf (l.m2, r.m2),
                 pairOf (l.ic1eq, r.ic1eq), pairOf (l.ic2eq, r.ic2eq) };
    }

    void store (SvfFilter& l, SvfFilter& r) const noexcept
    {
        l.ic1eq = lowOf (ic1);
        r.ic1eq = highOf (ic1);
        l.ic2eq = lowOf (ic2);
        r.ic2eq = highOf (ic2);
    }

    void integrate (__m128d x, __m128d& bp, __m128d& lp) noexcept
    {
        const __m128d d = _mm_sub_pd (x, ic2);
        bp = _mm_add_pd (_mm_mul_pd (a1, ic1), _mm_mul_pd (a2, d));
        lp = _mm_add_pd (_mm_add_pd (ic2, _mm_mul_pd (a2, ic1)), _mm_mul_pd (a3, d));
        ic1 = _mm_sub_pd (_mm_add_pd (bp, bp), ic1);
        ic2 = _mm_sub_pd (_mm_add_pd (lp, lp), ic2);
    }

    __m128d tick (__m128d x) noexcept
    {
        __m128d bp, lp;
        integrate (x, bp, lp);
        return _mm_add_pd (_mm_add_pd (_mm_mul_pd (m0, x), _mm_mul_pd (m1, bp)), _mm_mul_pd (m2, lp));
    }

    // The high-pass mix has m0 = 1 and m2 = -1, whose products are exact, so
    // x + m1 bp - lp gives the same bits with two multiplications fewer.
    __m128d tickHighPass (__m128d x) noexcept
    {
        __m128d bp, lp;
        integrate (x, bp, lp);
        return _mm_sub_pd (_mm_add_pd (x, _mm_mul_pd (m1, bp)), lp);
    }
};

// The averages' step on both at once, momentary in the low lane and short-term in the
// high one, from the two channels' high-pass outputs y2: sum = left^2 + right^2.
VESPERLY_ALWAYS_INLINE __m128d averagePair (__m128d y2, __m128d averages, __m128d coefficients) noexcept
{
    const __m128d squares = _mm_mul_pd (y2, y2);
    const __m128d sum = _mm_add_sd (squares, _mm_unpackhi_pd (squares, squares)); // left + right
    return _mm_add_pd (_mm_mul_pd (_mm_sub_pd (_mm_unpacklo_pd (sum, sum), averages), coefficients), averages);
}

// A double pair rounded to float and back, as the chain does between its stages.
VESPERLY_ALWAYS_INLINE __m128d narrowed (__m128d v) noexcept { return _mm_cvtps_pd (_mm_cvtpd_ps (v)); }
#endif
} // namespace loudness_detail


// K-weighted momentary (0.4 s) and short-term (3 s) loudness of up to two channels.
// BS.1770 measurement chain with exponential averages and no gating: a live meter,
// not an EBU-mode one.
class LoudnessMeter
{
public:
    void prepare (double sampleRate, int channels) noexcept;

    // The highest fast path the meter may take (see SimdLevel.h); tests lower it to
    // check the others. Takes effect at the next prepare.
    void setSimdCeiling (SimdLevel ceiling) noexcept { simdCeiling = ceiling; }
    SimdLevel getSimdLevel() const noexcept { return simdLevel; }

    // Reads the first min (numChannels, channelCount) channels; caller guarantees
    // finite samples, at least one channel and one sample.
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    // Clears the filter memories and both averages; the design stays.
    void resetState() noexcept;

    // Readings in LUFS, floored at -100.
    float momentaryLufs() const noexcept;
    float shortTermLufs() const noexcept;

    // Power to LUFS with the 1e-12 term and the -100 floor.
    static float meanSquareToLufs (double meanSquare) noexcept;

    // Sample-by-sample metering for a caller that walks the block itself (the
    // processor's single pass), so the meter's recurrences overlap with the caller's
    // own work: a run copies the meter's state, add() takes one sample (a left and a
    // right one for the stereo runs), and the meter changes only when commit() is
    // called. Every run does process()'s operations in its order: the same bits.
    class MonoRun
    {
    public:
        static constexpr int channels = 1;

        VESPERLY_ALWAYS_INLINE explicit MonoRun (LoudnessMeter& m) noexcept
            : meter (m), s (m.shelf[0]), h (m.highPass[0]), momentary (m.momentaryMeanSquare),
              shortTerm (m.shortTermMeanSquare), mc (m.momentaryCoefficient), sc (m.shortTermCoefficient)
        {
        }

        VESPERLY_ALWAYS_INLINE void add (float x) noexcept
        {
            const float y1 = static_cast<float> (s.tick (static_cast<double> (x)));
            const float y2 = static_cast<float> (h.tick (static_cast<double> (y1)));
            loudness_detail::average (0.0 + static_cast<double> (y2) * static_cast<double> (y2), momentary, shortTerm, mc, sc);
        }

        VESPERLY_ALWAYS_INLINE void commit() noexcept
        {
            meter.shelf[0] = s;
            meter.highPass[0] = h;
            meter.momentaryMeanSquare = momentary;
            meter.shortTermMeanSquare = shortTerm;
        }

    private:
        LoudnessMeter& meter;
        SvfFilter s, h;
        double momentary, shortTerm;
        const double mc, sc;
    };

    // Both channels one after the other, in plain double arithmetic.
    class StereoRunPlain
    {
    public:
        static constexpr int channels = 2;

        VESPERLY_ALWAYS_INLINE explicit StereoRunPlain (LoudnessMeter& m) noexcept
            : meter (m), sl (m.shelf[0]), sr (m.shelf[1]), hl (m.highPass[0]), hr (m.highPass[1]),
              momentary (m.momentaryMeanSquare), shortTerm (m.shortTermMeanSquare),
              mc (m.momentaryCoefficient), sc (m.shortTermCoefficient)
        {
        }

        VESPERLY_ALWAYS_INLINE void add (float left, float right) noexcept
        {
            const float l1 = static_cast<float> (sl.tick (static_cast<double> (left)));
            const float r1 = static_cast<float> (sr.tick (static_cast<double> (right)));
            const float l2 = static_cast<float> (hl.tick (static_cast<double> (l1)));
            const float r2 = static_cast<float> (hr.tick (static_cast<double> (r1)));
            const double sum = static_cast<double> (l2) * static_cast<double> (l2) + static_cast<double> (r2) * static_cast<double> (r2);
            loudness_detail::average (sum, momentary, shortTerm, mc, sc);
        }

        VESPERLY_ALWAYS_INLINE void commit() noexcept
        {
            meter.shelf[0] = sl;
            meter.shelf[1] = sr;
            meter.highPass[0] = hl;
            meter.highPass[1] = hr;
            meter.momentaryMeanSquare = momentary;
            meter.shortTermMeanSquare = shortTerm;
        }

    private:
        LoudnessMeter& meter;
        SvfFilter sl, sr, hl, hr;
        double momentary, shortTerm;
        const double mc, sc;
    };

#if VESPERLY_SIMD_SSE2
    // Both channels side by side in the two lanes of each register.
    class StereoRunSse2
    {
    public:
        static constexpr int channels = 2;

        VESPERLY_ALWAYS_INLINE explicit StereoRunSse2 (LoudnessMeter& m) noexcept
            : shelves (loudness_detail::SectionPair::load (m.shelf[0], m.shelf[1])),
              highPasses (loudness_detail::SectionPair::load (m.highPass[0], m.highPass[1])),
              meter (m),
              averages (loudness_detail::SectionPair::pairOf (m.momentaryMeanSquare, m.shortTermMeanSquare)),
              coefficients (loudness_detail::SectionPair::pairOf (m.momentaryCoefficient, m.shortTermCoefficient))
        {
        }

        VESPERLY_ALWAYS_INLINE void add (float left, float right) noexcept
        {
            finish (shelve (_mm_set_pd (static_cast<double> (right), static_cast<double> (left))));
        }

        // The shelf stage of a frame (left low, right high), narrowed to float.
        VESPERLY_ALWAYS_INLINE __m128d shelve (__m128d x) noexcept { return loudness_detail::narrowed (shelves.tick (x)); }

        // The high-pass stage and the averages for a shelved frame.
        VESPERLY_ALWAYS_INLINE void finish (__m128d y1) noexcept
        {
            average (loudness_detail::narrowed (highPasses.tickHighPass (y1)));
        }

        VESPERLY_ALWAYS_INLINE void average (__m128d y2) noexcept
        {
            averages = loudness_detail::averagePair (y2, averages, coefficients);
        }

        VESPERLY_ALWAYS_INLINE void commit() noexcept
        {
            shelves.store (meter.shelf[0], meter.shelf[1]);
            highPasses.store (meter.highPass[0], meter.highPass[1]);
            meter.momentaryMeanSquare = loudness_detail::SectionPair::lowOf (averages);
            meter.shortTermMeanSquare = loudness_detail::SectionPair::highOf (averages);
        }

        // Open to a caller that runs the sections on registers of its own for a while.
        loudness_detail::SectionPair shelves, highPasses;

    private:
        LoudnessMeter& meter;
        __m128d averages, coefficients;
    };
#endif

    double getSampleRate() const noexcept { return sampleRate; }
    int getChannelCount() const noexcept { return channelCount; }
    double getMomentaryCoefficient() const noexcept { return momentaryCoefficient; }
    double getShortTermCoefficient() const noexcept { return shortTermCoefficient; }
    double getMomentaryMeanSquare() const noexcept { return momentaryMeanSquare; }
    double getShortTermMeanSquare() const noexcept { return shortTermMeanSquare; }
    const SvfFilter& getShelf (int slot) const noexcept { return shelf[slot]; }
    const SvfFilter& getHighPass (int slot) const noexcept { return highPass[slot]; }

private:
    friend class LoudnessStereoRunAvx;

    void processMono (const float* samples, int numSamples) noexcept;
    void processStereoPlain (const float* left, const float* right, int numSamples) noexcept;
    void processStereoSse2 (const float* left, const float* right, int numSamples) noexcept;

    double sampleRate = 48000.0;
    int channelCount = 2;
    double momentaryCoefficient = 0.0;
    double shortTermCoefficient = 0.0;
    double momentaryMeanSquare = 0.0;
    double shortTermMeanSquare = 0.0;
    SvfFilter shelf[2];
    SvfFilter highPass[2];
    SimdLevel simdCeiling = SimdLevel::avx;
    SimdLevel simdLevel = SimdLevel::plain;
};

#if VESPERLY_SIMD_AVX
 // Not always_inline: the block loop that calls these is a template shared by every
 // level, compiled for AVX only once inlined into its AVX entry point, where these are
 // inlined in turn.
 #define VESPERLY_AVX_INLINE VESPERLY_AVX_FUNCTION inline

// A stereo run on 256-bit registers, for callers compiled as VESPERLY_AVX_FUNCTION.
// All four sections tick in one register, lanes shelf left, shelf right, high-pass
// left, high-pass right; the high-pass lanes work two samples behind, so no sample
// waits for the previous one's shelf output. The high-pass lanes use the full output
// mix with m0 = 1 and m2 = -1, whose products are exact: the same bits as the
// two-lane run and as process().
class LoudnessStereoRunAvx
{
public:
    static constexpr int channels = 2;

    VESPERLY_AVX_INLINE explicit LoudnessStereoRunAvx (LoudnessMeter& m) noexcept
        : pairs (m)
    {
        const SvfFilter &sl = m.shelf[0], &sr = m.shelf[1], &hl = m.highPass[0], &hr = m.highPass[1];
        a1 = _mm256_set_pd (hr.a1, hl.a1, sr.a1, sl.a1);
        a2 = _mm256_set_pd (hr.a2, hl.a2, sr.a2, sl.a2);
        a3 = _mm256_set_pd (hr.a3, hl.a3, sr.a3, sl.a3);
        m0 = _mm256_set_pd (1.0, 1.0, sr.m0, sl.m0);
        m1 = _mm256_set_pd (hr.m1, hl.m1, sr.m1, sl.m1);
        m2 = _mm256_set_pd (-1.0, -1.0, sr.m2, sl.m2);
        ic1 = _mm256_set_pd (hr.ic1eq, hl.ic1eq, sr.ic1eq, sl.ic1eq);
        ic2 = _mm256_set_pd (hr.ic2eq, hl.ic2eq, sr.ic2eq, sl.ic2eq);
        savedIc1 = ic1;
        savedIc2 = ic2;
    }

    VESPERLY_AVX_INLINE void add (float left, float right) noexcept
    {
        const __m128d x = _mm_cvtps_pd (_mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right)));
        const __m256d in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (x), older, 1);

        const __m256d d = _mm256_sub_pd (in, ic2);
        const __m256d bp = _mm256_add_pd (_mm256_mul_pd (a1, ic1), _mm256_mul_pd (a2, d));
        const __m256d lp = _mm256_add_pd (_mm256_add_pd (ic2, _mm256_mul_pd (a2, ic1)), _mm256_mul_pd (a3, d));
        ic1 = _mm256_sub_pd (_mm256_add_pd (bp, bp), ic1);
        ic2 = _mm256_sub_pd (_mm256_add_pd (lp, lp), ic2);
        const __m256d out = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (m0, in), _mm256_mul_pd (m1, bp)),
                                           _mm256_mul_pd (m2, lp));
        const __m256d narrowed = _mm256_cvtps_pd (_mm256_cvtpd_ps (out));

        older = newer;
        newer = _mm256_castpd256_pd128 (narrowed);

        if (fed >= 2)
        {
            pairs.average (_mm256_extractf128_pd (narrowed, 1));
        }
        else if (++fed == 2)
        {
            // The high-pass lanes have ticked twice on nothing: put their memories back.
            ic1 = _mm256_blend_pd (ic1, savedIc1, 0xc);
            ic2 = _mm256_blend_pd (ic2, savedIc2, 0xc);
        }
    }

    VESPERLY_AVX_INLINE void commit() noexcept
    {
        const __m256d i1 = fed >= 2 ? ic1 : _mm256_blend_pd (ic1, savedIc1, 0xc);
        const __m256d i2 = fed >= 2 ? ic2 : _mm256_blend_pd (ic2, savedIc2, 0xc);
        pairs.shelves.ic1 = _mm256_castpd256_pd128 (i1);
        pairs.shelves.ic2 = _mm256_castpd256_pd128 (i2);
        pairs.highPasses.ic1 = _mm256_extractf128_pd (i1, 1);
        pairs.highPasses.ic2 = _mm256_extractf128_pd (i2, 1);

        // The samples still in flight through the high-pass lanes.
        if (fed >= 2)
            pairs.finish (older);
        if (fed >= 1)
            pairs.finish (newer);
        pairs.commit();
    }

private:
    // The two-lane run holds the averages, and takes the run's tail at the end.
    LoudnessMeter::StereoRunSse2 pairs;
    __m256d a1, a2, a3, m0, m1, m2, ic1, ic2, savedIc1, savedIc2;
    __m128d older = _mm_setzero_pd(), newer = _mm_setzero_pd();
    int fed = 0;
};
#endif
