#include "AuraView.h"

#include "Palette.h"
#include "VesperlyProcessor.h"

#include <algorithm>
#include <cmath>

AuraView::AuraView (VesperlyProcessor& processorToShow) : processor (processorToShow)
{
    setWantsKeyboardFocus (false);
    // The view fills all of itself, so the editor behind it is neither painted under it
    // nor repainted with it on every tick.
    setOpaque (true);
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

double AuraView::shownPitchHz() const noexcept
{
    const auto& engine = processor.getSpectralEngine();
    const double pitchHz = engine.getPitchHz();
    if (! (pitchHz > minFrequencyHz) || ! (feedActivity > 0.05f) || engine.getFftSize() <= 0)
        return 0.0;

    const double binWidth = engine.getSampleRate() / engine.getFftSize();
    const auto n = static_cast<long> (smoothedAliveness.size());
    for (int harmonic = 1; harmonic <= 3; ++harmonic)
    {
        const long idx = std::lround (harmonic * pitchHz / binWidth);
        if (idx >= 1 && idx < n && smoothedAliveness[static_cast<std::size_t> (idx)] >= aliveThreshold)
            return pitchHz;
    }
    return 0.0;
}

void AuraView::timerCallback()
{
    auto& engine = processor.getSpectralEngine();
    const bool fresh = engine.analyse();

    // Near 1 while frames keep arriving; fades the aura and gates the pitch displays.
    feedActivity += ((fresh ? 1.0f : 0.0f) - feedActivity) * (fresh ? 0.5f : 0.08f);

    const auto& aliveness = engine.getBinAliveness();
    const auto& magnitudeDb = engine.getBinMagnitudeDb();

    // Only a change of bin count (new rate or FFT size) allocates.
    if (smoothedAliveness.size() != aliveness.size())
        smoothedAliveness.assign (aliveness.size(), 0.0f);

    // Fast rise, slow fall.
    for (size_t i = 0; i < aliveness.size(); ++i)
    {
        const float a = aliveness[i];
        const float s = smoothedAliveness[i];
        smoothedAliveness[i] = s + (a - s) * (a > s ? 0.34f : 0.09f);
    }

    // ALIVE: the share of the audible spectrum's amplitude in alive bins, so loud
    // alive partials count more than quiet ones. Bin 0 (DC) never counts.
    float aliveTarget = 0.0f;
    const size_t m = std::min (aliveness.size(), magnitudeDb.size());
    const int fftSize = engine.getFftSize();
    const double binWidth = fftSize > 0 ? engine.getSampleRate() / static_cast<double> (fftSize) : 0.0;

    if (m >= 2 && binWidth > 0.0)
    {
        double total = 0.0, alive = 0.0;
        for (size_t i = 1; i < m; ++i)
        {
            const double f = static_cast<double> (i) * binWidth;
            if (f < minFrequencyHz || f > maxFrequencyHz)
                continue;

            const double amplitude = std::pow (10.0, static_cast<double> (magnitudeDb[i]) / 20.0);
            total += amplitude;
            if (aliveness[i] >= aliveThreshold)
                alive += amplitude;
        }

        if (total > 0.0)
            aliveTarget = static_cast<float> (alive * 100.0 / total);
    }

    alivePercent += (aliveTarget - alivePercent) * 0.2f;

    // Peak hold counts ticks as 1/30 s: 60 ticks unchanged, then 0.4 dB per tick
    // down to the current peak.
    const float peak = processor.getMeterSnapshot().peakDb.load (std::memory_order_relaxed);
    if (peak > heldPeakDb)
    {
        heldPeakDb = peak;
        holdSecondsLeft = 2.0;
    }
    else if (holdSecondsLeft > 0.0)
    {
        holdSecondsLeft -= 1.0 / 30.0;
    }
    else
    {
        heldPeakDb = std::max (peak, heldPeakDb - 0.4f);
    }

    repaint();
}

void AuraView::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    // Composed in software images only for the software renderer where they map 1:1 onto
    // its pixels; other renderers and scaled contexts (high-density screens) get the
    // layers drawn directly, looking as they always have there.
    if (! fastComposition || ! AuraCompositor::canCompose (g, w, h))
    {
        paintLayers (g, true);
        return;
    }

    const bool hasAura = collectAuraPoints (plotWidth(), plotHeight());
    compositor.compose (g, w, h, Palette::background, hasAura, plotHeight(), feedActivity,
                        [this] (juce::Graphics& band) { paintLayers (band, false); });
}

void AuraView::paintLayers (juce::Graphics& g, bool fillBackground)
{
    if (fillBackground)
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
