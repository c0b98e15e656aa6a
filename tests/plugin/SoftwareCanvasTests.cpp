#include "SoftwareCanvas.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// The view composes frames straight into the renderer's pixels only where SoftwareCanvas
// reaches them; elsewhere it quietly takes the framework's paint, which the composition
// tests cannot tell from the direct path. So on every framework version the project
// builds with, the software renderer's image, transform and clip must be reached here
// and come out right, and refused where the direct path would paint wrongly.
TEST (SoftwareCanvas, ReachesTheRenderersImageTransformAndClipOnlyWhereItMayWriteThem)
{
    using Setup = std::function<void (juce::Graphics&)>;
    struct Case
    {
        const char* name;
        juce::Image::PixelFormat format;
        float scale;
        Setup setup;
        bool scaledAllowed;
        bool reached;
        std::vector<juce::Rectangle<int>> clip; // in image pixels, when reached
    };

    const auto none = [] (juce::Graphics&) {};
    const Case cases[] = {
        { "whole ARGB image", juce::Image::ARGB, 1.0f, none, false, true, { { 0, 0, 64, 48 } } },
        { "RGB image, clip with a hole", juce::Image::RGB, 1.0f,
          [] (juce::Graphics& g)
          {
              g.reduceClipRegion (2, 2, 20, 10);
              g.excludeClipRegion ({ 6, 4, 4, 4 });
          },
          false, true, { { 7, 5, 20, 2 }, { 7, 7, 4, 4 }, { 15, 7, 12, 4 }, { 7, 11, 20, 4 } } },
        { "scaled, not asked for", juce::Image::ARGB, 2.0f, none, false, false, {} },
        { "scaled, asked for", juce::Image::ARGB, 2.0f, [] (juce::Graphics& g) { g.reduceClipRegion (1, 1, 10, 5); }, true, true,
          { { 7, 5, 20, 10 } } },
        { "clip to a path", juce::Image::ARGB, 1.0f,
          [] (juce::Graphics& g)
          {
              juce::Path p;
              p.addEllipse (0.0f, 0.0f, 30.0f, 20.0f);
              g.reduceClipRegion (p);
          },
          true, false, {} },
        { "empty clip", juce::Image::ARGB, 1.0f, [] (juce::Graphics& g) { g.reduceClipRegion (100, 100, 5, 5); }, true, false, {} },
        { "transparency layer", juce::Image::ARGB, 1.0f, [] (juce::Graphics& g) { g.beginTransparencyLayer (0.5f); }, true, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image image (c.format, 64, 48, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.setOrigin ({ 5, 3 });
        g.addTransform (juce::AffineTransform::scale (c.scale));
        c.setup (g);

        SoftwareCanvas canvas;
        ASSERT_EQ (SoftwareCanvas::of (g, canvas, c.scaledAllowed), c.reached);
        if (! c.reached)
            continue;

        EXPECT_TRUE (canvas.image == image); // the same pixels
        EXPECT_TRUE (SoftwareCanvas::canTake (canvas.image));
        if (c.scale == 1.0f)
        {
            EXPECT_EQ (canvas.origin, juce::Point<int> (5, 3));
        }
        EXPECT_EQ (juce::Point<float> (1.0f, 2.0f).transformedBy (canvas.transform), juce::Point<float> (5.0f + c.scale, 3.0f + 2.0f * c.scale));

        ASSERT_NE (canvas.clip, nullptr);
        juce::RectangleList<int> expected;
        for (const auto& r : c.clip)
            expected.addWithoutMerging (r);
        EXPECT_TRUE (expected.getBounds() == canvas.clip->getBounds() && ! juce::RectangleList<int> (expected).subtract (*canvas.clip)
                     && ! juce::RectangleList<int> (*canvas.clip).subtract (expected))
            << "clip bounds " << canvas.clip->getBounds().toString() << " in " << canvas.clip->getNumRectangles() << " rectangles";
    }
}
