#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The framework's GUI classes need a message manager; no display is needed for
// anything these tests do (components are painted into images, never shown).
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
