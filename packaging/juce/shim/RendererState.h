#pragma once

#include <juce_graphics/juce_graphics.h>

// What the framework's software renderer holds for the state a context paints with:
// the target image, the transform from the context's coordinates to its pixels and the
// clip. The renderer keeps them in its protected saved state, whose layout differs
// between framework versions; RendererState.cpp knows each version's case. For a
// version it does not know, or any other renderer, read() gives nothing, and callers
// take the framework's own path.
struct RendererState
{
    juce::Image image;
    bool onlyTranslated = true;
    juce::Point<int> offset;         // the whole transform, when onlyTranslated
    juce::AffineTransform transform; // context coordinates to image pixels
    bool inTransparencyLayer = false;
    const juce::RectangleList<int>* clip = nullptr; // null when empty or not a list of rectangles;
                                                    // valid while the context's state is unchanged

    static bool read (juce::LowLevelGraphicsContext& context, RendererState& state);

    // Where a linear gradient's second point lands for the renderer's lookup under a
    // transform: the nearest point to p1 on the line through p2 and p3 (the transformed
    // perpendicular at p2), found as that version's gradient iterator finds it.
    static juce::Point<float> gradientAxisEnd (juce::Point<float> p1, juce::Point<float> p2, juce::Point<float> p3) noexcept;
};
