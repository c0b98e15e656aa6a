#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The window benchmarks' baseline: an opaque window repainting all of itself with one
// fill at 30 Hz. Shown as a window of its own, and as the editor of the plain bench
// plug-in (bench/plain-plugin).
class PlainWindow : public juce::Component, private juce::Timer
{
public:
    PlainWindow()
    {
        setOpaque (true);
        startTimerHz (30);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff181b20)); }

private:
    void timerCallback() override { repaint(); }
};
