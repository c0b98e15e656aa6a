#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

class AuraView;

// The aura's drawing, split from AuraView so it can be exercised with made-up spectra.
namespace AuraLayers
{
// One point of the outline: the loudest bin of a 3-pixel column.
struct AuraPoint
{
    float x = 0.0f;         // the bin's frequency on the plot
    float y = 0.0f;         // plotHeight - level * plotHeight
    float aliveness = 0.0f; // the bin's smoothed aliveness
    float level = 0.0f;     // the bin's level, normalised over -90..0 dB and clamped to 0..1
};

// Teal toward amber by aliveness, opacity by aliveness, level and feed activity.
juce::Colour pointColour (const AuraPoint& point, float feedActivity);

// Column scan over bins 1 .. numBins - 1 within 20 Hz .. 20 kHz, one point per 3-pixel
// column (its loudest bin, the lowest on ties), in order of x. Reserves the points'
// capacity up front, so the scan itself never grows the vector.
void collectPoints (std::vector<AuraPoint>& points, const AuraView& view, const float* levelsDb,
                    const float* smoothedAliveness, int numBins, double sampleRate, int fftSize,
                    float plotWidth, float plotHeight);

// The outline path with its floor and spectral fills, then the glow columns and core
// ticks. Draws nothing with fewer than two points.
void paint (juce::Graphics& g, const std::vector<AuraPoint>& points, float plotHeight, float feedActivity);

// The same, reusing the caller's path for the outline.
void paint (juce::Graphics& g, juce::Path& outline, const std::vector<AuraPoint>& points, float plotHeight,
            float feedActivity);

// The glow columns and core ticks, cut to the rows clipTop..clipBottom.
void paintGlow (juce::Graphics& g, const std::vector<AuraPoint>& points, float plotHeight, float feedActivity,
                float clipTop, float clipBottom);
} // namespace AuraLayers
