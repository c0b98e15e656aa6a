#include "AuraView.h"

#include "Palette.h"
#include "ReadoutText.h"
#include "Typography.h"
#include "VesperlyProcessor.h"

#include <algorithm>

namespace
{
// Glyphs may reach a little beyond the rectangle their text is laid out in.
constexpr int textMargin = 4;

juce::Rectangle<int> textArea (float x, float y, float w, int height)
{
    return { juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (w), height };
}
} // namespace

void AuraView::drawReadoutRow (juce::Graphics& g, ReadoutCursor& row, const juce::String& label,
                               const juce::String& value, const juce::String& unit, juce::Colour valueColour,
                               PanelParts parts) const
{
    const bool still = parts != PanelParts::readings, readings = parts == PanelParts::all || parts == PanelParts::readings;

    // Laying out text is most of a row's cost: a frame painted in bands or in parts
    // skips the rows it does not reach.
    const auto labelArea = textArea (row.x, row.y, row.w, 11);
    const auto valueArea = textArea (row.x, row.y + 11.0f, row.w, 19);
    if (! g.clipRegionIntersects (labelArea.getUnion (valueArea).expanded (textMargin)))
    {
        row.y += 35.0f;
        return;
    }

    if (still)
    {
        g.setColour (Palette::textDim);
        g.setFont (uiFont (9.0f));
        g.drawText (label, labelArea, juce::Justification::left, true);
    }

    row.y += 11.0f;

    if (readings)
    {
        g.setColour (valueColour);
        g.setFont (uiFont (17.0f));
        g.drawText (value, valueArea, juce::Justification::left, true);
    }

    if (still && unit.isNotEmpty())
    {
        g.setColour (Palette::textMid);
        g.setFont (uiFont (9.0f));
        g.drawText (unit, valueArea, juce::Justification::right, true);
    }

    row.y += 24.0f;
}

void AuraView::drawReadoutPanel (juce::Graphics& g, float width, float fullHeight, PanelParts parts)
{
    const bool still = parts != PanelParts::readings, readings = parts == PanelParts::all || parts == PanelParts::readings;

    const auto& meters = processor.getMeterSnapshot();
    const double pitchHz = shownPitchHz();

    clipBounds = { juce::roundToInt (width + 12.0f), juce::roundToInt (fullHeight - 28.0f), 126, 16 };
    if (! g.clipRegionIntersects (juce::Rectangle<float> (width, 0.0f, static_cast<float> (readoutPanelWidth), fullHeight)
                                      .getSmallestIntegerContainer()))
        return;

    if (still)
    {
        g.setColour (Palette::panel);
        g.fillRect (juce::Rectangle<float> (width, 0.0f, static_cast<float> (readoutPanelWidth), fullHeight));

        g.setColour (Palette::gridStrong);
        g.drawVerticalLine (juce::roundToInt (width), 0.0f, fullHeight);
    }

    ReadoutCursor row;
    row.x = width + 12.0f;
    row.y = 12.0f;
    row.w = 126.0f;

    drawReadoutRow (g, row, "PEAK", ReadoutText::level (meters.peakDb.load()), "dBFS", Palette::textBright, parts);
    drawReadoutRow (g, row, "HOLD", ReadoutText::level (heldPeakDb), "dBFS", Palette::textMid, parts);
    drawReadoutRow (g, row, "RMS", ReadoutText::level (meters.rmsDb.load()), "dBFS", Palette::textBright, parts);
    drawReadoutRow (g, row, "LUFS M", ReadoutText::level (meters.lufsMomentary.load()), "LUFS", Palette::textBright, parts);
    drawReadoutRow (g, row, "LUFS S", ReadoutText::level (meters.lufsShortTerm.load()), "LUFS", Palette::textMid, parts);

    const auto note = ReadoutText::noteNameFor (pitchHz);

    const bool pitchShown = parts == PanelParts::stillWithPitch || (readings && pitchHz > 0.0);
    if (pitchShown)
    {
        drawReadoutRow (g, row, "PITCH", ReadoutText::pitch (pitchHz), "Hz", Palette::amber, parts);

        if (readings)
        {
            g.setColour (Palette::textMid);
            g.setFont (uiFont (11.0f));
            g.drawText ("near " + note, textArea (row.x, row.y - 4.0f, 126.0f, 12), juce::Justification::left, true);
        }
        row.y += 14.0f;
    }
    else
    {
        drawReadoutRow (g, row, "PITCH", "--", "Hz", Palette::textMid, parts);
    }

    drawReadoutRow (g, row, "ALIVE", ReadoutText::alive (alivePercent), "%", Palette::amber, parts);

    const float barY = row.y - 5.0f;
    if (still)
    {
        g.setColour (Palette::well);
        g.fillRect (juce::Rectangle<float> (row.x, barY, 126.0f, 5.0f));
    }
    if (readings)
    {
        g.setColour (Palette::amber.withAlpha (0.85f));
        g.fillRect (juce::Rectangle<float> (row.x, barY, std::clamp (alivePercent * 0.01f, 0.0f, 1.0f) * 126.0f, 5.0f));
    }
    row.y += 8.0f;

    // The channel line and the clip indicator sit at the bottom whatever the rows above did.
    const auto channelArea = textArea (row.x, fullHeight - 42.0f, 126.0f, 11);
    if (! readings || ! g.clipRegionIntersects (channelArea.getUnion (clipBounds).expanded (textMargin)))
        return;

    g.setColour (Palette::textDim);
    g.setFont (uiFont (9.0f));
    g.drawText (ReadoutText::channels (meters.numChannels.load()), channelArea, juce::Justification::left, true);

    const bool latched = meters.clipLatched.load();
    g.setColour (latched ? Palette::clipRed : Palette::well);
    g.fillRect (clipBounds);
    g.setColour (latched ? juce::Colours::white : Palette::textDim);
    g.setFont (uiFont (9.0f));
    g.drawText (latched ? "CLIP - CLICK TO CLEAR" : "NO CLIP", clipBounds, juce::Justification::centred, true);
}
