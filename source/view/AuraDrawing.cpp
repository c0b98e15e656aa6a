/*
 * Turns the spectral engine's bin levels and aliveness into a filled outline with amber glow
 * columns, and picks the pixel columns of the harmonic markers. Data runs from the bins through
 * collectPoints into the compositor's shared point list, then into one outline path, two gradients
 * and the glow geometry. Those shapes are drawn by one of two routes: through the renderer, or
 * blended into pixels a band at a time or into the context's own image. In the banded route the
 * points must be collected first, then prepareOutline runs once per frame, and each band is begun
 * before paintAura draws into it.
 */
#include "AuraView.h"

#include "AuraCompositor.h"
#include "AuraLayers.h"
#include "ExactlyEqual.h"
#include "Palette.h"
#include "SoftwareFills.h"
#include "VesperlyProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

using SoftwareFills::LinearGradientSampler;

namespace
{
// Bins are grouped into columns this many pixels wide, so a plot 900 pixels wide gives about 300
// points however many bins there are.
constexpr float columnWidth = 3.0f;
// Compared with the normalised level, where 0.05 corresponds to -85.5 dB; points at or below it
// get no glow.
constexpr float glowLevelThreshold = 0.05f;
// Also the size of the array that harmonicMarkerColumns writes into, so the two must change
// together.
constexpr int maxHarmonicMarkers = 6;

// Maps -90 dB to 0 and 0 dB to 1, clamped outside that range; -45 dB gives 0.5.
float normalisedLevel (float db) { return std::clamp ((db + 90.0f) / 90.0f, 0.0f, 1.0f); }
} // namespace

// Aliveness shifts the hue from teal to amber and also lifts the opacity, from a quarter up to
// full. With aliveness 0.5, level 0.8 and feedActivity 1, alpha is (0.25 + 0.375) * 0.8 = 0.5.
juce::Colour AuraLayers::pointColour (const AuraPoint& point, float feedActivity)
{
    const float aliveness = std::clamp (point.aliveness, 0.0f, 1.0f);
    const float alpha = std::clamp ((0.25f + 0.75f * aliveness) * point.level * feedActivity, 0.0f, 1.0f);
    return Palette::teal.interpolatedWith (Palette::amber, aliveness).withAlpha (alpha);
}

// Keeps the loudest bin of each column as that column's point. Columns are found as runs of
// consecutive bins, so the bin positions must not fall as the index rises; otherwise a column
// would yield several points and the outline would run backwards.
void AuraLayers::collectPoints (std::vector<AuraPoint>& points, const AuraView& view, const float* levelsDb,
                                const float* smoothedAliveness, int numBins, double sampleRate, int fftSize,
                                float plotWidth, float plotHeight)
{
    points.clear();
    points.reserve (static_cast<std::size_t> (plotWidth / columnWidth) + 4);

    // The list is already cleared here, so an engine without an FFT size yields no points and the
    // painters draw nothing.
    if (fftSize <= 0)
        return;

    const float h = plotHeight;
    int column = -1;
    float best = -1.0f;
    AuraPoint candidate;

    const auto& positions = view.binPositions (numBins, sampleRate, fftSize);
    // Starts past bin 0, which therefore never contributes a point.
    for (int i = 1; i < numBins; ++i)
    {
        const float x = positions[static_cast<std::size_t> (i)];
        if (x < 0.0f)
            continue;
        // The cast truncates: x = 7.5 falls in column 2, which covers 6 up to but not including 9.
        // Negative positions are skipped above because truncation would put -2 in column 0.
        const int c = static_cast<int> (x / columnWidth);
        const float u = normalisedLevel (levelsDb[i]);

        // A new column closes the previous one, whose loudest bin is in candidate; at the first
        // column there is nothing to push yet.
        if (c != column)
        {
            if (column >= 0)
                points.push_back (candidate);

            column = c;
            // Normalised levels start at 0, so -1 lets the first bin of a column win even when it
            // is silent, and candidate never carries over from the column before.
            best = -1.0f;
        }

        // The strict comparison keeps the earlier bin when two are equally loud.
        if (u > best)
        {
            best = u;
            // The point sits at its bin's own x, not at the column's centre. y grows downwards, so
            // level 1 lands at 0 and level 0 at the floor h.
            candidate = { x, h - u * h, smoothedAliveness[i], u };
        }
    }

    // No later column follows to push the last one, so it is added here.
    if (column >= 0)
        points.push_back (candidate);
}

namespace
{
// Quadratic segments through the midpoints, bending toward the points themselves.
void buildOutline (juce::Path& outline, const std::vector<AuraLayers::AuraPoint>& points, float h)
{
    // The points must not be empty; the callers check for at least two before building.
    const auto& first = points.front();
    const auto& last = points.back();

    outline.clear();
    outline.startNewSubPath (first.x, h);
    outline.lineTo (first.x, first.y);

    for (std::size_t j = 1; j < points.size(); ++j)
    {
        const auto& a = points[j - 1];
        const auto& b = points[j];
        // Each segment ends halfway between two points with the earlier one as its control point.
        // Neighbouring segments thus share the direction from a to b where they meet, and the
        // curve has no corner there. Points (0, 10), (3, 4) and (6, 8) give segment ends at (1.5,
        // 7) and (4.5, 6).
        outline.quadraticTo (a.x, a.y, (a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
    }

    outline.lineTo (last.x, h);
    outline.closeSubPath();
}

juce::ColourGradient floorGradient (float h, float feedActivity)
{
    // Both ends share x = 0, so the colour changes along y alone: transparent at the floor h, and
    // half of feedActivity at the top.
    return juce::ColourGradient (Palette::auraShadow.withAlpha (0.0f), 0.0f, h,
                                 Palette::auraBody.withAlpha (feedActivity * 0.5f), 0.0f, 0.0f, false);
}

// Colour follows the points along x only; the outline carries the levels.
juce::ColourGradient spectralGradient (const std::vector<AuraLayers::AuraPoint>& points, float feedActivity)
{
    const auto& first = points.front();
    const auto& last = points.back();
    // The floor of one pixel keeps the division below from reaching zero when the first and last
    // points nearly coincide.
    const float span = std::max (last.x - first.x, 1.0f);
    juce::ColourGradient spectral (AuraLayers::pointColour (first, feedActivity), first.x, 0.0f,
                                   AuraLayers::pointColour (last, feedActivity), last.x, 0.0f, false);

    // The first and last points are already the gradient's end colours, so just the points between
    // them are added.
    for (std::size_t j = 1; j + 1 < points.size(); ++j)
    {
        // Keeps inner stops strictly between the ends, since a stop at 0 would replace the first
        // colour. With points from x = 10 to x = 310, a point at x = 85 lands at 0.25.
        const double proportion = std::clamp ((points[j].x - first.x) / span, 0.001f, 0.999f);
        spectral.addColour (proportion, AuraLayers::pointColour (points[j], feedActivity));
    }

    return spectral;
}
} // namespace

void AuraLayers::paint (juce::Graphics& g, const std::vector<AuraPoint>& points, float plotHeight, float feedActivity)
{
    juce::Path outline;
    paint (g, outline, points, plotHeight, feedActivity);
}

// Takes the path from the caller so that its storage can be reused from frame to frame. The order
// matters: floor shading, spectral colour over it, then the glow on top.
void AuraLayers::paint (juce::Graphics& g, juce::Path& outline, const std::vector<AuraPoint>& points, float plotHeight,
                        float feedActivity)
{
    // One point encloses no area, and the gradient needs two ends.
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
        // A column from y = 40 to 300 cut to rows 64..128 becomes top 64, height 64. The tests
        // made before each call ensure that the ranges overlap, so the height stays positive.
        return juce::Rectangle<float> (x, std::max (top, clipTop), w, std::min (bottom, clipBottom) - std::max (top, clipTop));
    };

    for (const auto& p : points)
    {
        float a = p.aliveness;
        if (a < 0.0f)
            continue;

        a = std::min (a, 1.0f);
        // Written as negated comparisons so that a NaN aliveness or level is skipped as well.
        if (! (a > AuraView::aliveThreshold) || ! (p.level > glowLevelThreshold))
            continue;

        // Skips points whose column, which reaches from p.y down to the floor, misses the
        // requested rows.
        if (p.y >= clipBottom || h <= clipTop)
            continue;

        // Rises from 0 at the threshold, so a glow fades in rather than appearing at once, and
        // reaches level * feedActivity at full aliveness.
        const float intensity = (a - AuraView::aliveThreshold) / (1.0f - AuraView::aliveThreshold) * p.level * feedActivity;
        // Between 3 and 12 pixels: an aliveness of 0.5 gives 7.5.
        const float width = a * 9.0f + 3.0f;
        const float half = width * 0.5f;

        // Transparent at both sides with amber in the middle. The stops depend on x alone, so
        // cutting the column into bands does not shift its colours.
        juce::ColourGradient glow (juce::Colours::transparentBlack, p.x - half, 0.0f,
                                   juce::Colours::transparentBlack, p.x + half, 0.0f, false);
        glow.addColour (0.5, Palette::amberGlow.withAlpha (std::clamp (intensity * 0.22f, 0.0f, 0.5f)));

        // The core reaches 14 pixels below the point, or less near the floor: with h = 200 and p.y
        // = 190 it stops at 200.
        const float coreBottom = p.y + std::min (14.0f, h - p.y);
        // A column can cross the band while its short core does not; fill then receives an empty
        // rectangle and has to test for it.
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

// Per-frame results of prepareOutline that the bands share. An empty coverage means there is
// nothing to fill, and the samplers are read just when coverage is set.
struct AuraCompositor::PreparedOutline
{
    std::optional<juce::EdgeTable> coverage;
    std::optional<LinearGradientSampler> floor, spectral;
    std::vector<juce::PixelARGB> spectralRow;
};

AuraCompositor::AuraCompositor() : prepared (std::make_unique<PreparedOutline>()) {}
// Defined here because the unique_ptr's deleter needs PreparedOutline to be a complete type, which
// the header declares without defining.
AuraCompositor::~AuraCompositor() = default;

bool AuraCompositor::canCompose (juce::Graphics& g, int width, int height)
{
    auto& context = g.getInternalContext();
    // Demands a scale of exactly 1, because the bands are laid out with one view unit per pixel.
    // The size test also protects bandRowsFor, which divides by width.
    return dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context) != nullptr
        && exactlyEqual (context.getPhysicalPixelScaleFactor(), 1.0f) && width > 0 && height > 0;
}

int AuraCompositor::bandRowsFor (int width, int height) noexcept
{
    // Bands small enough to stay in cache while every layer is drawn into them.
    return std::min (height, std::max (8, (192 * 1024) / width));
}

// Writes the first row pixel by pixel and copies it to the others. Needs at least one row and an
// image in ARGB or RGB, since anything but ARGB is written as RGB pixels.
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

// Saves the picture's columns from left onwards so that restoreUnder can bring them back. It has
// to run after the still layers are painted and before the kept layers, or the copy would include
// the latter.
void AuraCompositor::keepUnder (StillPicture& picture, int left)
{
    const auto& image = picture.image;
    picture.underLeft = std::clamp (left, 0, image.getWidth());
    const int width = image.getWidth() - picture.underLeft;
    // With left at or past the right edge there is nothing to save; the invalid image makes
    // restoreUnder return at once.
    if (width <= 0)
    {
        picture.under = {};
        return;
    }

    // Same format as the picture, so whole rows can be copied as raw bytes in both directions.
    picture.under = juce::Image (image.getFormat(), width, image.getHeight(), false, juce::SoftwareImageType());
    const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (picture.under, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        std::memcpy (to.getLinePointer (y), from.getPixelPointer (picture.underLeft, y),
                     static_cast<std::size_t> (width * to.pixelStride));
}

void AuraCompositor::restoreUnder (StillPicture& picture, const juce::RectangleList<int>& areas)
{
    if (! picture.under.isValid())
        return;

    // The saved columns in the picture's coordinates. With underLeft = 700, picture column 750 is
    // column 50 of the saved image.
    const auto kept = picture.under.getBounds() + juce::Point<int> (picture.underLeft, 0);
    const juce::Image::BitmapData from (picture.under, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (picture.image, juce::Image::BitmapData::readWrite);
    for (const auto& area : areas)
    {
        // Parts left of the saved columns are dropped, and an empty intersection has no rows to
        // copy.
        const auto r = area.getIntersection (kept);
        for (int y = r.getY(); y < r.getBottom(); ++y)
            std::memcpy (to.getPixelPointer (r.getX(), y), from.getPixelPointer (r.getX() - picture.underLeft, y),
                         static_cast<std::size_t> (r.getWidth() * to.pixelStride));
    }
}

juce::Image& AuraCompositor::beginBand (int width, int rows, int rowsUsed, int top)
{
    // The image is sized for a full band and reused; a shorter last band uses just its first
    // rowsUsed rows.
    if (frame.getWidth() != width || frame.getHeight() != rows)
        frame = juce::Image (juce::Image::RGB, width, rows, false, juce::SoftwareImageType());

    {
        // Every pixel painted starts from the still picture.
        const juce::Image::BitmapData from (*still, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (frame, juce::Image::BitmapData::writeOnly);
        // Pixels outside bandClip keep what an earlier band left. compose puts the bounds of the
        // context's clip within this band into bandClip, so endBand does not show them.
        for (const auto& r : bandClip)
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memcpy (to.getPixelPointer (r.getX(), y - top), from.getPixelPointer (r.getX(), y),
                             static_cast<std::size_t> (r.getWidth() * to.pixelStride));
    }

    // The offset moves view row top to row 0 of the band image.
    beginTarget (frame, { 0, -top }, top, rowsUsed);
    return frame;
}

// The canvas is the context's own image, so the still picture is copied to its final place and no
// copy back follows; compose just clears target afterwards.
void AuraCompositor::beginCanvasBand (const SoftwareCanvas& canvas, int top, int rowsUsed)
{
    const juce::Image::BitmapData from (*still, juce::Image::BitmapData::readOnly);
    for (const auto& r : bandClip)
        canvas.copyFrom (from, r);

    beginTarget (canvas.image, canvas.origin, top, rowsUsed);
}

void AuraCompositor::beginTarget (const juce::Image& image, juce::Point<int> offset, int top, int rowsUsed)
{
    // juce::Image shares its pixels when assigned, so blends into target reach the given image.
    // From here until target is cleared, isComposing() is true.
    target = image;
    targetOffset = offset;
    bandTop = top;
    bandRows = rowsUsed;
}

void AuraCompositor::endBand (juce::Graphics& g)
{
    target = {};
    juce::Graphics::ScopedSaveState state (g);
    // A short last band leaves old rows below it in the image. With height 500 and 192 rows a
    // band, the last uses 116 rows and the clip hides the other 76.
    g.reduceClipRegion (0, bandTop, frame.getWidth(), bandRows);
    g.drawImageAt (frame, 0, bandTop);
}

// Returns whether there is an aura to draw, not whether the outline is visible: when it misses the
// area, the result is true with no coverage, and the glow is still tried.
bool AuraCompositor::prepareOutline (float plotHeight, float feedActivity, juce::Rectangle<int> area)
{
    // Drops the previous frame's coverage first, so an early return cannot leave an old outline to
    // be filled.
    prepared->coverage.reset();

    if (framePoints.size() < 2)
        return false;

    buildOutline (outline, framePoints, plotHeight);

    if (! outline.getBounds().getSmallestIntegerContainer().intersects (area))
        return true;

    // Coverage and both gradients are moved by the same shift, which keeps colours and edges
    // aligned.
    const auto moved = juce::AffineTransform::translation (shapeOrigin.toFloat());
    prepared->coverage.emplace (area + shapeOrigin, outline, moved);
    prepared->floor.emplace (floorGradient (plotHeight, feedActivity), moved);
    prepared->spectral.emplace (spectralGradient (framePoints, feedActivity), moved);

    SoftwareFills::columnColours (*prepared->spectral, area.getRight() + shapeOrigin.x, prepared->spectralRow);
    return true;
}

void AuraCompositor::fillOutlineRows()
{
    if (! prepared->coverage.has_value())
        return;

    const juce::Image::BitmapData data (target, juce::Image::BitmapData::readWrite);
    for (const auto& r : bandClip)
    {
        // Cuts a fresh table for the rectangle and leaves the shared coverage whole for the bands
        // still to come.
        juce::EdgeTable rows (r + shapeOrigin);
        rows.clipToEdgeTable (*prepared->coverage);
        if (! rows.isEmpty())
            SoftwareFills::fillOutline (rows, data, targetOffset - shapeOrigin, *prepared->floor, *prepared->spectral,
                                        prepared->spectralRow.empty() ? nullptr : prepared->spectralRow.data());
    }
}

void AuraCompositor::paintAura (juce::Graphics& band, float plotHeight, float feedActivity)
{
    // The points and the outline were prepared for the whole frame.
    if (! auraPrepared || ! isComposing())
        return;

    // The outline goes in first because the glow lies over it.
    fillOutlineRows();

    // The glow columns blended here, the thin core ticks through the renderer, in turn.
    forEachGlow (framePoints, plotHeight, feedActivity, static_cast<float> (bandTop), static_cast<float> (bandTop + bandRows),
                 [this, &band] (const juce::ColourGradient& glow, juce::Rectangle<float> column, juce::Colour core,
                                juce::Rectangle<float> tick)
                 {
                     blendGlow (glow, column);
                     if (! tick.isEmpty())
                     {
                         // The band's graphics context has its origin set by compose, so the tick
                         // is given in view coordinates, unlike the blended column.
                         band.setColour (core);
                         band.fillRect (tick);
                     }
                 });
}

void AuraCompositor::blendGlow (const juce::ColourGradient& glow, juce::Rectangle<float> column)
{
    // Column, gradient and clip all move by shapeOrigin together, and the image offset takes that
    // shift out again.
    blendColumn (glow, column + shapeOrigin.toFloat(), juce::AffineTransform::translation (shapeOrigin.toFloat()), bandClip,
                 shapeOrigin, target, targetOffset - shapeOrigin);
}

// The column, the shifted clip and the gradient's transform must share one coordinate space;
// imageOffset then leads from it to the image's pixels.
void AuraCompositor::blendColumn (const juce::ColourGradient& glow, juce::Rectangle<float> column,
                                  const juce::AffineTransform& toPixels, const juce::RectangleList<int>& clip,
                                  juce::Point<int> clipShift, const juce::Image& image, juce::Point<int> imageOffset)
{
    std::optional<LinearGradientSampler> sampler;
    std::optional<juce::Image::BitmapData> data;

    for (const auto& r : clip)
    {
        // The renderer cuts the rectangle at its clip before covering it; cutting at
        // whole pixels leaves the coverage of the pixels kept as it was.
        const auto covered = (r + clipShift).toFloat().getIntersection (column);
        if (covered.isEmpty())
            continue;

        // Built at the first clip rectangle the column touches and kept for the rest, so a column
        // outside the clip costs no sampler.
        if (! sampler.has_value())
        {
            sampler.emplace (glow, toPixels);
            data.emplace (image, juce::Image::BitmapData::readWrite);
        }

        SoftwareFills::fillColumn (covered, *sampler, *data, imageOffset, glowScratch);
    }
}

void AuraCompositor::blendGlowInto (juce::Graphics& g, float plotHeight, float feedActivity)
{
    SoftwareCanvas canvas;
    // Without reachable pixels the same glow geometry goes through the renderer, so the outline
    // already blended still gets its glow.
    if (! SoftwareCanvas::of (g, canvas, true) || ! SoftwareCanvas::canTake (canvas.image))
    {
        AuraLayers::paintGlow (g, framePoints, plotHeight, feedActivity, 0.0f, plotHeight);
        return;
    }

    // Each column lands where the renderer's fillRect puts it (moved, or the bounds of
    // its transformed corners), in the image's own pixels; the core ticks go through the
    // renderer in turn, back to front.
    forEachGlow (framePoints, plotHeight, feedActivity, 0.0f, plotHeight,
                 [&] (const juce::ColourGradient& glow, juce::Rectangle<float> column, juce::Colour core,
                      juce::Rectangle<float> tick)
                 {
                     const auto inPixels = canvas.onlyTranslated ? column + canvas.origin.toFloat()
                                                                 : column.transformedBy (canvas.transform);
                     // Column and clip are in image pixels here, so neither shift is needed.
                     blendColumn (glow, inPixels, canvas.transform, *canvas.clip, {}, canvas.image, {});
                     if (! tick.isEmpty())
                     {
                         g.setColour (core);
                         g.fillRect (tick);
                     }
                 });
}

void AuraCompositor::paintPlain (juce::Graphics& g, float plotHeight, float feedActivity, bool blendOutline)
{
    if (blendOutline && framePoints.size() >= 2)
    {
        buildOutline (outline, framePoints, plotHeight);
        // False means that nothing has been drawn, so the plain paint below can start afresh; true
        // means that the outline is dealt with, even if none of it was visible.
        if (blendOutlineInto (g, plotHeight, feedActivity))
        {
            blendGlowInto (g, plotHeight, feedActivity);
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
    // Nothing to fill within the clip, but still a success: returning false would make paintPlain
    // draw the aura through the renderer.
    if (! outline.getBoundsTransformed (canvas.transform).getSmallestIntegerContainer().intersects (clipBounds))
        return true;

    juce::EdgeTable coverage (clipBounds, outline, canvas.transform);
    // The table covers the clip's bounding box, so the gaps between the clip's rectangles must be
    // cut out. With clips spanning x 0..40 and 60..100, the strip 40..60 is excluded.
    juce::RectangleList<int> outside (coverage.getMaximumBounds());
    if (outside.subtract (clip))
        for (const auto& r : outside)
            coverage.excludeRectangle (r);
    if (coverage.isEmpty())
        return true;

    LinearGradientSampler floor (floorGradient (plotHeight, feedActivity), canvas.transform);
    LinearGradientSampler spectral (spectralGradient (framePoints, feedActivity), canvas.transform);
    // Borrows the composed route's row buffer; prepareOutline refills it before a later frame
    // reads it there.
    const auto* columns = SoftwareFills::columnColours (spectral, coverage.getMaximumBounds().getRight(), prepared->spectralRow);

    const juce::Image::BitmapData data (canvas.image, juce::Image::BitmapData::readWrite);
    SoftwareFills::fillOutline (coverage, data, {}, floor, spectral, columns);
    return true;
}

void AuraView::drawAura (juce::Graphics& g, float width, float height) const
{
    // While composing, the points and outline are ready for the whole frame, so no scan takes
    // place here; otherwise the points are collected before painting.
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

    // Stored as having no aura until the scan succeeds, so a failed attempt is also remembered for
    // this tick and size.
    collected = { ticks, width, height, false };
    const auto& engine = processor.getSpectralEngine();
    const auto& levels = engine.getBinMagnitudeDb();
    const auto& aliveness = engine.getBinAliveness();

    // The arrays may differ in length; the shortest bounds the indices. Bin 0 is not used, so at
    // least three bins are needed for two candidates.
    const auto n = std::min ({ smoothedAliveness.size(), aliveness.size(), levels.size() });
    if (n <= 2)
        return false;

    AuraLayers::collectPoints (compositor.points(), *this, levels.data(), smoothedAliveness.data(), static_cast<int> (n),
                               engine.getSampleRate(), engine.getFftSize(), width, height);
    collected.hasAura = true;
    return true;
}

// Writes the x of each harmonic that shows life and returns how many were written. The caller's
// array must hold maxHarmonicMarkers entries.
int AuraView::harmonicMarkerColumns (int* columns) const
{
    const auto& engine = processor.getSpectralEngine();
    const auto n = static_cast<long> (std::min (smoothedAliveness.size(), engine.getBinAliveness().size()));
    if (n <= 2)
        return 0;

    const double f0 = shownPitchHz();
    // The negated test turns away NaN along with zero and negative pitches.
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

        // With a pitch of 110 Hz and bins 11.72 Hz apart, the first harmonic lies at 9.39 and
        // rounds to bin 9, and the second at 18.77 rounds to 19.
        const long idx = std::lround (fh / binWidth);
        // At a low pitch, neighbouring harmonics can round to the same bin, which is then
        // considered once. Bin 0 and bins past the shortest array are skipped.
        if (idx < 1 || idx >= n || idx == previous)
            continue;

        previous = idx;

        // A harmonic between two bins may have brought either to life: the pitch is read
        // finer than the bins, and the frames match bins to their own, coarser estimate.
        const long other = fh / binWidth >= static_cast<double> (idx) ? idx + 1 : idx - 1;
        // The neighbour is the bin on the harmonic's other side: 10 for 9.39, 18 for 18.77. One
        // outside the valid range counts as not alive.
        const float alive = std::max (smoothedAliveness[static_cast<std::size_t> (idx)],
                                      other >= 1 && other < n ? smoothedAliveness[static_cast<std::size_t> (other)] : 0.0f);
        if (alive < aliveThreshold)
            continue;

        // Uses the harmonic's exact frequency rather than its bin's, so the marker is not tied to
        // the bin grid.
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
