/*
 * Checks the loudness readings that VesperlyProcessor publishes in its meter snapshot by sending
 * blocks through processBlock and comparing with a second source: a fresh processor, a stereo one,
 * or a LoudnessMeter held at the plain SIMD level. Comparisons are exact, down to filter memories,
 * so both sides need identical samples and the same preparation before the first block. A block
 * holding a non-finite sample is expected to restart the metering.
 */
#include "VesperlyProcessor.h"
#include "SimdLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{
// Channel c has amplitude 0.5 + 0.2c and its own phase. Passing the running sample count as offset
// joins successive blocks into one unbroken sine.
juce::AudioBuffer<float> toneBlock (int channels, int samples, int offset)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, (0.5f + 0.2f * float (c)) * std::sin (0.13f * float (offset + i) + float (c)));
    return b;
}

void run (VesperlyProcessor& p, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
}

float momentary (const VesperlyProcessor& p) { return p.getMeterSnapshot().lufsMomentary.load(); }
float shortTerm (const VesperlyProcessor& p) { return p.getMeterSnapshot().lufsShortTerm.load(); }
} // namespace

TEST (ProcessorLoudness, NonFiniteBlockRestartsMetering)
{
    VesperlyProcessor processor, fresh;
    processor.prepareToPlay (48000.0, 512);
    fresh.prepareToPlay (48000.0, 512);

    for (int b = 0; b < 40; ++b)
    {
        auto block = toneBlock (2, 512, b * 512);
        run (processor, block);
    }
    // 40 blocks of 512 are about 0.43 s. Both readings must have left the -100 floor first, or the
    // fall back to it below would prove nothing.
    ASSERT_GT (momentary (processor), -20.0f);
    ASSERT_GT (shortTerm (processor), -30.0f);

    auto broken = toneBlock (2, 512, 0);
    // One bad sample condemns the whole block: the 300 clean samples before it must leave no trace
    // in the readings.
    broken.setSample (1, 300, std::numeric_limits<float>::infinity());
    run (processor, broken);
    EXPECT_EQ (momentary (processor), -100.0f);
    EXPECT_EQ (shortTerm (processor), -100.0f);

    // The next clean block is metered as if it were the first.
    auto clean = toneBlock (2, 512, 7);
    auto same = toneBlock (2, 512, 7);
    run (processor, clean);
    run (fresh, same);
    EXPECT_EQ (momentary (processor), momentary (fresh));
    EXPECT_EQ (shortTerm (processor), shortTerm (fresh));
    EXPECT_GT (momentary (processor), -100.0f);

    // reset() has to give the same clean start. The fresh processor has seen a single block, so
    // its reading still serves as the expected value.
    processor.reset();
    EXPECT_EQ (momentary (processor), -100.0f);
    auto again = toneBlock (2, 512, 7);
    run (processor, again);
    EXPECT_EQ (momentary (processor), momentary (fresh));
}

TEST (ProcessorLoudness, ThreeChannelsAreMeasuredOnTwo)
{
    VesperlyProcessor wide, stereo;
    wide.prepareToPlay (44100.0, 1024);
    stereo.prepareToPlay (44100.0, 1024);

    for (int b = 0; b < 10; ++b)
    {
        auto three = toneBlock (3, 1024, b * 1024);
        // A loud constant in the third channel would shift the result if it were measured, while
        // the first two channels equal the stereo block.
        juce::FloatVectorOperations::fill (three.getWritePointer (2), 0.9f, 1024);
        auto two = toneBlock (2, 1024, b * 1024);
        run (wide, three);
        run (stereo, two);
    }
    EXPECT_EQ (momentary (wide), momentary (stereo));
    EXPECT_EQ (shortTerm (wide), shortTerm (stereo));
    EXPECT_GT (momentary (wide), -20.0f);
}

namespace
{
// Tells 0.0 from -0.0 and accepts identical NaNs, unlike ==.
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }

bool sameMemories (const SvfFilter& a, const SvfFilter& b)
{
    return sameBits (a.getIc1eq(), b.getIc1eq()) && sameBits (a.getIc2eq(), b.getIc2eq());
}

// Compares both filter slots even for a mono meter, so a stray update of the second one is caught
// too.
bool sameMeterState (const LoudnessMeter& a, const LoudnessMeter& b)
{
    bool same = sameBits (a.getMomentaryMeanSquare(), b.getMomentaryMeanSquare())
             && sameBits (a.getShortTermMeanSquare(), b.getShortTermMeanSquare());
    for (int slot = 0; slot < 2; ++slot)
        same = same && sameMemories (a.getShelf (slot), b.getShelf (slot))
                    && sameMemories (a.getHighPass (slot), b.getHighPass (slot));
    return same;
}

// Noise whose level changes from block to block, with full-scale, tiny and
// denormal samples mixed in, and an occasional non-finite one.
juce::AudioBuffer<float> varyingBlock (std::mt19937& rng, int channels, int samples, bool nonFinite)
{
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    // The exponent runs from 0 to -3, so the level lies between 1 and 0.001.
    const float level = std::pow (10.0f, -3.0f * std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, level * dist (rng));
    b.setSample (0, samples / 2, 1.0f);
    b.setSample (channels - 1, samples / 3, 1.0e-41f);
    // The NaN sits in the last sample of the last measured channel, so it turns up only after the
    // rest of the block. With three channels that is channel 1, as the third is not measured.
    if (nonFinite)
        b.setSample (std::min (channels, 2) - 1, samples - 1, std::numeric_limits<float>::quiet_NaN());
    return b;
}
} // namespace

TEST (ProcessorLoudness, SamePassMeteringMatchesTheMeterBitForBit)
{
    struct Case { int preparedChannels, blockChannels; const char* name; };
    const Case cases[] = {
        { 2, 2, "stereo" },
        { 1, 1, "mono" },
        { 1, 2, "stereo block, mono meter" },
        { 2, 1, "mono block, stereo meter" },
        { 2, 3, "three channels" },
    };
    // Lengths below, at and above the announced 512, including odd ones that leave a remainder
    // after any vector width.
    const int lengths[] = { 512, 1, 7, 3000, 513, 64, 512, 4, 1024 };

    // Every level of the processor against the plain meter.
    for (const SimdLevel level : simdLevelsToTest())
    for (const auto& c : cases)
    {
        SCOPED_TRACE (simd::nameOf (level));
        VesperlyProcessor processor;
        processor.setSimdCeiling (level);
        processor.setPlayConfigDetails (c.preparedChannels, c.preparedChannels, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        ASSERT_EQ (processor.getSimdLevel(), level);
        LoudnessMeter reference;
        reference.setSimdCeiling (SimdLevel::plain);
        reference.prepare (48000.0, c.preparedChannels);

        std::mt19937 rng (99);
        for (int b = 0; b < 60; ++b)
        {
            const int samples = lengths[b % std::size (lengths)];
            auto block = varyingBlock (rng, c.blockChannels, samples, b % 17 == 9);
            // The reference reads the same buffer afterwards, which relies on the processor
            // leaving the audio unchanged.
            run (processor, block);

            {
                juce::ScopedNoDenormals noDenormals; // as in the processor
                // True for blocks 9, 26 and 43, of 512, 1024 and 4 samples. The reference skips
                // such a block and restarts.
                if (b % 17 == 9)
                    reference.resetState();
                else
                    reference.process (block.getArrayOfReadPointers(), c.blockChannels, samples);
            }

            ASSERT_TRUE (sameMeterState (processor.getLoudnessMeter(), reference)) << c.name << ", block " << b;
            ASSERT_EQ (momentary (processor), reference.momentaryLufs()) << c.name;
            ASSERT_EQ (shortTerm (processor), reference.shortTermLufs()) << c.name;
        }
        // Guards against both sides agreeing merely because they sit at the floor.
        EXPECT_GT (momentary (processor), -100.0f) << c.name;
    }
}
