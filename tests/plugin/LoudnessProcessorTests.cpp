#include "VesperlyProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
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
    ASSERT_GT (momentary (processor), -20.0f);
    ASSERT_GT (shortTerm (processor), -30.0f);

    auto broken = toneBlock (2, 512, 0);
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
        juce::FloatVectorOperations::fill (three.getWritePointer (2), 0.9f, 1024);
        auto two = toneBlock (2, 1024, b * 1024);
        run (wide, three);
        run (stereo, two);
    }
    EXPECT_EQ (momentary (wide), momentary (stereo));
    EXPECT_EQ (shortTerm (wide), shortTerm (stereo));
    EXPECT_GT (momentary (wide), -20.0f);
}
