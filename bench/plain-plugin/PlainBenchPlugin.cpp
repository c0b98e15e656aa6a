// The window benchmarks' baseline as a plug-in: a pass-through processor with no
// parameters whose editor is the plain window (one opaque fill at 30 Hz), built with
// the same framework and client as Vesperly. A host shows its editor exactly as it
// shows ours, so the two rows differ only in what the editor does. Its state is the
// editor's size, so a host sets the size the way it restores ours.

#include "../support/PlainWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
constexpr int defaultWidth = 980, defaultHeight = 560;
constexpr int minSize = 100, maxSize = 8192;

class PlainBenchProcessor : public juce::AudioProcessor
{
public:
    PlainBenchProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return JucePlugin_Name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet();
    }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // Eight bytes: width and height, little-endian.
    void getStateInformation (juce::MemoryBlock& destData) override
    {
        juce::MemoryOutputStream out (destData, false);
        out.writeInt (width);
        out.writeInt (height);
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        if (sizeInBytes < 8)
            return;
        juce::MemoryInputStream in (data, static_cast<size_t> (sizeInBytes), false);
        const int w = in.readInt(), h = in.readInt();
        if (w >= minSize && w <= maxSize && h >= minSize && h <= maxSize)
        {
            width = w;
            height = h;
        }
    }

    int width = defaultWidth, height = defaultHeight;
};

// The plain window fills the editor; the editor paints nothing of its own (an opaque
// child covering it is all the framework paints).
class PlainBenchEditor : public juce::AudioProcessorEditor
{
public:
    explicit PlainBenchEditor (PlainBenchProcessor& p) : AudioProcessorEditor (p), processor (p)
    {
        // Read the size first: setResizeLimits already resizes the empty editor.
        const int w = p.width, h = p.height;
        setOpaque (true);
        addAndMakeVisible (plain);
        setResizable (true, false);
        setResizeLimits (minSize, minSize, maxSize, maxSize);
        setSize (w, h);
    }

    void resized() override
    {
        plain.setBounds (getLocalBounds());
        processor.width = getWidth();
        processor.height = getHeight();
    }

private:
    PlainBenchProcessor& processor;
    PlainWindow plain;
};

juce::AudioProcessorEditor* PlainBenchProcessor::createEditor() { return new PlainBenchEditor (*this); }
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new PlainBenchProcessor(); }
