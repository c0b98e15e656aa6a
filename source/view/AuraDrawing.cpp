#include "AuraView.h"

#include "AuraCompositor.h"
#include "AuraLayers.h"
#include "ExactlyEqual.h"
#include "Palette.h"
#include "RendererState.h"
#include "VesperlyProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "SimdLevel.h"

namespace
{
constexpr float columnWidth = 3.0f;
constexpr float glowLevelThreshold = 0.05f;
constexpr int maxHarmonicMarkers = 6;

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

    const auto& positions = view.binPositions (numBins, sampleRate, fftSize);
    for (int i = 1; i < numBins; ++i)
    {
        const float x = positions[static_cast<std::size_t> (i)];
        if (x < 0.0f)
            continue;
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

namespace
{
// Quadratic segments through the midpoints, bending toward the points themselves.
void buildOutline (juce::Path& outline, const std::vector<AuraLayers::AuraPoint>& points, float h)
{
    const auto& first = points.front();
    const auto& last = points.back();

    outline.clear();
    outline.startNewSubPath (first.x, h);
    outline.lineTo (first.x, first.y);

    for (std::size_t j = 1; j < points.size(); ++j)
    {
        const auto& a = points[j - 1];
        const auto& b = points[j];
        outline.quadraticTo (a.x, a.y, (a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
    }

    outline.lineTo (last.x, h);
    outline.closeSubPath();
}

juce::ColourGradient floorGradient (float h, float feedActivity)
{
    return juce::ColourGradient (Palette::auraShadow.withAlpha (0.0f), 0.0f, h,
                                 Palette::auraBody.withAlpha (feedActivity * 0.5f), 0.0f, 0.0f, false);
}

// Colour follows the points along x only; the outline carries the levels.
juce::ColourGradient spectralGradient (const std::vector<AuraLayers::AuraPoint>& points, float feedActivity)
{
    const auto& first = points.front();
    const auto& last = points.back();
    const float span = std::max (last.x - first.x, 1.0f);
    juce::ColourGradient spectral (AuraLayers::pointColour (first, feedActivity), first.x, 0.0f,
                                   AuraLayers::pointColour (last, feedActivity), last.x, 0.0f, false);

    for (std::size_t j = 1; j + 1 < points.size(); ++j)
    {
        const double proportion = std::clamp ((points[j].x - first.x) / span, 0.001f, 0.999f);
        spectral.addColour (proportion, AuraLayers::pointColour (points[j], feedActivity));
    }

    return spectral;
}

// A linear gradient as the software renderer samples it in the pixels of a context
// whose coordinates map to them through `device` (none: an untransformed image): the
// same lookup table, the same fixed-point position and the same half-pixel offset.
class LinearGradientSampler
{
public:
    explicit LinearGradientSampler (const juce::ColourGradient& source, const juce::AffineTransform& device = {})
    {
        auto gradient = source;
        gradient.multiplyOpacity (1.0f);
        auto t = device.translated (-0.5f, -0.5f);
        if (t.isOnlyTranslation())
        {
            gradient.point1.applyTransform (t);
            gradient.point2.applyTransform (t);
            t = {};
        }

        numEntries = gradient.createLookupTable (t, table) - 1;

        auto p1 = gradient.point1;
        auto p2 = gradient.point2;
        if (! t.isIdentity())
        {
            // The gradient's axis through the transform, kept at right angles to its lines.
            auto p3 = juce::Line<float> (p2, p1).getPointAlongLine (0.0f, 100.0f);
            p1.applyTransform (t);
            p2.applyTransform (t);
            p3.applyTransform (t);
            p2 = RendererState::gradientAxisEnd (p1, p2, p3);
        }
        vertical = std::abs (p1.x - p2.x) < 0.001f;
        horizontal = std::abs (p1.y - p2.y) < 0.001f;

        if (vertical)
        {
            scale = juce::roundToInt ((double) ((int64_t) numEntries << scaleBits) / (double) (p2.y - p1.y));
            start = juce::roundToInt (p1.y * (float) scale);
        }
        else if (horizontal)
        {
            scale = juce::roundToInt ((double) ((int64_t) numEntries << scaleBits) / (double) (p2.x - p1.x));
            start = juce::roundToInt (p1.x * (float) scale);
        }
        else
        {
            grad = (p2.getY() - p1.y) / (double) (p1.x - p2.x);
            yTerm = p1.getY() - p1.x / grad;
            scale = juce::roundToInt ((double) ((int64_t) numEntries << scaleBits) / (yTerm * grad - (p2.y * grad - p2.x)));
            grad *= scale;
        }
    }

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
const juce::PixelARGB* columnColours (const LinearGradientSampler& gradient, int right, std::vector<juce::PixelARGB>& row)
{
    row.clear();
    if (! gradient.isHorizontal() || right <= 0)
        return nullptr;

    row.resize (static_cast<std::size_t> (right));
    for (int x = 0; x < right; ++x)
        row[static_cast<std::size_t> (x)] = gradient.at (x);
    return row.data();
}

#if VESPERLY_SIMD_SSE2 && ! JUCE_ANDROID
// Two pixels in 16-bit lanes, the renderer's blend twice: each channel becomes
// src + (dst * (256 - srcAlpha)) >> 8, saturated at 255, first for the floor colour and
// then for the pixel's own source.
struct BlendLanesSse2
{
    explicit BlendLanesSse2 (juce::PixelARGB f) noexcept
        : floorPixels (_mm_unpacklo_epi8 (_mm_set1_epi32 ((int) f.getNativeARGB()), _mm_setzero_si128())),
          floorInverse (_mm_set1_epi16 ((short) (256 - f.getAlpha())))
    {
    }

    __m128i operator() (__m128i dst, __m128i src) const noexcept
    {
        dst = _mm_min_epi16 (_mm_add_epi16 (floorPixels, _mm_srli_epi16 (_mm_mullo_epi16 (dst, floorInverse), 8)), limit);
        return over (dst, src);
    }

    // The second blend alone: src + (dst * (256 - srcAlpha)) >> 8, unsaturated.
    static __m128i over (__m128i dst, __m128i src) noexcept
    {
        const __m128i alpha = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (src, 0xff), 0xff);
        return _mm_add_epi16 (src, _mm_srli_epi16 (_mm_mullo_epi16 (dst, _mm_sub_epi16 (_mm_set1_epi16 (256), alpha)), 8));
    }

    // Four pixels held as 32-bit lanes, through a blend of two in 16-bit lanes.
    template <typename BlendTwo>
    static __m128i four (BlendTwo&& blendTwo, __m128i dst, __m128i src) noexcept
    {
        const __m128i zero = _mm_setzero_si128();
        return _mm_packus_epi16 (blendTwo (_mm_unpacklo_epi8 (dst, zero), _mm_unpacklo_epi8 (src, zero)),
                                 blendTwo (_mm_unpackhi_epi8 (dst, zero), _mm_unpackhi_epi8 (src, zero)));
    }

    __m128i four (__m128i dst, __m128i src) const noexcept { return four (*this, dst, src); }

    const __m128i floorPixels, floorInverse;
    const __m128i limit = _mm_set1_epi16 (255);
};

// Four packed 3-byte pixels (blue, green, red) at a time, gathered from and scattered
// back into exactly their twelve bytes. Returns how many were done.
int blendRunSse2 (juce::PixelRGB* pixels, const juce::PixelARGB* s, juce::PixelARGB f, int width) noexcept
{
    auto* d = reinterpret_cast<juce::uint8*> (pixels);
    const BlendLanesSse2 blend (f);

    const auto load32 = [] (const juce::uint8* p)
    {
        juce::uint32 v;
        std::memcpy (&v, p, 4);
        return (int) v;
    };

    int i = 0;
    for (; i + 4 <= width; i += 4)
    {
        auto* p = d + i * 3;
        const __m128i dst = _mm_set_epi32 ((int) ((juce::uint32) load32 (p + 8) >> 8), load32 (p + 6), load32 (p + 3), load32 (p));
        const __m128i out = blend.four (dst, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (s + i)));

        const auto a = (juce::uint64) _mm_cvtsi128_si64 (out);
        const auto b = (juce::uint64) _mm_cvtsi128_si64 (_mm_srli_si128 (out, 8));
        const juce::uint64 first = (a & 0xffffff) | (((a >> 32) & 0xffffff) << 24) | ((b & 0xffff) << 48);
        const auto last = (juce::uint32) (((b >> 16) & 0xff) | (((b >> 32) & 0xffffff) << 8));
        std::memcpy (p, &first, 8);
        std::memcpy (p + 8, &last, 4);
    }
    return i;
}

// Four ARGB pixels at a time; their alpha is blended as the renderer blends it.
int blendRunSse2 (juce::PixelARGB* pixels, const juce::PixelARGB* s, juce::PixelARGB f, int width) noexcept
{
    const BlendLanesSse2 blend (f);
    int i = 0;
    for (; i + 4 <= width; i += 4)
    {
        auto* p = reinterpret_cast<__m128i*> (pixels + i);
        _mm_storeu_si128 (p, blend.four (_mm_loadu_si128 (p), _mm_loadu_si128 (reinterpret_cast<const __m128i*> (s + i))));
    }
    return i;
}
#endif

// Where a filler writes: view pixel (x, y) is pixel (x + dx, y + dy) of the image.
template <typename Pixel>
struct PixelRows
{
    const juce::Image::BitmapData& data;
    int dx = 0, dy = 0;
    juce::uint8* line = nullptr;

    void setRow (int y) noexcept { line = data.getLinePointer (y + dy); }
    Pixel* at (int x) const noexcept { return reinterpret_cast<Pixel*> (line + (x + dx) * data.pixelStride); }
};

// The runs of an edge table for a filler: partly covered ones pixel by pixel, fully
// covered ones first through the filler's four-at-a-time run, which says how many it did.
template <typename Filler>
struct EdgeTableRuns
{
    void handleEdgeTableLine (int x, int width, int alpha) const noexcept
    {
        if (alpha < 0xff)
            for (int i = 0; i < width; ++i)
                self().handleEdgeTablePixel (x + i, alpha);
        else
            handleEdgeTableLineFull (x, width);
    }

    void handleEdgeTableLineFull (int x, int width) const noexcept
    {
        for (int i = self().fullRun (x, width); i < width; ++i)
            self().handleEdgeTablePixelFull (x + i);
    }

    const Filler& self() const noexcept { return static_cast<const Filler&> (*this); }
};

// Edge-table callback that blends the floor and then the spectral colour into each
// covered pixel, with the coverage the path gives it. A horizontal spectral gradient
// depends on x alone, so its colours are looked up once per column.
template <typename Pixel>
struct OutlineFiller : EdgeTableRuns<OutlineFiller<Pixel>>
{
    PixelRows<Pixel> rows;
    LinearGradientSampler& floor;
    LinearGradientSampler& spectral;
    const juce::PixelARGB* spectralRow = nullptr; // per column, or null when it varies with y

    void setEdgeTableYPos (int y) noexcept
    {
        rows.setRow (y);
        floor.setY (y);
        spectral.setY (y);
    }

    juce::PixelARGB spectralAt (int x) const noexcept { return spectralRow != nullptr ? spectralRow[x] : spectral.at (x); }

    void handleEdgeTablePixel (int x, int alpha) const noexcept
    {
        auto* d = rows.at (x);
        d->blend (floor.at (x), (juce::uint32) alpha);
        d->blend (spectralAt (x), (juce::uint32) alpha);
    }

    void handleEdgeTablePixelFull (int x) const noexcept
    {
        auto* d = rows.at (x);
        d->blend (floor.at (x));
        d->blend (spectralAt (x));
    }

    int fullRun (int x, int width) const noexcept
    {
       #if VESPERLY_SIMD_SSE2 && ! JUCE_ANDROID
        if (floor.isVertical() && spectralRow != nullptr)
            return blendRunSse2 (rows.at (x), spectralRow + x, floor.linePix(), width);
       #endif
        juce::ignoreUnused (x, width);
        return 0;
    }
};

// A glow column's coverage, as the framework's edge table of its rectangle gives it
// (the table's rectangle constructor and its iteration, written out for one run per
// row): the rows it covers, each row's level, and per pixel of a row the alpha its
// iteration would blend with. Every row between the first and the last has level 255
// and the same alphas, so those rows are one pass of precomputed sources each.
struct ColumnCoverage
{
    static constexpr int scale = 256;

    explicit ColumnCoverage (juce::Rectangle<float> r) noexcept
        : top (juce::roundToInt (r.getY() * 256.0f) / scale),
          x1 (juce::roundToInt ((float) scale * r.getX())),
          x2 (juce::roundToInt ((float) scale * r.getRight())),
          y1 (juce::roundToInt ((float) scale * r.getY()) - top * scale),
          y2 (juce::roundToInt ((float) scale * r.getBottom()) - top * scale)
    {
    }

    bool isEmpty() const noexcept { return x2 <= x1 || y2 <= y1; }
    int rows() const noexcept { return y2 / scale + 1; }
    int firstPixel() const noexcept { return x1 / scale; }
    int lastPixel() const noexcept { return (x2 - 1) / scale; } // the last one any subpixel covers
    int numPixels() const noexcept { return lastPixel() - firstPixel() + 1; }

    int levelOfRow (int i) const noexcept
    {
        if (y1 / scale == y2 / scale)
            return i == 0 ? y2 - y1 : 0;
        if (i == 0)
            return 255 - (y1 & 255);
        return i < y2 / scale ? 255 : (y2 & 255);
    }

    // What a row at this level blends into each of its pixels: the colour where the
    // iteration blends it whole, the colour scaled by the alpha where it blends with one
    // (blending the scaled colour whole is the same arithmetic), nothing elsewhere.
    void rowSources (int level, const juce::PixelARGB* colours, juce::PixelARGB* out) const noexcept
    {
        const int first = firstPixel();
        std::fill (out, out + numPixels(), juce::PixelARGB (0, 0, 0, 0));
        const auto set = [&] (int px, int alpha)
        {
            const auto& c = colours[px - first];
            if (alpha >= 255)
            {
                out[px - first] = c;
                return;
            }
            juce::PixelARGB scaled (0, 0, 0, 0);
            scaled.blend (c, (juce::uint32) alpha);
            out[px - first] = scaled;
        };

        if (x2 / scale == x1 / scale)
        {
            const int alpha = (x2 - x1) * level / scale;
            if (alpha > 0)
                set (x1 / scale, alpha);
            return;
        }

        const int left = (0x100 - (x1 & 0xff)) * level / scale;
        if (left > 0)
            set (x1 / scale, left);
        if (level > 0)
            for (int px = x1 / scale + 1; px < x2 / scale; ++px)
                set (px, level);
        const int right = (x2 & 0xff) * level / scale;
        if (right > 0)
            set (x2 / scale, right);
    }

    const int top, x1, x2, y1, y2;
};

// Blends each source into its pixel whole (the renderer's blend), n of them.
inline void blendSources (juce::PixelRGB* pixels, const juce::PixelARGB* sources, int n) noexcept
{
    int done = 0;
   #if VESPERLY_SIMD_SSE2 && ! JUCE_ANDROID
    // Under a transparent floor the kernel's first blend leaves each pixel as it is.
    done = blendRunSse2 (pixels, sources, juce::PixelARGB (0, 0, 0, 0), n);
   #endif
    for (int k = done; k < n; ++k)
        pixels[k].blend (sources[k]);
}

inline void blendSources (juce::PixelARGB* pixels, const juce::PixelARGB* sources, int n) noexcept
{
   #if VESPERLY_SIMD_SSE2 && ! JUCE_ANDROID
    // The kernel's second blend alone, four pixels at a time; the last few go through a
    // copy padded with transparent sources, which leave a pixel as it is.
    const auto over = [] (__m128i dst, __m128i src) { return BlendLanesSse2::over (dst, src); };
    const auto blendFour = [&over] (__m128i dst, __m128i src) { return BlendLanesSse2::four (over, dst, src); };

    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        auto* p = reinterpret_cast<__m128i*> (pixels + k);
        _mm_storeu_si128 (p, blendFour (_mm_loadu_si128 (p), _mm_loadu_si128 (reinterpret_cast<const __m128i*> (sources + k))));
    }
    if (k < n)
    {
        const auto rest = static_cast<std::size_t> (n - k) * sizeof (juce::PixelARGB);
        alignas (16) juce::uint8 dst[16] {}, src[16] {};
        std::memcpy (dst, pixels + k, rest);
        std::memcpy (src, sources + k, rest);
        const __m128i blended = blendFour (_mm_load_si128 (reinterpret_cast<const __m128i*> (dst)),
                                           _mm_load_si128 (reinterpret_cast<const __m128i*> (src)));
        _mm_store_si128 (reinterpret_cast<__m128i*> (dst), blended);
        std::memcpy (pixels + k, dst, rest);
    }
   #else
    for (int k = 0; k < n; ++k)
        pixels[k].blend (sources[k]);
   #endif
}

// Blends a column's rows: sources has room for two rows of numPixels().
template <typename Pixel>
void blendColumnRows (const ColumnCoverage& column, const juce::Image::BitmapData& data, juce::Point<int> offset,
                      const juce::PixelARGB* colours, juce::PixelARGB* sources)
{
    PixelRows<Pixel> rows { data, offset.x, offset.y };
    const int first = column.firstPixel(), n = column.numPixels();
    juce::PixelARGB* const interior = sources;
    juce::PixelARGB* const edge = sources + n;
    bool interiorReady = false;

    for (int i = 0; i < column.rows(); ++i)
    {
        const int level = column.levelOfRow (i);
        if (level <= 0)
            continue;

        const juce::PixelARGB* source = edge;
        if (level == 255)
        {
            if (! interiorReady)
                column.rowSources (255, colours, interior);
            interiorReady = true;
            source = interior;
        }
        else
        {
            column.rowSources (level, colours, edge);
        }

        rows.setRow (column.top + i);
        blendSources (rows.at (first), source, n);
    }
}

// Runs a filler over an edge table in the target's pixel format.
template <template <typename> class Filler, typename... Args>
void fillInFormat (const juce::EdgeTable& table, const juce::Image::BitmapData& data, juce::Point<int> offset, Args&&... args)
{
    if (data.pixelFormat == juce::Image::RGB)
    {
        Filler<juce::PixelRGB> filler { {}, { data, offset.x, offset.y }, std::forward<Args> (args)... };
        table.iterate (filler);
    }
    else
    {
        jassert (data.pixelFormat == juce::Image::ARGB);
        Filler<juce::PixelARGB> filler { {}, { data, offset.x, offset.y }, std::forward<Args> (args)... };
        table.iterate (filler);
    }
}
} // namespace

void AuraLayers::paint (juce::Graphics& g, const std::vector<AuraPoint>& points, float plotHeight, float feedActivity)
{
    juce::Path outline;
    paint (g, outline, points, plotHeight, feedActivity);
}

void AuraLayers::paint (juce::Graphics& g, juce::Path& outline, const std::vector<AuraPoint>& points, float plotHeight,
                        float feedActivity)
{
    if (points.size() < 2)
        return;

    buildOutline (outline, points, plotHeight);

    g.setGradientFill (floorGradient (plotHeight, feedActivity));
    g.fillPath (outline);

    g.setGradientFill (spectralGradient (points, feedActivity));
    g.fillPath (outline);

    paintGlow (g, points, plotHeight, feedActivity, 0.0f, plotHeight);
}

namespace
{
// The glow columns and core ticks of the points, cut to the rows clipTop..clipBottom,
// handed to fill (glow gradient, its rectangle, core colour, core rectangle or empty)
// back to front: one geometry for the plain and the composed paint.
template <typename Fill>
void forEachGlow (const std::vector<AuraLayers::AuraPoint>& points, float h, float feedActivity, float clipTop,
                  float clipBottom, Fill&& fill)
{
    // Cutting a column at whole rows leaves the coverage of the rows it keeps unchanged.
    const auto clipped = [clipTop, clipBottom] (float x, float top, float w, float bottom)
    {
        return juce::Rectangle<float> (x, std::max (top, clipTop), w, std::min (bottom, clipBottom) - std::max (top, clipTop));
    };

    for (const auto& p : points)
    {
        float a = p.aliveness;
        if (a < 0.0f)
            continue;

        a = std::min (a, 1.0f);
        if (! (a > AuraView::aliveThreshold) || ! (p.level > glowLevelThreshold))
            continue;

        if (p.y >= clipBottom || h <= clipTop)
            continue;

        const float intensity = (a - AuraView::aliveThreshold) / (1.0f - AuraView::aliveThreshold) * p.level * feedActivity;
        const float width = a * 9.0f + 3.0f;
        const float half = width * 0.5f;

        juce::ColourGradient glow (juce::Colours::transparentBlack, p.x - half, 0.0f,
                                   juce::Colours::transparentBlack, p.x + half, 0.0f, false);
        glow.addColour (0.5, Palette::amberGlow.withAlpha (std::clamp (intensity * 0.22f, 0.0f, 0.5f)));

        const float coreBottom = p.y + std::min (14.0f, h - p.y);
        const bool hasCore = p.y < clipBottom && coreBottom > clipTop;
        fill (glow, clipped (p.x - half, p.y, width, h), Palette::amberCore.withAlpha (std::clamp (intensity * 0.3f, 0.0f, 0.6f)),
              hasCore ? clipped (p.x - 0.6f, p.y, 1.2f, coreBottom) : juce::Rectangle<float>());
    }
}
} // namespace

void AuraLayers::paintGlow (juce::Graphics& g, const std::vector<AuraPoint>& points, float h, float feedActivity,
                            float clipTop, float clipBottom)
{
    forEachGlow (points, h, feedActivity, clipTop, clipBottom,
                 [&g] (const juce::ColourGradient& glow, juce::Rectangle<float> column, juce::Colour core,
                       juce::Rectangle<float> tick)
                 {
                     g.setGradientFill (glow);
                     g.fillRect (column);
                     if (! tick.isEmpty())
                     {
                         g.setColour (core);
                         g.fillRect (tick);
                     }
                 });
}

struct AuraCompositor::PreparedOutline
{
    std::optional<juce::EdgeTable> coverage;
    std::optional<LinearGradientSampler> floor, spectral;
    std::vector<juce::PixelARGB> spectralRow;
};

AuraCompositor::AuraCompositor() : prepared (std::make_unique<PreparedOutline>()) {}
AuraCompositor::~AuraCompositor() = default;

bool AuraCompositor::canCompose (juce::Graphics& g, int width, int height)
{
    auto& context = g.getInternalContext();
    return dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context) != nullptr
        && exactlyEqual (context.getPhysicalPixelScaleFactor(), 1.0f) && width > 0 && height > 0;
}

int AuraCompositor::bandRowsFor (int width, int height) noexcept
{
    // Bands small enough to stay in cache while every layer is drawn into them.
    return std::min (height, std::max (8, (192 * 1024) / width));
}

void AuraCompositor::fillWith (juce::Image& image, int rows, juce::Colour colour)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    const auto fill = colour.getPixelARGB();
    auto* first = data.getLinePointer (0);
    // Opaque in ARGB, as the copy of an RGB picture into an ARGB canvas would leave it.
    const juce::PixelARGB opaqueFill (255, fill.getRed(), fill.getGreen(), fill.getBlue());
    for (int x = 0; x < data.width; ++x)
    {
        if (data.pixelFormat == juce::Image::ARGB)
            reinterpret_cast<juce::PixelARGB*> (first + x * data.pixelStride)->set (opaqueFill);
        else
            reinterpret_cast<juce::PixelRGB*> (first + x * data.pixelStride)->set (fill);
    }
    for (int y = 1; y < rows; ++y)
        std::memcpy (data.getLinePointer (y), first, static_cast<std::size_t> (data.width * data.pixelStride));
}

juce::Image& AuraCompositor::beginBand (int width, int rows, int rowsUsed, int top)
{
    if (frame.getWidth() != width || frame.getHeight() != rows)
        frame = juce::Image (juce::Image::RGB, width, rows, false, juce::SoftwareImageType());

    {
        // Every pixel painted starts from the still picture.
        const juce::Image::BitmapData from (*still, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (frame, juce::Image::BitmapData::writeOnly);
        for (const auto& r : bandClip)
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memcpy (to.getPixelPointer (r.getX(), y - top), from.getPixelPointer (r.getX(), y),
                             static_cast<std::size_t> (r.getWidth() * to.pixelStride));
    }

    beginTarget (frame, { 0, -top }, top, rowsUsed);
    return frame;
}

void AuraCompositor::beginCanvasBand (const SoftwareCanvas& canvas, int top, int rowsUsed)
{
    const juce::Image::BitmapData from (*still, juce::Image::BitmapData::readOnly);
    for (const auto& r : bandClip)
        canvas.copyFrom (from, r);

    beginTarget (canvas.image, canvas.origin, top, rowsUsed);
}

void AuraCompositor::beginTarget (const juce::Image& image, juce::Point<int> offset, int top, int rowsUsed)
{
    target = image;
    targetOffset = offset;
    bandTop = top;
    bandRows = rowsUsed;
}

void AuraCompositor::endBand (juce::Graphics& g)
{
    target = {};
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (0, bandTop, frame.getWidth(), bandRows);
    g.drawImageAt (frame, 0, bandTop);
}

bool AuraCompositor::prepareOutline (float plotHeight, float feedActivity, juce::Rectangle<int> area)
{
    prepared->coverage.reset();

    if (framePoints.size() < 2)
        return false;

    buildOutline (outline, framePoints, plotHeight);

    if (! outline.getBounds().getSmallestIntegerContainer().intersects (area))
        return true;

    const auto moved = juce::AffineTransform::translation (shapeOrigin.toFloat());
    prepared->coverage.emplace (area + shapeOrigin, outline, moved);
    prepared->floor.emplace (floorGradient (plotHeight, feedActivity), moved);
    prepared->spectral.emplace (spectralGradient (framePoints, feedActivity), moved);

    columnColours (*prepared->spectral, area.getRight() + shapeOrigin.x, prepared->spectralRow);
    return true;
}

void AuraCompositor::fillOutlineRows()
{
    if (! prepared->coverage.has_value())
        return;

    const juce::Image::BitmapData data (target, juce::Image::BitmapData::readWrite);
    for (const auto& r : bandClip)
    {
        juce::EdgeTable rows (r + shapeOrigin);
        rows.clipToEdgeTable (*prepared->coverage);
        if (! rows.isEmpty())
            fillInFormat<OutlineFiller> (rows, data, targetOffset - shapeOrigin, *prepared->floor, *prepared->spectral,
                                         prepared->spectralRow.empty() ? nullptr : prepared->spectralRow.data());
    }
}

void AuraCompositor::paintAura (juce::Graphics& band, float plotHeight, float feedActivity)
{
    // The points and the outline were prepared for the whole frame.
    if (! auraPrepared || ! isComposing())
        return;

    fillOutlineRows();

    // The glow columns blended here, the thin core ticks through the renderer, in turn.
    forEachGlow (framePoints, plotHeight, feedActivity, static_cast<float> (bandTop), static_cast<float> (bandTop + bandRows),
                 [this, &band] (const juce::ColourGradient& glow, juce::Rectangle<float> column, juce::Colour core,
                                juce::Rectangle<float> tick)
                 {
                     blendGlow (glow, column);
                     if (! tick.isEmpty())
                     {
                         band.setColour (core);
                         band.fillRect (tick);
                     }
                 });
}

void AuraCompositor::blendGlow (const juce::ColourGradient& glow, juce::Rectangle<float> column)
{
    std::optional<LinearGradientSampler> sampler;
    const juce::Image::BitmapData data (target, juce::Image::BitmapData::readWrite);

    for (const auto& r : bandClip)
    {
        // The renderer cuts the rectangle at its clip before covering it; cutting at
        // whole pixels leaves the coverage of the pixels kept as it was.
        const auto covered = (r + shapeOrigin).toFloat().getIntersection (column + shapeOrigin.toFloat());
        if (covered.isEmpty())
            continue;

        if (! sampler.has_value())
        {
            sampler.emplace (glow, juce::AffineTransform::translation (shapeOrigin.toFloat()));
            jassert (sampler->isHorizontal());
        }

        const ColumnCoverage coverage (covered);
        if (coverage.isEmpty())
            continue;

        const auto n = static_cast<std::size_t> (coverage.numPixels());
        glowColours.resize (n);
        glowSources.resize (2 * n);
        for (int x = coverage.firstPixel(); x <= coverage.lastPixel(); ++x)
            glowColours[static_cast<std::size_t> (x - coverage.firstPixel())] = sampler->at (x);

        const auto offset = targetOffset - shapeOrigin;
        if (data.pixelFormat == juce::Image::RGB)
            blendColumnRows<juce::PixelRGB> (coverage, data, offset, glowColours.data(), glowSources.data());
        else
            blendColumnRows<juce::PixelARGB> (coverage, data, offset, glowColours.data(), glowSources.data());
    }
}

void AuraCompositor::paintPlain (juce::Graphics& g, float plotHeight, float feedActivity, bool blendOutline)
{
    if (blendOutline && framePoints.size() >= 2)
    {
        buildOutline (outline, framePoints, plotHeight);
        if (blendOutlineInto (g, plotHeight, feedActivity))
        {
            AuraLayers::paintGlow (g, framePoints, plotHeight, feedActivity, 0.0f, plotHeight);
            return;
        }
    }

    AuraLayers::paint (g, outline, framePoints, plotHeight, feedActivity);
}

bool AuraCompositor::blendOutlineInto (juce::Graphics& g, float plotHeight, float feedActivity)
{
    // The renderer's two gradient fills of the outline (floor, then spectral colour) as
    // one pass of blends in the context's own pixels, at any scale: the same edge table,
    // cut to the clip the same way, and the same samples of both gradients.
    SoftwareCanvas canvas;
    if (! SoftwareCanvas::of (g, canvas, true) || ! SoftwareCanvas::canTake (canvas.image))
        return false;

    const auto& clip = *canvas.clip;
    const auto clipBounds = clip.getBounds();
    if (! outline.getBoundsTransformed (canvas.transform).getSmallestIntegerContainer().intersects (clipBounds))
        return true;

    juce::EdgeTable coverage (clipBounds, outline, canvas.transform);
    juce::RectangleList<int> outside (coverage.getMaximumBounds());
    if (outside.subtract (clip))
        for (const auto& r : outside)
            coverage.excludeRectangle (r);
    if (coverage.isEmpty())
        return true;

    LinearGradientSampler floor (floorGradient (plotHeight, feedActivity), canvas.transform);
    LinearGradientSampler spectral (spectralGradient (framePoints, feedActivity), canvas.transform);
    const auto* columns = columnColours (spectral, coverage.getMaximumBounds().getRight(), prepared->spectralRow);

    const juce::Image::BitmapData data (canvas.image, juce::Image::BitmapData::readWrite);
    fillInFormat<OutlineFiller> (coverage, data, {}, floor, spectral, columns);
    return true;
}

void AuraView::drawAura (juce::Graphics& g, float width, float height) const
{
    if (compositor.isComposing())
        compositor.paintAura (g, height, feedActivity);
    else if (collectAuraPoints (width, height))
        compositor.paintPlain (g, height, feedActivity, fastComposition);
}

bool AuraView::collectAuraPoints (float width, float height) const
{
    // The spectrum only changes with a tick, so the tick's scan serves its paints too.
    if (collected.ticks == ticks && exactlyEqual (collected.width, width) && exactlyEqual (collected.height, height))
        return collected.hasAura;

    collected = { ticks, width, height, false };
    const auto& engine = processor.getSpectralEngine();
    const auto& levels = engine.getBinMagnitudeDb();
    const auto& aliveness = engine.getBinAliveness();

    const auto n = std::min ({ smoothedAliveness.size(), aliveness.size(), levels.size() });
    if (n <= 2)
        return false;

    AuraLayers::collectPoints (compositor.points(), *this, levels.data(), smoothedAliveness.data(), static_cast<int> (n),
                               engine.getSampleRate(), engine.getFftSize(), width, height);
    collected.hasAura = true;
    return true;
}

int AuraView::harmonicMarkerColumns (int* columns) const
{
    const auto& engine = processor.getSpectralEngine();
    const auto n = static_cast<long> (std::min (smoothedAliveness.size(), engine.getBinAliveness().size()));
    if (n <= 2)
        return 0;

    const double f0 = shownPitchHz();
    if (! (f0 > 0.0))
        return 0;

    const double binWidth = engine.getSampleRate() / engine.getFftSize();
    if (! (binWidth > 0.0))
        return 0;

    long previous = -1;
    int count = 0;

    for (int harmonic = 1; harmonic <= maxHarmonicMarkers; ++harmonic)
    {
        const double fh = harmonic * f0;
        if (fh > maxFrequencyHz)
            break;

        const long idx = std::lround (fh / binWidth);
        if (idx < 1 || idx >= n || idx == previous)
            continue;

        previous = idx;

        // A harmonic between two bins may have brought either to life: the pitch is read
        // finer than the bins, and the frames match bins to their own, coarser estimate.
        const long other = fh / binWidth >= static_cast<double> (idx) ? idx + 1 : idx - 1;
        const float alive = std::max (smoothedAliveness[static_cast<std::size_t> (idx)],
                                      other >= 1 && other < n ? smoothedAliveness[static_cast<std::size_t> (other)] : 0.0f);
        if (alive < aliveThreshold)
            continue;

        columns[count++] = juce::roundToInt (frequencyToX (fh));
    }

    return count;
}

void AuraView::drawHarmonicMarkers (juce::Graphics& g, float height) const
{
    int columns[maxHarmonicMarkers];
    const int count = harmonicMarkerColumns (columns);

    for (int i = 0; i < count; ++i)
    {
        g.setColour (Palette::amber.withAlpha (feedActivity * 0.1f));
        g.drawVerticalLine (columns[i], 0.0f, height);
    }
}
