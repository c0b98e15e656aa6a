#include "AuraView.h"

#include "AuraLayers.h"
#include "Palette.h"
#include "VesperlyProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float columnWidth = 3.0f;
constexpr float glowLevelThreshold = 0.05f;
constexpr int maxHarmonicMarkers = 6;

// Paint runs on the message thread only; reusing these keeps a steady frame from
// allocating for its points and its outline.
std::vector<AuraLayers::AuraPoint>& scratchPoints()
{
    thread_local std::vector<AuraLayers::AuraPoint> points;
    return points;
}

juce::Path& scratchPath()
{
    thread_local juce::Path path;
    return path;
}

float normalisedLevel (float db) { return std::clamp ((db + 90.0f) / 90.0f, 0.0f, 1.0f); }
} // namespace

juce::Colour AuraLayers::pointColour (const AuraPoint& point, float feedActivity)
{
    const float aliveness = std::clamp (point.aliveness, 0.0f, 1.0f);
    const float alpha = std::clamp ((0.25f + 0.75f * aliveness) * point.level * feedActivity, 0.0f, 1.0f);
    return Palette::teal.interpolatedWith (Palette::amber, aliveness).withAlpha (alpha);
}

void AuraLayers::collectPoints (std::vector<AuraPoint>& points, const AuraView& view, const float* levelsDb,
                                const float* smoothedAliveness, int numBins, double sampleRate, int fftSize,
                                float plotWidth, float plotHeight)
{
    points.clear();
    points.reserve (static_cast<std::size_t> (plotWidth / columnWidth) + 4);

    if (fftSize <= 0)
        return;

    const float h = plotHeight;
    int column = -1;
    float best = -1.0f;
    AuraPoint candidate;

    for (int i = 1; i < numBins; ++i)
    {
        const double f = i * sampleRate / fftSize;
        if (f < AuraView::minFrequencyHz || f > AuraView::maxFrequencyHz)
            continue;

        const float x = view.frequencyToX (f);
        const int c = static_cast<int> (x / columnWidth);
        const float u = normalisedLevel (levelsDb[i]);

        if (c != column)
        {
            if (column >= 0)
                points.push_back (candidate);

            column = c;
            best = -1.0f;
        }

        if (u > best)
        {
            best = u;
            candidate = { x, h - u * h, smoothedAliveness[i], u };
        }
    }

    if (column >= 0)
        points.push_back (candidate);
}

void AuraLayers::paint (juce::Graphics& g, const std::vector<AuraPoint>& points, float plotHeight, float feedActivity)
{
    const auto k = points.size();
    if (k < 2)
        return;

    const float h = plotHeight;
    const auto& first = points.front();
    const auto& last = points.back();

    // Quadratic segments through the midpoints, bending toward the points themselves.
    auto& outline = scratchPath();
    outline.clear();
    outline.startNewSubPath (first.x, h);
    outline.lineTo (first.x, first.y);

    for (std::size_t j = 1; j < k; ++j)
    {
        const auto& a = points[j - 1];
        const auto& b = points[j];
        outline.quadraticTo (a.x, a.y, (a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
    }

    outline.lineTo (last.x, h);
    outline.closeSubPath();

    g.setGradientFill (juce::ColourGradient (Palette::auraShadow.withAlpha (0.0f), 0.0f, h,
                                             Palette::auraBody.withAlpha (feedActivity * 0.5f), 0.0f, 0.0f, false));
    g.fillPath (outline);

    // Colour follows the points along x only; the outline carries the levels.
    const float span = std::max (last.x - first.x, 1.0f);
    juce::ColourGradient spectral (pointColour (first, feedActivity), first.x, 0.0f,
                                   pointColour (last, feedActivity), last.x, 0.0f, false);

    for (std::size_t j = 1; j + 1 < k; ++j)
    {
        const double proportion = std::clamp ((points[j].x - first.x) / span, 0.001f, 0.999f);
        spectral.addColour (proportion, pointColour (points[j], feedActivity));
    }

    g.setGradientFill (spectral);
    g.fillPath (outline);

    for (const auto& p : points)
    {
        float a = p.aliveness;
        if (a < 0.0f)
            continue;

        a = std::min (a, 1.0f);
        if (! (a > AuraView::aliveThreshold) || ! (p.level > glowLevelThreshold))
            continue;

        const float intensity = (a - AuraView::aliveThreshold) / (1.0f - AuraView::aliveThreshold) * p.level * feedActivity;
        const float width = a * 9.0f + 3.0f;
        const float half = width * 0.5f;

        juce::ColourGradient glow (juce::Colours::transparentBlack, p.x - half, 0.0f,
                                   juce::Colours::transparentBlack, p.x + half, 0.0f, false);
        glow.addColour (0.5, Palette::amberGlow.withAlpha (std::clamp (intensity * 0.22f, 0.0f, 0.5f)));
        g.setGradientFill (glow);
        g.fillRect (juce::Rectangle<float> (p.x - half, p.y, width, h - p.y));

        g.setColour (Palette::amberCore.withAlpha (std::clamp (intensity * 0.3f, 0.0f, 0.6f)));
        g.fillRect (juce::Rectangle<float> (p.x - 0.6f, p.y, 1.2f, std::min (14.0f, h - p.y)));
    }
}

void AuraView::drawAura (juce::Graphics& g, float width, float height) const
{
    const auto& engine = processor.getSpectralEngine();
    const auto& levels = engine.getBinMagnitudeDb();
    const auto& aliveness = engine.getBinAliveness();

    const auto n = std::min ({ smoothedAliveness.size(), aliveness.size(), levels.size() });
    if (n <= 2)
        return;

    auto& points = scratchPoints();
    AuraLayers::collectPoints (points, *this, levels.data(), smoothedAliveness.data(), static_cast<int> (n),
                               engine.getSampleRate(), engine.getFftSize(), width, height);
    AuraLayers::paint (g, points, height, feedActivity);
}

void AuraView::drawHarmonicMarkers (juce::Graphics& g, float height) const
{
    const auto& engine = processor.getSpectralEngine();
    const auto n = static_cast<long> (std::min (smoothedAliveness.size(), engine.getBinAliveness().size()));
    if (n <= 2)
        return;

    const double f0 = engine.getPitchHz();
    if (! (f0 > minFrequencyHz) || engine.getFftSize() <= 0)
        return;

    const double binWidth = engine.getSampleRate() / engine.getFftSize();
    if (! (binWidth > 0.0) || ! (feedActivity > 0.05f))
        return;

    long previous = -1;

    for (int harmonic = 1; harmonic <= maxHarmonicMarkers; ++harmonic)
    {
        const double fh = harmonic * f0;
        if (fh > maxFrequencyHz)
            break;

        const long idx = std::lround (fh / binWidth);
        if (idx < 1 || idx >= n || idx == previous)
            continue;

        previous = idx;

        if (smoothedAliveness[static_cast<std::size_t> (idx)] < aliveThreshold)
            continue;

        g.setColour (Palette::amber.withAlpha (feedActivity * 0.1f));
        g.drawVerticalLine (juce::roundToInt (frequencyToX (fh)), 0.0f, height);
    }
}
