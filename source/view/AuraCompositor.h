#pragma once

#include "AuraLayers.h"
#include "SoftwareCanvas.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <memory>
#include <vector>

// Composes the view's frames in horizontal bands, with the aura's fills blended straight
// into the pixels instead of going through the renderer's generic gradient fill. Where
// the software renderer's own image can be reached (see SoftwareCanvas) the bands are
// composed in it, only within the rectangles the window asked for; elsewhere each band
// is composed in an RGB image of its own and copied out through the renderer.
//
// The blends give the software renderer's own pixels exactly (see SoftwareFills, which
// holds everything that mirrors its fixed-point rules); the test that composes the same
// frames both ways is what tells, on any version. Frames are composed at scale 1 only:
// a scaled context gets the plain layer paint, with just the outline's fills and the
// glow columns blended here (paintPlain), and any other renderer the plain layer paint
// throughout.
class AuraCompositor
{
public:
    AuraCompositor();
    ~AuraCompositor();

    // True when frames painted into g can be composed here.
    static bool canCompose (juce::Graphics& g, int width, int height);

    // The frame's points, filled by the view's column scan before compose or paintPlain.
    std::vector<AuraLayers::AuraPoint>& points() noexcept { return framePoints; }

    // Layers the still picture carries although they change now and then: they lie in
    // the columns from left to the picture's right edge, over nothing but the still
    // layers there, and are drawn by paint (g). changed names where they differ from the
    // ones the picture of the same variant holds (unused when the picture is new).
    template <typename Paint>
    struct KeptLayers
    {
        int left;
        const juce::RectangleList<int>& changed;
        Paint paint;
    };

    // Paints a frame of width x height in bands: each band starts as its rows of the
    // still picture (the opaque background with paintStill (g, stillVariant) drawn once
    // per size and variant, and the kept layers over it, redrawn only where they
    // changed) and gets paintLayers (band). When hasAura is set the outline of points()
    // is prepared once for the whole frame; paintAura then draws its share into each band.
    template <typename PaintStill, typename PaintKept, typename PaintLayers>
    void compose (juce::Graphics& g, int width, int height, juce::Colour background, int stillVariant, bool hasAura,
                  float plotHeight, float feedActivity, PaintStill&& paintStill, const KeptLayers<PaintKept>& kept,
                  PaintLayers&& paintLayers)
    {
        // Where the renderer's pixels can be reached, each band is composed straight in
        // them, only within the rectangles the window asked for; elsewhere in an image
        // of its own, copied out through the renderer.
        SoftwareCanvas canvas;
        const bool direct = SoftwareCanvas::of (g, canvas) && SoftwareCanvas::canTake (canvas.image);
        shapeOrigin = direct ? canvas.origin : juce::Point<int>();

        // The still picture is kept in the pixel format its bands are copied into (the
        // window's, ARGB on most desktops), so each band starts as a plain copy of it.
        const auto format = direct ? canvas.image.getFormat() : juce::Image::RGB;
        auto& picture = stills[stillVariant != 0 ? 1 : 0];
        if (picture.image.getWidth() != width || picture.image.getHeight() != height || picture.image.getFormat() != format
            || picture.background != background)
        {
            picture.image = juce::Image (format, width, height, false, juce::SoftwareImageType());
            fillWith (picture.image, height, background);
            picture.background = background;
            {
                juce::Graphics stillGraphics (picture.image);
                paintStill (stillGraphics, stillVariant);
            }
            keepUnder (picture, kept.left);
            juce::Graphics keptGraphics (picture.image);
            kept.paint (keptGraphics);
        }
        else if (! kept.changed.isEmpty())
        {
            // Where they changed, the kept layers are drawn again over the still layers alone.
            restoreUnder (picture, kept.changed);
            juce::Graphics keptGraphics (picture.image);
            keptGraphics.reduceClipRegion (kept.changed);
            kept.paint (keptGraphics);
        }
        still = &picture.image;

        auraPrepared = hasAura && prepareOutline (plotHeight, feedActivity, { 0, 0, width, height });
        const int rows = bandRowsFor (width, height);

        for (int top = 0; top < height; top += rows)
        {
            const int bandHeight = std::min (rows, height - top);
            const juce::Rectangle<int> whole (0, top, width, bandHeight);

            bandClip.clear();
            if (direct)
            {
                for (const auto& r : *canvas.clip)
                    bandClip.addWithoutMerging ((r - canvas.origin).getIntersection (whole));
                if (bandClip.isEmpty())
                    continue;

                beginCanvasBand (canvas, top, bandHeight);
                {
                    juce::Graphics band (canvas.image);
                    band.setOrigin (canvas.origin);
                    band.reduceClipRegion (bandClip);
                    paintLayers (band);
                }
                target = {};
                continue;
            }

            juce::Rectangle<int> area;
            {
                juce::Graphics::ScopedSaveState state (g);
                g.reduceClipRegion (whole);
                area = g.getClipBounds().getIntersection (whole);
            }
            if (area.isEmpty())
                continue;

            bandClip.addWithoutMerging (area);
            {
                juce::Graphics band (beginBand (width, rows, bandHeight, top));
                band.reduceClipRegion (area.translated (0, -top));
                band.setOrigin (0, -top);
                paintLayers (band);
            }
            endBand (g);
        }
    }

    // True while a band is being composed: the view's aura layer then calls paintAura.
    bool isComposing() const noexcept { return target.isValid(); }

    // The aura's share of the current band: the outline's fills blended into its rows,
    // then the glow columns that fall within them.
    void paintAura (juce::Graphics& band, float plotHeight, float feedActivity);

    // The aura through the renderer, for any other context (a scaled one, for one). With
    // blendOutline, the outline's fills and the glow columns are blended straight into the
    // software renderer's pixels where they can be reached, as the renderer would fill them.
    void paintPlain (juce::Graphics& g, float plotHeight, float feedActivity, bool blendOutline);

private:
    struct PreparedOutline;

    static int bandRowsFor (int width, int height) noexcept;
    bool prepareOutline (float plotHeight, float feedActivity, juce::Rectangle<int> area);
    void fillOutlineRows();
    bool blendOutlineInto (juce::Graphics& g, float plotHeight, float feedActivity);
    void blendGlow (const juce::ColourGradient& glow, juce::Rectangle<float> column);
    void blendGlowInto (juce::Graphics& g, float plotHeight, float feedActivity);
    void blendColumn (const juce::ColourGradient& glow, juce::Rectangle<float> column, const juce::AffineTransform& toPixels,
                      const juce::RectangleList<int>& clip, juce::Point<int> clipShift, const juce::Image& image,
                      juce::Point<int> imageOffset);
    juce::Image& beginBand (int width, int rows, int bandHeight, int top);
    void beginCanvasBand (const SoftwareCanvas& canvas, int top, int bandHeight);
    void beginTarget (const juce::Image& image, juce::Point<int> offset, int top, int bandHeight);
    static void fillWith (juce::Image& image, int rows, juce::Colour colour);
    void endBand (juce::Graphics& g);

    std::vector<AuraLayers::AuraPoint> framePoints;
    std::vector<juce::PixelARGB> glowScratch;
    juce::Path outline;
    std::unique_ptr<PreparedOutline> prepared;
    struct StillPicture
    {
        juce::Image image;
        juce::Colour background;
        juce::Image under; // its columns from underLeft on, without the kept layers
        int underLeft = 0;
    };
    static void keepUnder (StillPicture& picture, int left);
    static void restoreUnder (StillPicture& picture, const juce::RectangleList<int>& areas);
    StillPicture stills[2];
    juce::Image frame;
    juce::Image* still = nullptr; // the picture the current frame starts from
    juce::Image target;             // what a band is composed in, set only while it is
    juce::Point<int> targetOffset;  // view pixel (x, y) is its pixel (x + dx, y + dy)
    // The blended shapes are moved by this before their coverage is found, in floating
    // point, as the renderer moves them by its context's origin: the pixels on the canvas,
    // none in a band image of our own.
    juce::Point<int> shapeOrigin;
    int bandTop = 0;               // the band's first row in the view
    int bandRows = 0;
    juce::RectangleList<int> bandClip; // the parts of the band asked for, in view coordinates
    bool auraPrepared = false;

    JUCE_DECLARE_NON_COPYABLE (AuraCompositor)
};
