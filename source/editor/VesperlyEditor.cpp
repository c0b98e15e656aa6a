#include "VesperlyEditor.h"

#include "ExactlyEqual.h"
#include "Palette.h"
#include "PluginState.h"
#include "Typography.h"
#include "VesperlyProcessor.h"

#include <algorithm>

void drawLogoMark (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, float opacity)
{
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    // 0.03125 is 1/32, so s is pixels per grid unit; the shorter side decides, which keeps the
    // mark undistorted in an oblong area.
    const float s = std::min (area.getWidth(), area.getHeight()) * 0.03125f;
    if (s <= 0.0f)
        return;

    // Scales first, then moves grid point (16, 16) onto the area's centre. The header's 22 x 22
    // area at (12, 11) gives s = 0.6875 and a shift of exactly (12, 11).
    const auto transform = juce::AffineTransform::scale (s).translated (
        area.getX() + area.getWidth() * 0.5f - 16.0f * s, area.getY() + area.getHeight() * 0.5f - 16.0f * s);

    juce::Path outline;
    outline.startNewSubPath (4.0f, 16.0f);
    outline.lineTo (9.0f, 16.0f);
    outline.cubicTo (11.2f, 16.0f, 12.2f, 6.4f, 16.0f, 6.4f);
    outline.cubicTo (19.8f, 6.4f, 20.8f, 16.0f, 23.0f, 16.0f);
    outline.lineTo (28.0f, 16.0f);
    // The lower lid mirrors the upper one about y = 16: 6.4 becomes 25.6.
    outline.startNewSubPath (4.0f, 16.0f);
    outline.lineTo (9.0f, 16.0f);
    outline.cubicTo (11.2f, 16.0f, 12.2f, 25.6f, 16.0f, 25.6f);
    outline.cubicTo (19.8f, 25.6f, 20.8f, 16.0f, 23.0f, 16.0f);
    outline.lineTo (28.0f, 16.0f);

    juce::Path pupil;
    pupil.startNewSubPath (16.0f, 10.2f);
    pupil.cubicTo (17.7f, 12.6f, 17.7f, 19.4f, 16.0f, 21.8f);
    pupil.cubicTo (14.3f, 19.4f, 14.3f, 12.6f, 16.0f, 10.2f);
    pupil.closeSubPath();

    outline.applyTransform (transform);
    pupil.applyTransform (transform);

    g.setColour (colour.withMultipliedAlpha (opacity));
    // The path is already in pixels here, so the pen width needs the scale too: 1.7 units become
    // about 1.17 pixels in the header.
    g.strokePath (outline, juce::PathStrokeType (1.7f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.fillPath (pupil);
}

VesperlyEditor::VesperlyEditor (VesperlyProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit), processor (processorToEdit), view (processorToEdit)
{
    addAndMakeVisible (view);
    // The header band and the opaque view cover every pixel, so a host's wrapper need
    // not fill under the editor (it cannot clip out a scaled, transformed one otherwise).
    setOpaque (true);

    // Read the remembered size first: setResizeLimits already resizes the empty
    // editor, and every resize writes the current size back into the processor.
    const int w = processor.getEditorWidth();
    const int h = processor.getEditorHeight();

    setResizable (true, true);
    setResizeLimits (PluginState::minWidth, PluginState::minHeight, PluginState::maxWidth, PluginState::maxHeight);
    setSize (w, h);
    setWantsKeyboardFocus (false);
}

VesperlyEditor::~VesperlyEditor() = default;

namespace
{
void paintHeader (juce::Graphics& g, int w, bool linkHovered)
{
    g.setColour (Palette::panel);
    g.fillRect (0, 0, w, VesperlyEditor::headerHeight);

    g.setColour (Palette::gridStrong);
    g.drawHorizontalLine (VesperlyEditor::headerHeight - 1, 0.0f, static_cast<float> (w));

    drawLogoMark (g, { 12.0f, 11.0f, 22.0f, 22.0f }, Palette::amber, 1.0f);

    g.setColour (Palette::textBright);
    g.setFont (displayFont (17.0f));
    g.drawText ("VESPERLY", juce::Rectangle<int> (44, 0, 160, VesperlyEditor::headerHeight), juce::Justification::centredLeft, true);

    g.setColour (Palette::textDim);
    g.setFont (uiFont (10.0f));
    // Starting at 150 and w - 280 wide, the tagline ends at w - 130, 8 pixels short of the link;
    // below a width of 280 it gets no room at all.
    g.drawText (VesperlyEditor::tagline, juce::Rectangle<int> (150, 0, std::max (0, w - 280), VesperlyEditor::headerHeight),
                juce::Justification::centredLeft, true);

    g.setColour (linkHovered ? Palette::amber : Palette::textMid);
    // The same rectangle as linkArea in paint; change both together or clicks miss the caption.
    g.drawText (VesperlyEditor::linkCaption, juce::Rectangle<int> (w - 122, 0, 110, VesperlyEditor::headerHeight),
                juce::Justification::centredRight, true);
}

// The header only changes with the width and the link's hover, so the software renderer
// at its own pixel scale gets it from a picture drawn once; a software RGB image gives the
// same pixels as the opaque window behind it.
struct HeaderPicture
{
    juce::Image image;
    // No painted width is negative, so the first use always draws the picture.
    int width = -1;
    bool linkHovered = false;
};

HeaderPicture& headerPicture()
{
    // One picture per painting thread, shared by the editors painted there; editors of different
    // widths make each other redraw it but never show a wrong one.
    thread_local HeaderPicture picture;
    return picture;
}
} // namespace

void VesperlyEditor::paint (juce::Graphics& g)
{
    const int w = getWidth();
    linkArea = { w - 122, 0, 110, headerHeight };

    // The header band and the opaque view below it cover the whole editor.
    auto& context = g.getInternalContext();
    // The picture holds one pixel per logical unit, so at another scale it would be stretched;
    // those cases draw directly.
    if (dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context) == nullptr
        || ! exactlyEqual (context.getPhysicalPixelScaleFactor(), 1.0f) || w <= 0)
    {
        paintHeader (g, w, linkHovered);
        return;
    }

    auto& picture = headerPicture();
    if (picture.width != w || picture.linkHovered != linkHovered)
    {
        // A hover change keeps the image and paints over it; the full-band fill in paintHeader
        // comes first, which is also why a new image needs no clearing.
        if (picture.image.getWidth() != w)
            picture.image = juce::Image (juce::Image::RGB, w, headerHeight, false, juce::SoftwareImageType());

        juce::Graphics header (picture.image);
        paintHeader (header, w, linkHovered);
        picture.width = w;
        picture.linkHovered = linkHovered;
    }

    g.drawImageAt (picture.image, 0, 0);
}

void VesperlyEditor::resized()
{
    view.setBounds (0, headerHeight, getWidth(), std::max (0, getHeight() - headerHeight));
    processor.setEditorSize (getWidth(), getHeight());
}

void VesperlyEditor::setLinkHovered (bool shouldBeHovered)
{
    // mouseMove calls this for every movement, so an unchanged state must not cost a repaint.
    if (shouldBeHovered == linkHovered)
        return;

    linkHovered = shouldBeHovered;
    repaint (linkArea);
}

void VesperlyEditor::mouseMove (const juce::MouseEvent& event)
{
    const bool inside = linkArea.contains (event.getPosition());
    setLinkHovered (inside);
    setMouseCursor (inside ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void VesperlyEditor::mouseExit (const juce::MouseEvent&)
{
    setLinkHovered (false);
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void VesperlyEditor::mouseDown (const juce::MouseEvent& event)
{
    // openLink can be replaced, even by an empty function, which would throw if called.
    if (linkArea.contains (event.getPosition()) && openLink != nullptr)
        openLink (juce::URL (VESPERLY_WEBSITE_URL));
}
