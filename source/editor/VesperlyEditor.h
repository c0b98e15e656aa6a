#pragma once

#include "AuraView.h"

#include <juce_audio_processors/juce_audio_processors.h>

class VesperlyProcessor;

// The plug-in window: a header band with the logo, title, tagline and link, and the
// aura view below it. Remembers its size in the processor.
class VesperlyEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int headerHeight = 44;
    static constexpr int minWidth = 680, minHeight = 420;
    static constexpr int maxWidth = 2400, maxHeight = 1400;

    explicit VesperlyEditor (VesperlyProcessor& processorToEdit);
    ~VesperlyEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    AuraView& getView() noexcept { return view; }

private:
    VesperlyProcessor& processor;
    AuraView view;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VesperlyEditor)
};
