#include "VesperlyEditor.h"

#include "Palette.h"
#include "VesperlyProcessor.h"

VesperlyEditor::VesperlyEditor (VesperlyProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit), processor (processorToEdit), view (processorToEdit)
{
    addAndMakeVisible (view);

    // Read the remembered size first: setResizeLimits already resizes the empty
    // editor, and every resize writes the current size back into the processor.
    const int w = processor.getEditorWidth();
    const int h = processor.getEditorHeight();

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (w, h);
    setWantsKeyboardFocus (false);
}

VesperlyEditor::~VesperlyEditor() = default;

void VesperlyEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
}

void VesperlyEditor::resized()
{
    view.setBounds (0, headerHeight, getWidth(), juce::jmax (0, getHeight() - headerHeight));
    processor.setEditorSize (getWidth(), getHeight());
}
