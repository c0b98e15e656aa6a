#pragma once

#include "AuraView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

class VesperlyProcessor;

// The eye with a slit pupil, drawn into area (designed on a 32 x 32 grid).
void drawLogoMark (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, float opacity);

// The plug-in window: a header band with the logo, title, tagline and link, and the
// aura view below it. Remembers its size in the processor.
class VesperlyEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int headerHeight = 44;

    static constexpr const char* tagline = "shows what is alive in your mix - and never touches it";
    static constexpr const char* linkCaption = "halvorn.audio";

    explicit VesperlyEditor (VesperlyProcessor& processorToEdit);
    ~VesperlyEditor() override;

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    // Leaving the editor (or passing into the view) drops the link's hover colour.
    void mouseExit (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    AuraView& getView() noexcept { return view; }
    juce::Rectangle<int> getLinkArea() const noexcept { return linkArea; }
    bool isLinkHovered() const noexcept { return linkHovered; }

    // Opens the maker's web address; replaceable so tests can click without a browser.
    std::function<void (const juce::URL&)> openLink = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };

private:
    void setLinkHovered (bool shouldBeHovered);

    VesperlyProcessor& processor;
    AuraView view;
    juce::Rectangle<int> linkArea;
    bool linkHovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VesperlyEditor)
};
