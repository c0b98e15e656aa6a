/*
 * Tests VesperlyProcessor as a host sees it: its fixed answers, the bus layouts it accepts, its
 * life cycle and what processBlock does to the audio and the meter snapshot. Most tests prepare a
 * processor, push a block and read the snapshot through Readings. The last test runs the processor
 * beside PlainBlockLoop, a sample-by-sample reference, and demands equal bits from followers and
 * spectra at the SIMD levels under test. State carries over from block to block, so both sides
 * must see the same blocks in the same order.
 */
#include "VesperlyProcessor.h"
#include "SimdLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Set = juce::AudioChannelSet;

// A plain copy of the snapshot's atomics, taken one load after another. That gives a consistent
// picture here because the tests read after processBlock has returned, on the same thread.
struct Readings
{
    // operator== compares these four as one run of 16 bytes starting at peakDb, so they must stay
    // adjacent floats with peakDb first.
    float peakDb, rmsDb, lufsMomentary, lufsShortTerm;
    bool clipLatched;
    int numChannels;

    static Readings of (const VesperlyProcessor& p)
    {
        const auto& s = p.getMeterSnapshot();
        // The values are matched to the fields by position, so this order has to follow the
        // declarations above. Swapping two of the floats would still compile.
        return { s.peakDb.load(), s.rmsDb.load(), s.lufsMomentary.load(), s.lufsShortTerm.load(),
                 s.clipLatched.load(), s.numChannels.load() };
    }

    bool operator== (const Readings& o) const
    {
        // The bytes of the floats are compared so that even a change from 0.0 to -0.0 counts. The
        // other two fields are compared by value, since the padding after the bool has no defined
        // content.
        return std::memcmp (&peakDb, &o.peakDb, 4 * sizeof (float)) == 0 && clipLatched == o.clipLatched
               && numChannels == o.numChannels;
    }
};

// A new juce::AudioBuffer is not cleared, so the fill has to cover every channel in full.
juce::AudioBuffer<float> constantBlock (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
    return b;
}

void process (VesperlyProcessor& p, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
}

// GoogleTest builds a new fixture for each TEST_F, so no latch or level leaks between tests. The
// processor keeps its default stereo layout and is prepared for 48 kHz and 512 samples.
struct PreparedProcessor : ::testing::Test
{
    void SetUp() override { processor.prepareToPlay (48000.0, 512); }
    VesperlyProcessor processor;
};
} // namespace

TEST (ProcessorAnswers, WhatHostsAsk)
{
    VesperlyProcessor p;
    EXPECT_EQ (p.getName(), "Vesperly");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // There is a single program, so selecting index 3 must be ignored, and the name below is the
    // same for an index out of range.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getProgramName (7), "Default");
    EXPECT_EQ (p.getParameters().size(), 0);
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
}

// Input and output must be the same set, and that set must be mono or stereo. The discrete case
// has two channels as well, so it shows that the channel type decides and not the count alone.
TEST (ProcessorLayouts, OnlyMatchingMonoOrStereo)
{
    struct Case { Set in, out; bool accepted; const char* name; };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true, "mono/mono" },
        { Set::stereo(), Set::stereo(), true, "stereo/stereo" },
        { Set::mono(), Set::stereo(), false, "mono/stereo" },
        { Set::stereo(), Set::mono(), false, "stereo/mono" },
        { Set::disabled(), Set::stereo(), false, "no input" },
        { Set::stereo(), Set::disabled(), false, "no output" },
        { Set::disabled(), Set::disabled(), false, "nothing" },
        { Set::create5point1(), Set::create5point1(), false, "5.1" },
        { Set::createLCR(), Set::createLCR(), false, "LCR" },
        { Set::discreteChannels (2), Set::discreteChannels (2), false, "two discrete" },
    };

    // One processor serves all the cases, because checkBusesLayoutSupported only asks and does not
    // apply the layout.
    VesperlyProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.name;
    }

    // Having no buses at all differs from having disabled ones: here both arrays are empty, so
    // code that looks at the first bus finds none.
    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_FALSE (p.checkBusesLayoutSupported (noBuses));
}

// The samples are at full scale, which would set the latch and lift the peak if they were
// measured. Before prepareToPlay only the channel count may change.
TEST (ProcessorBlockLoop, BlocksBeforePrepareOnlyCountChannels)
{
    VesperlyProcessor p;
    auto b = constantBlock (2, 256, 1.0f);
    process (p, b);
    const auto r = Readings::of (p);
    EXPECT_EQ (r.numChannels, 2);
    EXPECT_FALSE (r.clipLatched);
    EXPECT_EQ (r.peakDb, -100.0f);
}

TEST_F (PreparedProcessor, EmptyBlocksChangeNothing)
{
    // The block is mono on a stereo processor on purpose. The empty blocks carry 2 and 0 channels,
    // so a count taken from either of them would replace the 1 and fail the comparison.
    auto loud = constantBlock (1, 64, 0.5f);
    process (processor, loud);
    const auto before = Readings::of (processor);

    juce::AudioBuffer<float> noSamples (2, 0), noChannels (0, 64);
    process (processor, noSamples);
    process (processor, noChannels);
    EXPECT_TRUE (Readings::of (processor) == before);
    EXPECT_EQ (before.numChannels, 1);
}

TEST_F (PreparedProcessor, ClipLatchesAtFullScaleAndNonFinite)
{
    constexpr float belowOne = 0.99999994f;
    // Confirms that belowOne is the float directly below 1, so that the cases test the exact
    // threshold: 1.0 clips and its nearest neighbour does not.
    ASSERT_EQ (std::nextafter (belowOne, 2.0f), 1.0f); // not a constant expression for every compiler
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case { float left, right; bool clips; const char* name; };
    const Case cases[] = {
        { 1.0f, 0.0f, true, "+1 left" },      { 0.0f, -1.0f, true, "-1 right" },
        { belowOne, -belowOne, false, "largest below 1" },
        { nan, 0.0f, true, "NaN" },           { 0.0f, -inf, true, "-Inf" },
        { 0.5f, 0.5f, false, "half scale" },
    };

    for (const auto& c : cases)
    {
        // The latch holds until it is cleared, so without this reset the first case would make the
        // later ones read as clipped.
        processor.reset();
        juce::AudioBuffer<float> b (2, 100);
        b.clear();
        b.setSample (0, 37, c.left);
        b.setSample (1, 37, c.right);
        process (processor, b);
        EXPECT_EQ (Readings::of (processor).clipLatched, c.clips) << c.name;
    }
}

// Peak and RMS treat a NaN as a zero sample, so they must equal those of a block that has 0 in its
// place. Loudness instead restarts and reads -100, and the latch is set.
TEST_F (PreparedProcessor, NonFiniteSamplesMeasureAsZero)
{
    juce::AudioBuffer<float> withNan (2, 512), withZero (2, 512);
    for (int i = 0; i < 512; ++i)
        for (int c = 0; c < 2; ++c)
            withZero.setSample (c, i, 0.25f * std::sin (0.05f * float (i + c)));
    // The copy is taken before either buffer is changed, so the two differ in sample 100 of the
    // left channel and nowhere else.
    withNan.makeCopyOf (withZero);
    withNan.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    withZero.setSample (0, 100, 0.0f);

    VesperlyProcessor reference;
    reference.prepareToPlay (48000.0, 512);
    process (processor, withNan);
    process (reference, withZero);

    const auto r = Readings::of (processor);
    EXPECT_EQ (r.peakDb, Readings::of (reference).peakDb);
    EXPECT_EQ (r.rmsDb, Readings::of (reference).rmsDb);
    EXPECT_EQ (r.lufsMomentary, -100.0f);
    EXPECT_EQ (r.lufsShortTerm, -100.0f);
    EXPECT_TRUE (r.clipLatched);
}

// The peak takes the larger absolute value of the two channels, here 1, or 0 dB. RMS takes their
// mean, (1 - 1) / 2 = 0, and so stays at the floor.
TEST_F (PreparedProcessor, OppositePolarityShowsPeakButNoRms)
{
    // 4800 samples are 0.1 s, which gives the peak envelope time to come within 0.01 dB of full
    // scale.
    juce::AudioBuffer<float> b (2, 4800);
    juce::FloatVectorOperations::fill (b.getWritePointer (0), 1.0f, 4800);
    juce::FloatVectorOperations::fill (b.getWritePointer (1), -1.0f, 4800);
    process (processor, b);
    const auto r = Readings::of (processor);
    EXPECT_NEAR (r.peakDb, 0.0f, 0.01f);
    EXPECT_EQ (r.rmsDb, -100.0f);
    EXPECT_TRUE (r.clipLatched);
}

TEST_F (PreparedProcessor, MonoFoldFeedsTheRmsFollower)
{
    // Stereo (x, x) and mono x give the same mono fold, so the same RMS.
    VesperlyProcessor mono;
    // The layout is set before prepareToPlay, so the processor is prepared as mono.
    mono.setPlayConfigDetails (1, 1, 48000.0, 512);
    mono.prepareToPlay (48000.0, 512);
    auto stereoBlock = constantBlock (2, 512, 0.3f);
    auto monoBlock = constantBlock (1, 512, 0.3f);
    process (processor, stereoBlock);
    process (mono, monoBlock);
    // Exact equality is fair here: 0.3 + 0.3 doubles the float and the scale of 0.5 halves it
    // again, both without rounding.
    EXPECT_EQ (processor.getRmsFollower().getMeanSquare(), mono.getRmsFollower().getMeanSquare());
    EXPECT_EQ (Readings::of (mono).numChannels, 1);
}

TEST_F (PreparedProcessor, OutputIsInputBitForBit)
{
    // Random bit patterns include signalling NaNs, denormals and infinities: any
    // arithmetic on the buffer would change some of them.
    std::mt19937 rng (1234);
    // Three channels include one that takes no part in the metering but must come through
    // unchanged as well.
    for (int channels : { 1, 2, 3 })
    {
        juce::AudioBuffer<float> b (channels, 1024);
        for (int c = 0; c < channels; ++c)
        {
            auto* d = b.getWritePointer (c);
            for (int i = 0; i < 1024; ++i)
            {
                const std::uint32_t bits = rng();
                // The bits are copied instead of assigned as a float, since passing a signalling
                // NaN through a float register can turn it into a quiet one on some platforms.
                std::memcpy (d + i, &bits, sizeof bits);
            }
            // The exponent bits are all set, the top mantissa bit is clear and the mantissa is not
            // zero, which makes a signalling NaN. Writing it at sample 5 ensures that each channel
            // holds at least one.
            const std::uint32_t signallingNan = 0x7fa00001u;
            std::memcpy (d + 5, &signallingNan, sizeof signallingNan);
        }
        juce::AudioBuffer<float> copy;
        copy.makeCopyOf (b);

        process (processor, b);

        // Compared as bytes, because a NaN never equals itself as a float.
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ (std::memcmp (b.getReadPointer (c), copy.getReadPointer (c), 1024 * sizeof (float)), 0)
                << channels << " channels, channel " << c;
    }
}

// The mono buffer keeps the announced size, so a longer block has to go through it in pieces: 3000
// samples make five runs of 512 and one of 440.
TEST_F (PreparedProcessor, BlocksLongerThanAnnouncedArePushedInRuns)
{
    EXPECT_EQ (processor.getMonoBufferSize(), 512);
    auto b = constantBlock (2, 3000, 0.1f);
    process (processor, b);
    EXPECT_EQ (Readings::of (processor).numChannels, 2);
    EXPECT_GT (Readings::of (processor).rmsDb, -100.0f);

    VesperlyProcessor tiny;
    // An announced size of 0 is raised to 1, so the mono buffer can still take a sample. The RMS
    // must not depend on the run length, hence the exact match with the processor that uses 512.
    tiny.prepareToPlay (48000.0, 0);
    EXPECT_EQ (tiny.getMonoBufferSize(), 1);
    process (tiny, b);
    EXPECT_EQ (tiny.getRmsFollower().getMeanSquare(), processor.getRmsFollower().getMeanSquare());
}

// Separates two kinds of restart. prepareToPlay returns the levels to the floor and takes the new
// block size but keeps the latch, while reset also clears the latch. Neither touches the channel
// count.
TEST (ProcessorLifecycle, ResetAndPrepareToPlay)
{
    VesperlyProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto loud = constantBlock (2, 512, 1.0f);
    process (p, loud);
    EXPECT_TRUE (Readings::of (p).clipLatched);
    EXPECT_GT (Readings::of (p).peakDb, -1.0f);

    // prepareToPlay starts the levels afresh but keeps the latch.
    p.prepareToPlay (44100.0, 256);
    auto r = Readings::of (p);
    EXPECT_TRUE (r.clipLatched);
    EXPECT_EQ (r.peakDb, -100.0f);
    EXPECT_EQ (r.rmsDb, -100.0f);
    EXPECT_EQ (r.numChannels, 2);
    EXPECT_EQ (p.getMonoBufferSize(), 256);

    // Raises the levels and the latch again, so that the checks after reset() have something to
    // clear.
    process (p, loud);
    p.reset();
    r = Readings::of (p);
    EXPECT_FALSE (r.clipLatched);
    EXPECT_EQ (r.peakDb, -100.0f);
    EXPECT_EQ (r.rmsDb, -100.0f);
    EXPECT_EQ (r.lufsMomentary, -100.0f);
    EXPECT_EQ (r.lufsShortTerm, -100.0f);
    EXPECT_EQ (p.getPeakFollower().getEnvelope(), 0.0);
    EXPECT_EQ (p.getRmsFollower().getMeanSquare(), 0.0);
    EXPECT_EQ (r.numChannels, 2);
    EXPECT_EQ (p.getMonoBufferSize(), 256);
}

TEST (ProcessorLifecycle, BadSampleRatesFallBack)
{
    // NaN needs its own case because comparisons such as rate <= 0 are false for it, so a check
    // written that way would let it through.
    for (double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        VesperlyProcessor p;
        p.prepareToPlay (rate, 512);
        EXPECT_EQ (p.getPeakFollower().getSampleRate(), 44100.0);
        EXPECT_EQ (p.getRmsFollower().getSampleRate(), 44100.0);
        auto b = constantBlock (2, 512, 0.5f);
        process (p, b);
        // A constant 0.5 is 20 log10 (0.5) = -6.02 dB, so the followers work at the fallback rate
        // and do not merely report it.
        EXPECT_NEAR (Readings::of (p).peakDb, -6.02f, 0.05f) << rate;
    }
}

namespace
{
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }

// The sizes are compared first, since memcmp would otherwise read past the end of the shorter
// vector. Comparing bytes suits element types without padding, such as float.
template <typename T>
bool sameBits (const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (T)) == 0;
}

// The block loop written out sample by sample with the followers' own updates, the
// yardstick for the processor's single pass.
struct PlainBlockLoop
{
    PeakFollower peak;
    RmsFollower rms;
    SpectralEngine engine;
    std::vector<float> mono;
    // Only ever set by process, never cleared there, so the caller has to clear it to judge a
    // single block.
    bool clipped = false;

    PlainBlockLoop (double rate, int capacity) : mono (static_cast<size_t> (capacity))
    {
        peak.prepare (rate);
        rms.prepare (rate);
        // These settings must equal those of the processor's own engine, or the spectra compared
        // after each block could not match.
        engine.prepare (rate, 11, 512, 28.0, 5);
    }

    // Needs a block with at least one channel, since scale divides by the number used. Channels
    // beyond the second are ignored.
    void process (const juce::AudioBuffer<float>& b)
    {
        juce::ScopedNoDenormals noDenormals;
        const int used = std::min (b.getNumChannels(), 2);
        const float scale = 1.0f / static_cast<float> (used);
        int fill = 0;
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            float sum = 0.0f, peakInput = 0.0f;
            for (int c = 0; c < used; ++c)
            {
                float x = b.getSample (c, i);
                // A non-finite sample sets the clip flag and then counts as zero, so it reaches
                // neither the followers nor the engine.
                if (! std::isfinite (x))
                {
                    clipped = true;
                    x = 0.0f;
                }
                // Channels are added in order in single precision. Another order or a wider type
                // could round differently and break the match in bits.
                sum = sum + x;
                peakInput = std::max (peakInput, std::abs (x));
            }
            mono[static_cast<size_t> (fill++)] = sum * scale;
            clipped = clipped || peakInput >= 1.0f;
            peak.update (static_cast<double> (peakInput));
            rms.update (sum * scale);
            // A full buffer is handed over at once and filled again from the start. With a
            // capacity of 512, a block of 513 samples is pushed as 512 and then 1.
            if (fill == static_cast<int> (mono.size()))
            {
                engine.pushSamples (mono.data(), fill);
                fill = 0;
            }
        }
        // The remainder is pushed before returning, so no sample waits in mono for the next block
        // and the engine is up to date when it is analysed.
        if (fill > 0)
            engine.pushSamples (mono.data(), fill);
    }
};
} // namespace

TEST (ProcessorBlockLoop, MatchesThePlainLoopBitForBit)
{
    const int lengths[] = { 512, 1, 7, 3000, 513, 64, 512, 4, 1024, 511 };
    const float denormal = std::numeric_limits<float>::denorm_min() * 5.0f;

    for (const SimdLevel simdLevel : simdLevelsToTest())
    for (int channels : { 1, 2, 3 })
    {
        SCOPED_TRACE (simd::nameOf (simdLevel));
        VesperlyProcessor processor;
        processor.setSimdCeiling (simdLevel);
        // A three-channel block meets a processor prepared for stereo, because layouts above two
        // channels are not accepted.
        processor.setPlayConfigDetails (std::min (channels, 2), std::min (channels, 2), 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        // The ceiling is only an upper limit, so this makes sure that the level under test is the
        // one in use.
        ASSERT_EQ (processor.getSimdLevel(), simdLevel);
        PlainBlockLoop reference (48000.0, 512);

        // The same seed for each combination gives the SIMD levels identical blocks for a given
        // channel count.
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        for (int b = 0; b < 80; ++b)
        {
            // The level changes from block to block, some blocks go over full scale;
            // full-scale, denormal and non-finite samples are mixed in.
            const int samples = lengths[b % std::size (lengths)];
            // The exponent lies between -4 and 0, so the level runs from 0.0001 to 1. Blocks 4,
            // 13, 22 and so on are raised by half, which can take samples past full scale.
            const float level = std::pow (10.0f, -2.0f + 2.0f * dist (rng)) * (b % 9 == 4 ? 1.5f : 1.0f);
            juce::AudioBuffer<float> block (channels, samples);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < samples; ++i)
                    block.setSample (c, i, level * dist (rng));
            block.setSample (channels - 1, samples / 3, denormal);
            // Hits blocks 6, 19, 32 and so on: even ones get -1, which clips exactly at the
            // threshold, and odd ones get infinity.
            if (b % 13 == 6)
                block.setSample (0, samples / 2, b % 2 == 0 ? -1.0f : std::numeric_limits<float>::infinity());
            // With three channels this NaN lands in the unmeasured third one, where it must not
            // set the latch.
            if (b % 11 == 10)
                block.setSample (channels - 1, samples - 1, std::numeric_limits<float>::quiet_NaN());

            // Both flags are cleared before each block. Otherwise they would stay true after the
            // first clipped block and the comparison would show nothing more.
            processor.getMeterSnapshot().clipLatched.store (false);
            reference.clipped = false;
            process (processor, block);
            reference.process (block);

            const auto r = Readings::of (processor);
            // The assertions stop at the first difference, because the state carries over and
            // later blocks would only repeat it.
            ASSERT_TRUE (sameBits (processor.getPeakFollower().getEnvelope(), reference.peak.getEnvelope()))
                << channels << " channels, block " << b;
            ASSERT_TRUE (sameBits (processor.getRmsFollower().getMeanSquare(), reference.rms.getMeanSquare()))
                << channels << " channels, block " << b;
            ASSERT_EQ (r.peakDb, reference.peak.levelDb());
            ASSERT_EQ (r.rmsDb, reference.rms.levelDb());
            ASSERT_EQ (r.clipLatched, reference.clipped) << channels << " channels, block " << b;

            // Equal spectra after every block: the engine got the same mono samples.
            auto& engine = processor.getSpectralEngine();
            // Both engines are analysed at the same points, so whatever state they keep between
            // analyses stays in step.
            ASSERT_EQ (engine.analyse(), reference.engine.analyse());
            ASSERT_TRUE (sameBits (engine.getBinMagnitudeDb(), reference.engine.getBinMagnitudeDb()));
            ASSERT_TRUE (sameBits (engine.getBinAliveness(), reference.engine.getBinAliveness()));
        }
        // Makes sure that the match was not between two silent meters.
        EXPECT_GT (Readings::of (processor).rmsDb, -100.0f);
    }
}
