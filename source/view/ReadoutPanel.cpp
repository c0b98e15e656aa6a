/*
 * Turns the meters' values into texts, works out which parts of the panel beside the plot they
 * change, and paints that panel. takeReadings gathers one set of texts and numbers;
 * repaintChangedReadings compares it with the set in readings, adds the stale areas to
 * repaintRegion and then stores it. drawReadoutPanel paints from the stored set alone, so the next
 * comparison starts from what painting uses. Marking and painting both place things through
 * readoutLayout, which must get the same size and pitch state in each.
 */
#include "AuraView.h"

#include "ExactlyEqual.h"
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

juce::Rectangle<int> AuraView::ReadoutLayout::labelArea (int row) const noexcept { return textArea (x, rowTop[row], w, 11); }
juce::Rectangle<int> AuraView::ReadoutLayout::valueArea (int row) const noexcept { return textArea (x, rowTop[row] + 11.0f, w, 19); }
juce::Rectangle<int> AuraView::ReadoutLayout::noteArea() const noexcept { return textArea (x, noteTop, 126.0f, 12); }

// Adds up the rows from 12 pixels down. A pitch row starting at 187 puts the next row at 222, or
// at 236 with the note line between them.
AuraView::ReadoutLayout AuraView::readoutLayout (float width, float fullHeight, bool pitchShown) noexcept
{
    // A row is an 11-pixel label line over a 24-pixel advance for its value line; the
    // note line under the pitch adds 14.
    ReadoutLayout layout;
    layout.x = width + 12.0f;
    float y = 12.0f;
    for (int row = 0; row < ReadoutLayout::numRows; ++row)
    {
        layout.rowTop[row] = y;
        y += 35.0f;
        if (row == ReadoutLayout::pitch && pitchShown)
        {
            // This is 31 pixels below the row's top, one under the value line, which ends at 11 +
            // 19 = 30.
            layout.noteTop = y - 4.0f;
            y += 14.0f;
        }
    }
    // This is 30 pixels below the last row's top, exactly where its value line ends, so the bar
    // touches that line's area.
    layout.barTop = y - 5.0f;

    // The channel line and the clip indicator sit at the bottom whatever the rows above do.
    layout.channelLine = textArea (layout.x, fullHeight - 42.0f, 126.0f, 11);
    layout.clip = { juce::roundToInt (layout.x), juce::roundToInt (fullHeight - 28.0f), 126, 16 };
    return layout;
}

// The relaxed loads are independent of each other, so one set may mix values from neighbouring
// meter updates.
AuraView::PanelReadings AuraView::takeReadings() const noexcept
{
    const auto& meters = processor.getMeterSnapshot();
    PanelReadings r;
    r.levels[0] = ReadoutText::levelText (meters.peakDb.load (std::memory_order_relaxed));
    r.levels[1] = ReadoutText::levelText (heldPeakDb);
    r.levels[2] = ReadoutText::levelText (meters.rmsDb.load (std::memory_order_relaxed));
    r.levels[3] = ReadoutText::levelText (meters.lufsMomentary.load (std::memory_order_relaxed));
    r.levels[4] = ReadoutText::levelText (meters.lufsShortTerm.load (std::memory_order_relaxed));

    const double pitchHz = shownPitchHz();
    // Zero or less means no pitch; nearNote is then left as PanelReadings starts it.
    r.pitchShown = pitchHz > 0.0;
    if (r.pitchShown)
    {
        r.pitch = ReadoutText::pitchText (pitchHz);
        r.nearNote = ReadoutText::Text ("near ").append (ReadoutText::noteNameText (pitchHz));
    }
    else
    {
        r.pitch = "--";
    }

    r.alive = ReadoutText::aliveText (alivePercent);
    // The clamp keeps the bar inside its 126-pixel track; 50 percent gives 63 pixels. The width
    // stays fractional, so the bar can move while the whole-number text does not.
    r.aliveBarWidth = std::clamp (alivePercent * 0.01f, 0.0f, 1.0f) * 126.0f;
    r.numChannels = meters.numChannels.load (std::memory_order_relaxed);
    r.clipLatched = meters.clipLatched.load (std::memory_order_relaxed);
    return r;
}

void AuraView::repaintChangedReadings (const PanelReadings& next)
{
    // The comparison has to come before the assignment: once readings holds the new set, nothing
    // would differ and no area would be marked.
    changedReadingAreas (readings, next, repaintRegion);
    readings = next;
}

// Compares the texts, not the levels behind them: a move from -12.31 to -12.33 marks nothing, as
// both read -12.3. Areas are added to the list, which is not emptied here.
void AuraView::changedReadingAreas (const PanelReadings& shown, const PanelReadings& next, juce::RectangleList<int>& areas) const
{
    const int plotW = static_cast<int> (plotWidth()), height = getHeight();

    // The rows below the pitch move when it comes or goes, onto the other still picture.
    if (next.pitchShown != shown.pitchShown)
    {
        areas.add ({ plotW, 0, readoutPanelWidth, height });
    }
    else
    {
        const auto layout = readoutLayout (plotWidth(), static_cast<float> (height), next.pitchShown);
        const auto addValue = [&areas, &layout] (int row) { areas.add (layout.valueArea (row).expanded (textMargin)); };

        // The row number doubles as the index into levels, so the rows from peak to lufsShortTerm
        // must keep the order in which takeReadings fills them.
        for (int row = ReadoutLayout::peak; row <= ReadoutLayout::lufsShortTerm; ++row)
            if (next.levels[row] != shown.levels[row])
                addValue (row);
        if (next.pitch != shown.pitch)
            addValue (ReadoutLayout::pitch);
        if (next.nearNote != shown.nearNote)
            areas.add (layout.noteArea().expanded (textMargin));

        // The bar's end is a fraction of a pixel, and the renderer's coverage of it depends
        // on where the clip cuts the bar: it is repainted whole, with the ALIVE value
        // over it when that changes too, never in parts.
        const auto bar = juce::Rectangle<float> (layout.x, layout.barTop, 126.0f, 5.0f).getSmallestIntegerContainer();
        // The widened value area reaches 4 pixels into the 5-pixel bar below it and would cut it,
        // so the union takes in both.
        if (next.alive != shown.alive)
            areas.add (layout.valueArea (ReadoutLayout::alive).expanded (textMargin).getUnion (bar));
        else if (! exactlyEqual (next.aliveBarWidth, shown.aliveBarWidth))
            areas.add (bar);
    }

    // The channel line and the clip indicator.
    if (next.numChannels != shown.numChannels || next.clipLatched != shown.clipLatched)
        areas.add ({ plotW, height - 42, readoutPanelWidth, 42 });
}

void AuraView::drawReadoutRow (juce::Graphics& g, const ReadoutLayout& layout, int row, const juce::String& label,
                               const ReadoutText::Text& value, const juce::String& unit, juce::Colour valueColour,
                               PanelParts parts) const
{
    // Still pictures get the label and unit, the readings pass only the value, and all gets both,
    // so readings painted over a still picture complete the row.
    const bool still = parts != PanelParts::readings, values = parts == PanelParts::all || parts == PanelParts::readings;

    // Laying out text is most of a row's cost: a frame painted in bands or in parts
    // skips the rows it does not reach.
    const auto labelArea = layout.labelArea (row);
    const auto valueArea = layout.valueArea (row);
    if (! g.clipRegionIntersects (labelArea.getUnion (valueArea).expanded (textMargin)))
        return;

    if (still)
    {
        g.setColour (Palette::textDim);
        g.setFont (uiFont (9.0f));
        g.drawText (label, labelArea, juce::Justification::left, true);
    }

    if (values)
    {
        g.setColour (valueColour);
        // Each row has its own cached line, so a row whose text stays the same keeps its layout
        // while its neighbours change.
        valueLines[row].draw (g, uiFont, 17.0f, value.toString(), valueArea.toFloat(), juce::Justification::left);
    }

    if (still && unit.isNotEmpty())
    {
        g.setColour (Palette::textMid);
        g.setFont (uiFont (9.0f));
        g.drawText (unit, valueArea, juce::Justification::right, true);
    }
}

void AuraView::drawReadoutPanel (juce::Graphics& g, float width, float fullHeight, PanelParts parts)
{
    const bool still = parts != PanelParts::readings, values = parts == PanelParts::all || parts == PanelParts::readings;
    const auto& shown = readings;

    // A still picture is laid out by which one it is, not by the current readings, so it stays
    // usable when the pitch comes or goes. Passes with values follow the stored readings.
    const bool pitchShown = parts == PanelParts::stillWithPitch || (values && shown.pitchShown);
    const auto layout = readoutLayout (width, fullHeight, pitchShown);

    // Set before the early return, so it follows the panel's size even when this paint does not
    // reach the panel.
    clipBounds = layout.clip;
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

    using Row = ReadoutLayout::Row;
    drawReadoutRow (g, layout, Row::peak, "PEAK", shown.levels[0], "dBFS", Palette::textBright, parts);
    drawReadoutRow (g, layout, Row::hold, "HOLD", shown.levels[1], "dBFS", Palette::textMid, parts);
    drawReadoutRow (g, layout, Row::rms, "RMS", shown.levels[2], "dBFS", Palette::textBright, parts);
    drawReadoutRow (g, layout, Row::lufsMomentary, "LUFS M", shown.levels[3], "LUFS", Palette::textBright, parts);
    drawReadoutRow (g, layout, Row::lufsShortTerm, "LUFS S", shown.levels[4], "LUFS", Palette::textMid, parts);

    drawReadoutRow (g, layout, Row::pitch, "PITCH", shown.pitch, "Hz", pitchShown ? Palette::amber : Palette::textMid, parts);
    if (pitchShown && values)
    {
        g.setColour (Palette::textMid);
        noteLine.draw (g, uiFont, 11.0f, shown.nearNote.toString(), layout.noteArea().toFloat(), juce::Justification::left);
    }

    drawReadoutRow (g, layout, Row::alive, "ALIVE", shown.alive, "%", Palette::amber, parts);

    if (still)
    {
        g.setColour (Palette::well);
        g.fillRect (juce::Rectangle<float> (layout.x, layout.barTop, 126.0f, 5.0f));
    }
    if (values)
    {
        // The amber is translucent and needs a freshly painted track under it: a second coat over
        // the first would come out stronger.
        g.setColour (Palette::amber.withAlpha (0.85f));
        g.fillRect (juce::Rectangle<float> (layout.x, layout.barTop, shown.aliveBarWidth, 5.0f));
    }

    // Both bottom lines depend on the readings, the indicator's background included, so the still
    // pictures leave them out.
    if (! values || ! g.clipRegionIntersects (layout.channelLine.getUnion (clipBounds).expanded (textMargin)))
        return;

    g.setColour (Palette::textDim);
    channelLine.draw (g, uiFont, 9.0f, ReadoutText::channels (shown.numChannels), layout.channelLine.toFloat(),
                      juce::Justification::left);

    const bool latched = shown.clipLatched;
    g.setColour (latched ? Palette::clipRed : Palette::well);
    g.fillRect (clipBounds);
    g.setColour (latched ? juce::Colours::white : Palette::textDim);
    static const juce::String latchedText ("CLIP - CLICK TO CLEAR"), clearText ("NO CLIP");
    clipLine.draw (g, uiFont, 9.0f, latched ? latchedText : clearText, clipBounds.toFloat(), juce::Justification::centred);
}
