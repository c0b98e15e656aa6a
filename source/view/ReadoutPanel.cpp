#include "AuraView.h"

// The readout panel at the right edge.
void AuraView::drawReadoutPanel (juce::Graphics&, float, float) {}
void AuraView::drawReadoutRow (juce::Graphics&, ReadoutCursor&, const juce::String&, const juce::String&,
                               const juce::String&, juce::Colour) const {}
juce::String AuraView::noteNameFor (double) { return {}; }
