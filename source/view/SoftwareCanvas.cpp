/*
 * Finds the image a software-rendered context paints into and copies parts of a ready picture
 * straight into its pixels. A successful call of SoftwareCanvas::of fills the canvas; copyFrom
 * then moves the rectangle by the origin, cuts it to the image and copies or widens it row by row.
 * It does not look at the clip, so keeping within that is left to the caller.
 */
#include "SoftwareCanvas.h"

#include "RendererState.h"
#include "SimdLevel.h"

#include <cstring>

bool SoftwareCanvas::of (juce::Graphics& g, SoftwareCanvas& canvas, bool scaled)
{
    RendererState state;
    if (! RendererState::read (g.getInternalContext(), state))
        return false;

    if ((! scaled && ! state.onlyTranslated) || state.clip == nullptr || state.inTransparencyLayer || ! state.image.isValid())
        return false;

    // Filled only once the tests above have passed, so after false the canvas is as it was. The
    // image is a shared handle: writing through it reaches the context's own pixels.
    canvas.image = state.image;
    canvas.origin = state.offset;
    canvas.transform = state.transform;
    canvas.onlyTranslated = state.onlyTranslated;
    canvas.clip = state.clip;
    return true;
}

bool SoftwareCanvas::canTake (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, 0, 0, 1, 1);
    return (data.pixelFormat == juce::Image::RGB && data.pixelStride == 3)
        || (data.pixelFormat == juce::Image::ARGB && data.pixelStride == 4);
}

namespace
{
// Packed blue, green, red to blue, green, red, 255, four bytes a pixel.
void widenRow (juce::uint8* to, const juce::uint8* from, int width) noexcept
{
    // Each pixel is read as four bytes, the last one's fourth from beyond the row.
    int x = 0;
    for (; x + 1 < width; ++x)
    {
        juce::uint32 v;
        std::memcpy (&v, from + x * 3, 4);
        // The fourth byte read is the next pixel's blue; the OR turns it into alpha 255.
        v |= 0xff000000u;
        std::memcpy (to + x * 4, &v, 4);
    }
    for (; x < width; ++x)
    {
        to[x * 4] = from[x * 3];
        to[x * 4 + 1] = from[x * 3 + 1];
        to[x * 4 + 2] = from[x * 3 + 2];
        to[x * 4 + 3] = 0xff;
    }
}

#if VESPERLY_SIMD_AVX
VESPERLY_AVX_FUNCTION void widenRowShuffled (juce::uint8* to, const juce::uint8* from, int width) noexcept
{
    const __m128i spread = _mm_setr_epi8 (0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32 (static_cast<int> (0xff000000u));
    int x = 0;
    // Sixteen bytes are read for every four pixels, so the last five stay for the plain loop.
    for (; x + 6 <= width; x += 4)
    {
        const __m128i packed = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (from + x * 3));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (to + x * 4), _mm_or_si128 (_mm_shuffle_epi8 (packed, spread), opaque));
    }
    // Of a row of six pixels or more, 2 to 5 are left here; a shorter row is done here whole.
    widenRow (to + x * 4, from + x * 3, width - x);
}
#endif
} // namespace

void SoftwareCanvas::copyFrom (const juce::Image::BitmapData& picture, juce::Rectangle<int> r) const
{
    const auto onCanvas = r + origin;
    const auto area = onCanvas.getIntersection (image.getBounds());
    if (area.isEmpty())
        return;

    auto pixels = image; // the same pixels, held for writing
    const juce::Image::BitmapData to (pixels, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                      juce::Image::BitmapData::readWrite);
    // Back to view coordinates after the cut: with origin.x at -20 and r starting at 5, the area
    // starts at 0 and reading at picture column 20.
    const int fromX = area.getX() - origin.x, fromY = area.getY() - origin.y;
    const int width = area.getWidth();

#if VESPERLY_SIMD_AVX
    static const bool shuffles = simd::available() == SimdLevel::avx;
#endif

    for (int y = 0; y < area.getHeight(); ++y)
    {
        const auto* from = picture.getPixelPointer (fromX, fromY + y);
        auto* line = to.getLinePointer (y);
        // Equal strides are taken as equal formats. The widening branches read three bytes and
        // write four, so otherwise the picture must be RGB and the canvas ARGB.
        if (to.pixelStride == picture.pixelStride)
            std::memcpy (line, from, static_cast<std::size_t> (width * to.pixelStride));
#if VESPERLY_SIMD_AVX
        else if (shuffles)
            widenRowShuffled (line, from, width);
#endif
        else
            widenRow (line, from, width);
    }
}
