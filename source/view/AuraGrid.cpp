#include "AuraView.h"

// Frequency and level grid, keyboard strip and frequency labels.
void AuraView::drawGrid (juce::Graphics&, float, float) const {}
void AuraView::drawKeyboardStrip (juce::Graphics&, float, float) const {}
void AuraView::drawFrequencyLabels (juce::Graphics&, float) const {}
