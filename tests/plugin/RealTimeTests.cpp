#include "AllocationCounter.h"
#include "VesperlyProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The audio thread must never allocate: once prepareToPlay has run, no block of any
// shape or content may reach the global operator new.
TEST (RealTime, ProcessBlockAllocatesNothing)
{
    for (const int channels : { 1, 2 })
    {
        VesperlyProcessor processor;
        processor.setPlayConfigDetails (channels, channels, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);

        // Built before counting: the host owns these buffers.
        juce::AudioBuffer<float> normal (channels, 512), longer (channels, 3000), single (channels, 1), clipped (channels, 256);
        for (auto* b : { &normal, &longer, &single, &clipped })
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < b->getNumSamples(); ++i)
                    b->setSample (c, i, 0.5f * std::sin (0.01f * float (i + 100 * c)));
        clipped.setSample (0, 10, 1.5f);
        juce::AudioBuffer<float> withNan;
        withNan.makeCopyOf (normal);
        withNan.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
        juce::MidiBuffer midi;

        const AllocationCounter counter;
        for (int round = 0; round < 50; ++round)
            for (auto* b : { &normal, &longer, &single, &clipped, &withNan })
                processor.processBlock (*b, midi);
        processor.reset();
        processor.processBlock (normal, midi);
        EXPECT_EQ (counter.count(), 0u) << channels << " channels";
    }
}

TEST (RealTime, AnalysisOfTheHandedOverSamplesAllocatesNothingOnceRunning)
{
    VesperlyProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    for (int i = 0; i < 512; ++i)
        for (int c = 0; c < 2; ++c)
            block.setSample (c, i, 0.3f * std::sin (0.07f * float (i)));
    juce::MidiBuffer midi;

    // The first pass after prepareToPlay takes over the engine's new buffers.
    processor.processBlock (block, midi);
    processor.getSpectralEngine().analyse();

    const AllocationCounter counter;
    for (int tick = 0; tick < 30; ++tick)
    {
        for (int b = 0; b < 4; ++b)
            processor.processBlock (block, midi);
        processor.getSpectralEngine().analyse();
    }
    EXPECT_EQ (counter.count(), 0u);
}
