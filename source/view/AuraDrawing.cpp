#include "AuraView.h"

// The aura outline, its fills and glow columns, and the harmonic markers.
void AuraView::drawAura (juce::Graphics&, float, float) const {}
void AuraView::drawHarmonicMarkers (juce::Graphics&, float) const {}
