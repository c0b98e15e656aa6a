#include "VesperlyProcessor.h"

#include "PluginState.h"
#include "VesperlyEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int spectralFftOrder = 11;
constexpr int spectralHopSize = 512;
constexpr double spectralFallDbPerSecond = 28.0;
constexpr int spectralMaxPitches = 5;

constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

VesperlyProcessor::VesperlyProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

VesperlyProcessor::~VesperlyProcessor() = default;

const juce::String VesperlyProcessor::getName() const { return "Vesperly"; }

void VesperlyProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    setLatencySamples (0);

    const int channels = std::max ({ getTotalNumInputChannels(), getTotalNumOutputChannels(), 1 });

    // Before the units' prepare, which takes the ceiling.
    spectralEngine.setSimdCeiling (simdCeiling);
    loudnessMeter.setSimdCeiling (simdCeiling);
    spectralEngine.prepare (sampleRate, spectralFftOrder, spectralHopSize, spectralFallDbPerSecond, spectralMaxPitches);
    peakFollower.prepare (sampleRate);
    rmsFollower.prepare (sampleRate);
    loudnessMeter.prepare (sampleRate, channels);

    monoBuffer.resize (static_cast<size_t> (std::max (1, maximumExpectedSamplesPerBlock)), 0.0f);
    followerInputs.resize (2 * monoBuffer.size(), 0.0);
    simdLevel = simd::choose (simdCeiling);

    meterSnapshot.peakDb.store (-100.0f);
    meterSnapshot.rmsDb.store (-100.0f);
    meterSnapshot.lufsMomentary.store (-100.0f);
    meterSnapshot.lufsShortTerm.store (-100.0f);
    meterSnapshot.numChannels.store (channels);
}

void VesperlyProcessor::releaseResources() {}

void VesperlyProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Keeps decaying followers and filters out of denormal territory; restored on return.
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels < 1 || numSamples < 1)
        return;

    meterSnapshot.numChannels.store (numChannels, relaxed);

    const int capacity = static_cast<int> (monoBuffer.size());
    if (capacity < 1)
        return;

    // The buffer is only ever read: any write, even a gain of 1, would quieten
    // signalling NaNs on their way to the output.
    const int used = std::min (numChannels, 2);
    const float* const left = buffer.getReadPointer (0);
    const float* const right = used > 1 ? buffer.getReadPointer (1) : nullptr;
    const int loudnessChannels = std::min (numChannels, loudnessMeter.getChannelCount());

    // The loudness meter runs in the same pass, so its filter recurrences overlap
    // with the followers'. A block with a non-finite sample is not metered: its run
    // is dropped and the meter starts afresh, as if it had never seen the block.
    BlockFlags flags;
#if VESPERLY_SIMD_AVX
    if (simdLevel == SimdLevel::avx)
        flags = measureAvx (left, right, used, loudnessChannels, numSamples);
    else
#endif
#if VESPERLY_SIMD_SSE2
    if (simdLevel == SimdLevel::sse2)
        flags = measure<SimdLevel::sse2> (left, right, used, loudnessChannels, numSamples);
    else
#endif
        flags = measure<SimdLevel::plain> (left, right, used, loudnessChannels, numSamples);

    if (flags.nonFinite)
        loudnessMeter.resetState();

    publishLevels();

    if (flags.clipped)
        meterSnapshot.clipLatched.store (true, relaxed);
}

namespace
{
// What the block loop measures for one sample index, before the followers: a
// non-finite sample counts as 0, the mono fold, the larger channel magnitude.
// None of it is recurrent, so a whole run is scanned ahead of the per-sample
// loop, four indices at a time where SSE2 is there.
struct RunScanPlain
{
    bool nonFinite = false;
    bool clipped = false;

    static float finiteOrZero (float x, bool& flag) noexcept
    {
        if (std::isfinite (x))
            return x;
        flag = true;
        return 0.0f;
    }

    template <int foldChannels>
    void scan (const float* left, const float* right, int count, float* mono, double* inputs) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            const float l = finiteOrZero (left[i], nonFinite);
            float sum = 0.0f + l;
            float peak = std::abs (l);
            if constexpr (foldChannels > 1)
            {
                const float r = finiteOrZero (right[i], nonFinite);
                sum = sum + r;
                peak = std::max (peak, std::abs (r));
            }
            const float m = sum * (1.0f / static_cast<float> (foldChannels));
            mono[i] = m;
            clipped = clipped || peak >= 1.0f;
            inputs[2 * i] = static_cast<double> (peak);
            inputs[2 * i + 1] = static_cast<double> (m) * static_cast<double> (m);
        }
    }

    bool anyNonFinite() const noexcept { return nonFinite; }
    bool anyClipped() const noexcept { return clipped || nonFinite; }
};

#if VESPERLY_SIMD_SSE2
struct RunScanSse2
{
    __m128i nonFinite = _mm_setzero_si128();
    __m128 clipped = _mm_setzero_ps();

    // Writes mono[0..3] and the followers' inputs (peak magnitude, squared mono
    // sample, as doubles) pairwise into inputs[0..7].
    template <int foldChannels>
    void scanFour (const float* left, const float* right, float* mono, double* inputs) noexcept
    {
        __m128 magnitude;
        const __m128 l = finiteOrZero (_mm_loadu_ps (left), magnitude);
        __m128 sum = _mm_add_ps (_mm_setzero_ps(), l);
        __m128 peak = magnitude;
        if constexpr (foldChannels > 1)
        {
            const __m128 r = finiteOrZero (_mm_loadu_ps (right), magnitude);
            sum = _mm_add_ps (sum, r);
            peak = _mm_max_ps (peak, magnitude);
        }
        const __m128 m = _mm_mul_ps (sum, _mm_set1_ps (1.0f / static_cast<float> (foldChannels)));
        _mm_storeu_ps (mono, m);
        clipped = _mm_or_ps (clipped, _mm_cmpge_ps (peak, _mm_set1_ps (1.0f)));

        const __m128d m01 = _mm_cvtps_pd (m), m23 = _mm_cvtps_pd (_mm_movehl_ps (m, m));
        const __m128d s01 = _mm_mul_pd (m01, m01), s23 = _mm_mul_pd (m23, m23);
        const __m128d p01 = _mm_cvtps_pd (peak), p23 = _mm_cvtps_pd (_mm_movehl_ps (peak, peak));
        _mm_storeu_pd (inputs, _mm_unpacklo_pd (p01, s01));
        _mm_storeu_pd (inputs + 2, _mm_unpackhi_pd (p01, s01));
        _mm_storeu_pd (inputs + 4, _mm_unpacklo_pd (p23, s23));
        _mm_storeu_pd (inputs + 6, _mm_unpackhi_pd (p23, s23));
    }

    __m128 finiteOrZero (__m128 x, __m128& magnitude) noexcept
    {
        const __m128i bits = _mm_and_si128 (_mm_castps_si128 (x), _mm_set1_epi32 (0x7fffffff));
        const __m128i bad = _mm_cmpgt_epi32 (bits, _mm_set1_epi32 (0x7f7fffff)); // infinite or NaN
        nonFinite = _mm_or_si128 (nonFinite, bad);
        magnitude = _mm_castsi128_ps (_mm_andnot_si128 (bad, bits));
        return _mm_andnot_ps (_mm_castsi128_ps (bad), x);
    }

    template <int foldChannels>
    void scan (const float* left, const float* right, int count, float* mono, double* inputs) noexcept
    {
        int i = 0;
        for (; i + 4 <= count; i += 4)
            scanFour<foldChannels> (left + i, foldChannels > 1 ? right + i : nullptr, mono + i, inputs + 2 * i);

        if (i < count)
        {
            // The last few indices, padded with silence.
            float l[4] = {}, r[4] = {}, m[4];
            double in[8];
            const int rest = count - i;
            for (int j = 0; j < rest; ++j)
            {
                l[j] = left[i + j];
                if constexpr (foldChannels > 1)
                    r[j] = right[i + j];
            }
            scanFour<foldChannels> (l, r, m, in);
            for (int j = 0; j < rest; ++j)
            {
                mono[i + j] = m[j];
                inputs[2 * (i + j)] = in[2 * j];
                inputs[2 * (i + j) + 1] = in[2 * j + 1];
            }
        }
    }

    bool anyNonFinite() const noexcept { return _mm_movemask_epi8 (nonFinite) != 0; }
    bool anyClipped() const noexcept { return _mm_movemask_ps (clipped) != 0 || anyNonFinite(); }
};
#endif

// The peak and RMS followers' updates side by side: the peak envelope in the low
// lane, the mean square in the high one. Both are input + coefficient x (state -
// input), the RMS one written with the factors swapped, which is the same product.
struct FollowerPairPlain
{
    PeakFollower peak;
    RmsFollower rms;

    FollowerPairPlain (const PeakFollower& p, const RmsFollower& r) noexcept : peak (p), rms (r) {}

    void update (const double* input) noexcept
    {
        peak.update (input[0]);
        const double s = input[1];
        rms.setMeanSquare (s + (rms.getMeanSquare() - s) * rms.getSmoothingCoefficient());
    }

    void store (PeakFollower& p, RmsFollower& r) const noexcept
    {
        p = peak;
        r = rms;
    }
};

#if VESPERLY_SIMD_SSE2
struct FollowerPairSse2
{
    __m128d levels, attack, release;

    FollowerPairSse2 (const PeakFollower& peak, const RmsFollower& rms) noexcept
        : levels (_mm_set_pd (rms.getMeanSquare(), peak.getEnvelope())),
          attack (_mm_set_pd (rms.getSmoothingCoefficient(), peak.getAttackCoefficient())),
          release (_mm_set_pd (rms.getSmoothingCoefficient(), peak.getReleaseCoefficient()))
    {
    }

    void update (const double* input) noexcept
    {
        const __m128d in = _mm_loadu_pd (input);
        const __m128d rising = _mm_cmplt_pd (levels, in); // low lane: input > envelope
        const __m128d coefficient = _mm_or_pd (_mm_and_pd (rising, attack), _mm_andnot_pd (rising, release));
        levels = _mm_add_pd (in, _mm_mul_pd (coefficient, _mm_sub_pd (levels, in)));
    }

    void store (PeakFollower& peak, RmsFollower& rms) const noexcept
    {
        peak.setEnvelope (_mm_cvtsd_f64 (levels));
        rms.setMeanSquare (_mm_cvtsd_f64 (_mm_unpackhi_pd (levels, levels)));
    }
};
#endif

// The parts of the block loop at each level: the scan, the followers and the stereo
// loudness run. The AVX level differs only in its loudness run; its loop is compiled
// for AVX as a whole (see measureAvx).
template <SimdLevel level>
struct BlockKernels
{
    using Scan = RunScanPlain;
    using Followers = FollowerPairPlain;
    using StereoRun = LoudnessMeter::StereoRunPlain;
};

#if VESPERLY_SIMD_SSE2
template <>
struct BlockKernels<SimdLevel::sse2>
{
    using Scan = RunScanSse2;
    using Followers = FollowerPairSse2;
    using StereoRun = LoudnessMeter::StereoRunSse2;
};
#endif

#if VESPERLY_SIMD_AVX
template <>
struct BlockKernels<SimdLevel::avx> : BlockKernels<SimdLevel::sse2>
{
    using StereoRun = LoudnessStereoRunAvx;
};
#endif
} // namespace

template <SimdLevel level, int foldChannels, typename LoudnessRun>
VESPERLY_ALWAYS_INLINE VesperlyProcessor::BlockFlags VesperlyProcessor::measureBlock (const float* left, const float* right,
                                                                                      int numSamples) noexcept
{
    float* const mono = monoBuffer.data();
    double* const inputs = followerInputs.data();
    const int capacity = static_cast<int> (monoBuffer.size());
    typename BlockKernels<level>::Scan scan;

    // Kept in registers for the whole block: through the members, every sample would
    // store and reload them, which lengthens their recurrences.
    typename BlockKernels<level>::Followers followers (peakFollower, rmsFollower);
    LoudnessRun run (loudnessMeter);

    // Runs of at most the staging buffer's size, each pushed to the engine when done;
    // no call inside the sample loop, so its state stays in registers.
    for (int runStart = 0; runStart < numSamples; runStart += capacity)
    {
        const int count = std::min (numSamples - runStart, capacity);
        scan.template scan<foldChannels> (left + runStart, foldChannels > 1 ? right + runStart : nullptr, count, mono, inputs);

        for (int i = 0; i < count; ++i)
        {
            followers.update (inputs + 2 * i);
            if constexpr (LoudnessRun::channels == 2)
                run.add (left[runStart + i], right[runStart + i]);
            else
                run.add (left[runStart + i]);
        }

        spectralEngine.pushSamples (mono, count);
    }

    followers.store (peakFollower, rmsFollower);
    const BlockFlags flags { scan.anyClipped(), scan.anyNonFinite() };
    if (! flags.nonFinite)
        run.commit();
    return flags;
}

template <SimdLevel level>
VESPERLY_ALWAYS_INLINE VesperlyProcessor::BlockFlags VesperlyProcessor::measure (const float* left, const float* right, int used,
                                                                                 int loudnessChannels, int numSamples) noexcept
{
    if (loudnessChannels >= 2)
        return measureBlock<level, 2, typename BlockKernels<level>::StereoRun> (left, right, numSamples);
    // A mono meter reads the first channel; the scan still folds every channel used.
    if (used > 1)
        return measureBlock<level, 2, LoudnessMeter::MonoRun> (left, right, numSamples);
    return measureBlock<level, 1, LoudnessMeter::MonoRun> (left, nullptr, numSamples);
}

#if VESPERLY_SIMD_AVX
VESPERLY_AVX_FUNCTION VesperlyProcessor::BlockFlags VesperlyProcessor::measureAvx (const float* left, const float* right, int used,
                                                                                   int loudnessChannels, int numSamples) noexcept
{
    // The block loop inlined here, helpers and all, and so compiled for AVX.
    return measure<SimdLevel::avx> (left, right, used, loudnessChannels, numSamples);
}
#endif

void VesperlyProcessor::publishLevels() noexcept
{
    meterSnapshot.peakDb.store (peakFollower.levelDb(), relaxed);
    meterSnapshot.rmsDb.store (rmsFollower.levelDb(), relaxed);
    meterSnapshot.lufsMomentary.store (loudnessMeter.momentaryLufs(), relaxed);
    meterSnapshot.lufsShortTerm.store (loudnessMeter.shortTermLufs(), relaxed);
}

double VesperlyProcessor::getTailLengthSeconds() const { return 0.0; }
bool VesperlyProcessor::acceptsMidi() const { return false; }
bool VesperlyProcessor::producesMidi() const { return false; }
bool VesperlyProcessor::isMidiEffect() const { return false; }

void VesperlyProcessor::reset()
{
    peakFollower.resetEnvelope();
    rmsFollower.resetMeanSquare();
    loudnessMeter.resetState();

    meterSnapshot.peakDb.store (-100.0f);
    meterSnapshot.rmsDb.store (-100.0f);
    meterSnapshot.lufsMomentary.store (-100.0f);
    meterSnapshot.lufsShortTerm.store (-100.0f);
    meterSnapshot.clipLatched.store (false);
}

juce::AudioProcessorEditor* VesperlyProcessor::createEditor() { return new VesperlyEditor (*this); }
bool VesperlyProcessor::hasEditor() const { return true; }

int VesperlyProcessor::getNumPrograms() { return 1; }
int VesperlyProcessor::getCurrentProgram() { return 0; }
void VesperlyProcessor::setCurrentProgram (int) {}
const juce::String VesperlyProcessor::getProgramName (int) { return "Default"; }
void VesperlyProcessor::changeProgramName (int, const juce::String&) {}

void VesperlyProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginState::write (destData, { editorWidth, editorHeight });
}

void VesperlyProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    PluginState::EditorSize size { editorWidth, editorHeight };

    if (PluginState::read (data, sizeInBytes, size))
        setEditorSize (size.width, size.height);
}

bool VesperlyProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input.isDisabled() || output.isDisabled() || input != output)
        return false;

    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VesperlyProcessor();
}
