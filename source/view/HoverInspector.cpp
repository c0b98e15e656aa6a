#include "AuraView.h"

// The hover inspector: a line and a box naming frequency, level and note.
void AuraView::drawHoverInspector (juce::Graphics&, float, float) const {}
juce::String AuraView::formatFrequency (double) { return {}; }
