/*
 * Shows the frequency and level under the pointer. drawHoverInspector maps the pointer's x to a
 * frequency, takes the level of the nearest bin from levelAt and the box's place from
 * hoverBoxLeft, then paints the vertical line first and the text box over it.
 */
#include "AuraView.h"

#include "Palette.h"
#include "ReadoutText.h"
#include "Typography.h"
#include "VesperlyProcessor.h"

#include <algorithm>
#include <cmath>

float AuraView::levelAt (double frequencyHz) const
{
    const auto& engine = processor.getSpectralEngine();
    const auto& levels = engine.getBinMagnitudeDb();

    if (levels.size() < 2 || engine.getFftSize() <= 0)
        return levelFloorDb;

    const double binWidth = engine.getSampleRate() / engine.getFftSize();
    // Negated so that a NaN width is refused too; the division below needs a positive one.
    if (! (binWidth > 0.0))
        return levelFloorDb;

    // The nearest bin, never DC.
    const auto last = static_cast<long> (levels.size()) - 1;
    // At 23.4375 Hz a bin, 1000 Hz falls at 42.67 and reads bin 43.
    const long idx = std::clamp (std::lround (frequencyHz / binWidth), 1L, last);
    return std::max (levels[static_cast<std::size_t> (idx)], levelFloorDb);
}

float AuraView::hoverBoxLeft (float mouseX, float width) const noexcept
{
    // Right of the pointer, but never past the plot's right edge or left of 2.
    const float bx = mouseX + 6.0f;
    // The box is 150 wide, so 152 keeps 2 pixels free: on an 800-wide plot, a pointer at 700 gets
    // 648, not 706.
    return bx < 2.0f ? 2.0f : std::min (std::max (width - 152.0f, 2.0f), bx);
}

void AuraView::drawHoverInspector (juce::Graphics& g, float width, float height) const
{
    if (! hovering)
        return;

    const float mx = mousePosition.x;
    if (mx < 0.0f || mx > width)
        return;

    const double frequency = xToFrequency (mx);
    const float levelDb = levelAt (frequency);

    g.setColour (Palette::gridStrong.brighter (0.3f));
    g.drawVerticalLine (juce::roundToInt (mx), 0.0f, height);

    const float bx = hoverBoxLeft (mx, width);
    if (! g.clipRegionIntersects (juce::Rectangle<float> (bx, 4.0f, 150.0f, 15.0f).getSmallestIntegerContainer().expanded (4)))
        return;

    const auto text = ReadoutText::hover (frequency, levelDb);
    g.setFont (uiFont (10.0f));

    g.setColour (Palette::panel.withAlpha (0.92f));
    g.fillRect (juce::Rectangle<float> (bx, 4.0f, 150.0f, 15.0f));

    g.setColour (Palette::textBright);
    g.drawText (text, juce::Rectangle<int> (juce::roundToInt (bx + 4.0f), 4, 142, 15), juce::Justification::left, true);
}
