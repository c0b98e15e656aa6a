#pragma once

#include <juce_graphics/juce_graphics.h>

// The pixels a software renderer's context paints into, for code that writes them
// itself: the target image, where the context's origin lies in it (or, when asked for,
// the whole transform from the context's coordinates to the image's pixels), and the
// clip as rectangles of that image, read through RendererState (packaging/juce/shim),
// which knows the renderer's layout for each framework version. A version it does not
// know, any other renderer, a context in a transparency layer or, unless asked for, a
// scaled one, or a clip that is not a list of rectangles gives none, and the caller
// takes the framework's own path.
struct SoftwareCanvas
{
    juce::Image image;
    juce::Point<int> origin;
    juce::AffineTransform transform; // context coordinates to image pixels
    bool onlyTranslated = true;      // transform is origin alone, as the renderer keeps it
    const juce::RectangleList<int>* clip = nullptr; // valid while the context's state is unchanged

    static bool of (juce::Graphics& g, SoftwareCanvas& canvas, bool scaled = false);

    // Whether copyFrom can write the image: RGB and ARGB, as software images lay them out.
    static bool canTake (const juce::Image& image);

    // Copies the rectangle r of a picture of the whole view to the same place of the view
    // on the canvas: a plain copy from a picture in the canvas's own format, else from an
    // RGB one as the renderer's own opaque image copy would (alpha 255 into ARGB).
    void copyFrom (const juce::Image::BitmapData& picture, juce::Rectangle<int> r) const;
};
