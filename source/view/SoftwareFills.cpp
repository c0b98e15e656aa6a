#include "SoftwareFills.h"

#include "RendererState.h"
#include "SimdLevel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

namespace SoftwareFills
{
namespace
{
std::atomic<bool> avx2Allowed { true };
}

void allowAvx2 (bool allowed) noexcept { avx2Allowed.store (allowed, std::memory_order_relaxed); }

LinearGradientSampler::LinearGradientSampler (const juce::ColourGradient& source, const juce::AffineTransform& device)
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

namespace
{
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

    // One ARGB pixel through both blends at a coverage of alpha (256: whole), each colour
    // first scaled by it, (c * alpha) >> 8 per channel, as the renderer's blend with an
    // extra alpha scales its source.
    static juce::uint32 one (juce::uint32 dst, juce::uint32 floor, juce::uint32 src, int alpha) noexcept
    {
        const __m128i zero = _mm_setzero_si128(), a = _mm_set1_epi16 ((short) alpha), full = _mm_set1_epi16 (256);
        const auto widened = [&zero] (juce::uint32 p) { return _mm_unpacklo_epi8 (_mm_cvtsi32_si128 ((int) p), zero); };
        const __m128i f = _mm_srli_epi16 (_mm_mullo_epi16 (widened (floor), a), 8);
        const __m128i s = _mm_srli_epi16 (_mm_mullo_epi16 (widened (src), a), 8);
        __m128i d = _mm_mullo_epi16 (widened (dst), _mm_sub_epi16 (full, _mm_shufflelo_epi16 (f, 0xff)));
        d = _mm_min_epi16 (_mm_add_epi16 (f, _mm_srli_epi16 (d, 8)), _mm_set1_epi16 (255));
        d = _mm_add_epi16 (s, _mm_srli_epi16 (_mm_mullo_epi16 (d, _mm_sub_epi16 (full, _mm_shufflelo_epi16 (s, 0xff))), 8));
        return (juce::uint32) _mm_cvtsi128_si32 (_mm_packus_epi16 (d, d));
    }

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

int blendRun (juce::PixelRGB* pixels, const juce::PixelARGB* s, juce::PixelARGB f, int width) noexcept
{
    return blendRunSse2 (pixels, s, f, width);
}

 #if VESPERLY_SIMD_AVX
// The ARGB run eight pixels at a time where the CPU has 256-bit integer lanes: the same
// two blends as BlendLanesSse2, in four-pixel halves of each lane pair.
__attribute__ ((target ("avx2"))) VESPERLY_ALWAYS_INLINE __m256i blendFourAvx2 (__m256i dst, __m256i src, __m256i floorPixels,
                                                                              __m256i floorInverse) noexcept
{
    dst = _mm256_min_epi16 (_mm256_add_epi16 (floorPixels, _mm256_srli_epi16 (_mm256_mullo_epi16 (dst, floorInverse), 8)),
                            _mm256_set1_epi16 (255));
    const __m256i alpha = _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (src, 0xff), 0xff);
    return _mm256_add_epi16 (src, _mm256_srli_epi16 (_mm256_mullo_epi16 (dst, _mm256_sub_epi16 (_mm256_set1_epi16 (256), alpha)), 8));
}

__attribute__ ((target ("avx2"))) int blendRunAvx2 (juce::PixelARGB* pixels, const juce::PixelARGB* s, juce::PixelARGB f,
                                                  int width) noexcept
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i floorPixels = _mm256_unpacklo_epi8 (_mm256_set1_epi32 ((int) f.getNativeARGB()), zero);
    const __m256i floorInverse = _mm256_set1_epi16 ((short) (256 - f.getAlpha()));
    int i = 0;
    for (; i + 8 <= width; i += 8)
    {
        auto* p = reinterpret_cast<__m256i*> (pixels + i);
        const __m256i dst = _mm256_loadu_si256 (p);
        const __m256i src = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (s + i));
        const __m256i low = blendFourAvx2 (_mm256_unpacklo_epi8 (dst, zero), _mm256_unpacklo_epi8 (src, zero), floorPixels, floorInverse);
        const __m256i high = blendFourAvx2 (_mm256_unpackhi_epi8 (dst, zero), _mm256_unpackhi_epi8 (src, zero), floorPixels, floorInverse);
        _mm256_storeu_si256 (p, _mm256_packus_epi16 (low, high));
    }
    return i;
}

bool cpuHasAvx2() noexcept
{
    static const bool has = __builtin_cpu_supports ("avx2");
    return has;
}

bool hasAvx2() noexcept { return cpuHasAvx2() && avx2Allowed.load (std::memory_order_relaxed); }
 #endif

int blendRun (juce::PixelARGB* pixels, const juce::PixelARGB* s, juce::PixelARGB f, int width) noexcept
{
    int done = 0;
 #if VESPERLY_SIMD_AVX
    if (hasAvx2())
        done = blendRunAvx2 (pixels, s, f, width);
 #endif
    return done + blendRunSse2 (pixels + done, s + done, f, width - done);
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
       #if VESPERLY_SIMD_SSE2 && ! JUCE_ANDROID
        if constexpr (std::is_same_v<Pixel, juce::PixelARGB>)
        {
            blendOne (d, x, alpha);
            return;
        }
       #endif
        d->blend (floor.at (x), (juce::uint32) alpha);
        d->blend (spectralAt (x), (juce::uint32) alpha);
    }

    void handleEdgeTablePixelFull (int x) const noexcept
    {
        auto* d = rows.at (x);
       #if VESPERLY_SIMD_SSE2 && ! JUCE_ANDROID
        if constexpr (std::is_same_v<Pixel, juce::PixelARGB>)
        {
            blendOne (d, x, 256);
            return;
        }
       #endif
        d->blend (floor.at (x));
        d->blend (spectralAt (x));
    }

   #if VESPERLY_SIMD_SSE2 && ! JUCE_ANDROID
    void blendOne (juce::PixelARGB* d, int x, int alpha) const noexcept
    {
        const auto blended = BlendLanesSse2::one (d->getNativeARGB(), floor.at (x).getNativeARGB(), spectralAt (x).getNativeARGB(), alpha);
        std::memcpy (static_cast<void*> (d), &blended, sizeof (blended));
    }
   #endif

    int fullRun (int x, int width) const noexcept
    {
       #if VESPERLY_SIMD_SSE2 && ! JUCE_ANDROID
        if (floor.isVertical() && spectralRow != nullptr)
            return blendRun (rows.at (x), spectralRow + x, floor.linePix(), width);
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
inline void blendSources (juce::PixelRGB* pixels, const juce::PixelARGB* sources, int n, int /* upTo */) noexcept
{
    int done = 0;
   #if VESPERLY_SIMD_SSE2 && ! JUCE_ANDROID
    // Under a transparent floor the kernel's first blend leaves each pixel as it is.
    done = blendRunSse2 (pixels, sources, juce::PixelARGB (0, 0, 0, 0), n);
   #endif
    for (int k = done; k < n; ++k)
        pixels[k].blend (sources[k]);
}

// The same for ARGB pixels, with the row's room for blending up to `upTo` (n or more):
// the sources past n are transparent, which leave a pixel as it is.
inline void blendSources (juce::PixelARGB* pixels, const juce::PixelARGB* sources, int n, int upTo) noexcept
{
   #if VESPERLY_SIMD_SSE2 && ! JUCE_ANDROID
    // The kernel's second blend alone, four pixels at a time; where the row has no room
    // for the last four, they go through a copy padded with transparent sources.
    const auto over = [] (__m128i dst, __m128i src) { return BlendLanesSse2::over (dst, src); };
    const auto blendFour = [&over] (__m128i dst, __m128i src) { return BlendLanesSse2::four (over, dst, src); };

    int k = 0;
    for (; k + 4 <= upTo; k += 4)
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
    juce::ignoreUnused (upTo);
    for (int k = 0; k < n; ++k)
        pixels[k].blend (sources[k]);
   #endif
}

// Sources per row of a column of n pixels: n rounded up to whole groups of four.
inline int paddedSources (int n) noexcept { return (n + 3) & ~3; }

// Blends a column's rows: sources has room for two rows of paddedSources (numPixels()),
// transparent past numPixels() in each.
template <typename Pixel>
void blendColumnRows (const ColumnCoverage& column, const juce::Image::BitmapData& data, juce::Point<int> offset,
                      const juce::PixelARGB* colours, juce::PixelARGB* sources)
{
    PixelRows<Pixel> rows { data, offset.x, offset.y };
    const int first = column.firstPixel(), n = column.numPixels(), padded = paddedSources (n);
    const int upTo = data.width - (first + offset.x) >= padded ? padded : n;
    juce::PixelARGB* const interior = sources;
    juce::PixelARGB* const edge = sources + padded;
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
        blendSources (rows.at (first), source, n, upTo);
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

void fillOutline (const juce::EdgeTable& coverage, const juce::Image::BitmapData& data, juce::Point<int> offset,
                  LinearGradientSampler& floor, LinearGradientSampler& spectral, const juce::PixelARGB* spectralColumns)
{
    fillInFormat<OutlineFiller> (coverage, data, offset, floor, spectral, spectralColumns);
}

void fillColumn (juce::Rectangle<float> column, const LinearGradientSampler& gradient, const juce::Image::BitmapData& data,
                 juce::Point<int> offset, std::vector<juce::PixelARGB>& scratch)
{
    jassert (gradient.isHorizontal());
    const ColumnCoverage coverage (column);
    if (coverage.isEmpty())
        return;

    // The column's colours, then room for two rows of sources, transparent to begin with.
    const auto n = static_cast<std::size_t> (coverage.numPixels());
    scratch.assign (n + 2 * static_cast<std::size_t> (paddedSources (coverage.numPixels())), juce::PixelARGB (0, 0, 0, 0));
    for (int x = coverage.firstPixel(); x <= coverage.lastPixel(); ++x)
        scratch[static_cast<std::size_t> (x - coverage.firstPixel())] = gradient.at (x);

    if (data.pixelFormat == juce::Image::RGB)
        blendColumnRows<juce::PixelRGB> (coverage, data, offset, scratch.data(), scratch.data() + n);
    else
        blendColumnRows<juce::PixelARGB> (coverage, data, offset, scratch.data(), scratch.data() + n);
}
} // namespace SoftwareFills
