#include "AuraView.h"

#include "Palette.h"
#include "VesperlyProcessor.h"

#include <algorithm>
#include <cmath>

AuraView::AuraView (VesperlyProcessor& processorToShow) : processor (processorToShow)
{
    setWantsKeyboardFocus (false);
    startTimerHz (timerRateHz);
}

AuraView::~AuraView() = default;

float AuraView::plotWidth() const noexcept { return static_cast<float> (std::max (getWidth() - readoutPanelWidth, 1)); }
float AuraView::plotHeight() const noexcept { return static_cast<float> (std::max (getHeight() - frequencyStripHeight, 1)); }

float AuraView::frequencyToX (double frequencyHz) const noexcept
{
    const double f = std::clamp (frequencyHz, minFrequencyHz, maxFrequencyHz);
    return static_cast<float> (std::log (f / minFrequencyHz) / std::log (1000.0)) * plotWidth();
}

double AuraView::xToFrequency (float x) const noexcept
{
    const double t = std::clamp (static_cast<double> (x / plotWidth()), 0.0, 1.0);
    return minFrequencyHz * std::pow (1000.0, t);
}

float AuraView::levelToY (float db) const noexcept
{
    const float h = plotHeight();
    return h - (db - levelFloorDb) / -levelFloorDb * h;
}

void AuraView::timerCallback()
{
    processor.getSpectralEngine().analyse();
    repaint();
}

void AuraView::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);

    const float w = plotWidth();
    const float h = plotHeight();

    drawGrid (g, w, h);
    drawAura (g, w, h);
    drawHarmonicMarkers (g, h);
    drawKeyboardStrip (g, w, h);
    drawFrequencyLabels (g, w);
    drawHoverInspector (g, w, h);
    drawReadoutPanel (g, w, static_cast<float> (getHeight()));
}

void AuraView::mouseMove (const juce::MouseEvent& event)
{
    mousePosition = event.position;
    hovering = mousePosition.x < plotWidth() && mousePosition.y < plotHeight();
}

void AuraView::mouseExit (const juce::MouseEvent&) { hovering = false; }

void AuraView::mouseDown (const juce::MouseEvent& event)
{
    if (clipBounds.contains (event.getPosition()))
        processor.getMeterSnapshot().clipLatched.store (false);
}
