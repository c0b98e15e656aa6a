#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Fills written straight into the pixels of a software image, giving exactly the pixels
// the software renderer's own fills give, for the compositor's hot paths. They mirror
// the renderer's fixed-point rules: the shapes placed at the context's origin in
// floating point, the linear gradient's lookup table (the framework's own), its 12-bit
// fixed-point position with the half-pixel offset, an edge table's coverage of a
// rectangle, and the pixel blend src + (dst * (256 - srcAlpha)) >> 8. These are
// RenderingHelpers, EdgeTable, PixelRGB::blend and PixelARGB::blend of JUCE 7.0.5 and
// 8.0.12, the same in both but for the one step RendererState::gradientAxisEnd keeps per
// version; the tests that compose the same frames both ways are what tell, on any
// version. Everything here that follows the renderer is in this file pair.
namespace SoftwareFills
{
// A linear gradient as the software renderer samples it in the pixels of a context
// whose coordinates map to them through `device` (none: an untransformed image): the
// same lookup table, the same fixed-point position and the same half-pixel offset.
class LinearGradientSampler
{
public:
    explicit LinearGradientSampler (const juce::ColourGradient& source, const juce::AffineTransform& device = {});

    void setY (int y) noexcept
    {
        if (vertical)
            linePixel = table[juce::jlimit (0, numEntries, (y * scale - start) >> scaleBits)];
        else if (! horizontal)
            start = juce::roundToInt ((y - yTerm) * grad);
    }

    bool isVertical() const noexcept { return vertical; }
    bool isHorizontal() const noexcept { return horizontal; }
    juce::PixelARGB linePix() const noexcept { return linePixel; }

    juce::PixelARGB at (int x) const noexcept
    {
        return vertical ? linePixel : table[juce::jlimit (0, numEntries, (x * scale - start) >> scaleBits)];
    }

private:
    static constexpr int scaleBits = 12;
    juce::HeapBlock<juce::PixelARGB> table;
    int numEntries = 0;
    juce::PixelARGB linePixel;
    int start = 0, scale = 0;
    double grad = 0.0, yTerm = 0.0;
    bool vertical = false, horizontal = false;
};

// The colours of columns 0 to right - 1 of a horizontal gradient, into row, for fillers
// that look them up once per column; null (and row empty) for any other gradient.
const juce::PixelARGB* columnColours (const LinearGradientSampler& gradient, int right, std::vector<juce::PixelARGB>& row);

// A shape's two gradient fills by the renderer, first floor and then spectral, as one
// pass over its edge table: each covered pixel of the image gets both blends with the
// coverage the table gives it. View pixel (x, y) is pixel (x + offset.x, y + offset.y)
// of the image; spectralColumns, from columnColours, or null.
void fillOutline (const juce::EdgeTable& coverage, const juce::Image::BitmapData& data, juce::Point<int> offset,
                  LinearGradientSampler& floor, LinearGradientSampler& spectral, const juce::PixelARGB* spectralColumns);

// The renderer's fill of a narrow rectangle with a horizontal gradient (a glow column),
// already cut to the clip at whole pixels. scratch is kept by the caller, so a steady
// frame allocates nothing.
void fillColumn (juce::Rectangle<float> column, const LinearGradientSampler& gradient, const juce::Image::BitmapData& data,
                 juce::Point<int> offset, std::vector<juce::PixelARGB>& scratch);

// Whether the runs may take AVX2's eight lanes where the CPU has them (the default), so
// tests can compare the same frames through the four-lane runs too. Every width gives
// the same pixels.
void allowAvx2 (bool allowed) noexcept;
} // namespace SoftwareFills
