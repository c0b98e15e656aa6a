#pragma once

#include "ExactlyEqual.h"
#include "TextLine.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>

// A line of text at one place of the view, painted with the pixels Graphics::drawText
// gives it, but laid out again only when its text, area, justification or font height
// changes. The readings change a few rows per frame; the rest are drawn from their
// layout as it was.
class CachedTextLine
{
public:
    // makeFont (height) builds the font, only when the layout is redone. The context's
    // colour is the text's; its font is left as the line's.
    template <typename MakeFont>
    void draw (juce::Graphics& g, MakeFont&& makeFont, float fontHeight, const juce::String& text,
               juce::Rectangle<float> area, juce::Justification justification)
    {
        if (text.isEmpty() || ! g.clipRegionIntersects (area.getSmallestIntegerContainer()))
            return;

        if (! font.has_value() || text != laidOutText || ! sameArea (area) || justification != laidOutJustification
            || ! exactlyEqual (fontHeight, laidOutHeight))
        {
            font = makeFont (fontHeight);
            line = TextLine::arrange (*font, text, area, justification, true);
            laidOutText = text;
            laidOutArea = area;
            laidOutJustification = justification;
            laidOutHeight = fontHeight;
        }

        // The glyphs carry this very font, so drawing them finds it current and compares
        // no typeface names.
        g.setFont (*font);
        TextLine::draw (g, line, area);
    }

private:
    bool sameArea (juce::Rectangle<float> area) const noexcept
    {
        return exactlyEqual (area.getX(), laidOutArea.getX()) && exactlyEqual (area.getY(), laidOutArea.getY())
            && exactlyEqual (area.getWidth(), laidOutArea.getWidth()) && exactlyEqual (area.getHeight(), laidOutArea.getHeight());
    }

    juce::String laidOutText;
    juce::Rectangle<float> laidOutArea;
    juce::Justification laidOutJustification { juce::Justification::left };
    float laidOutHeight = 0.0f;
    std::optional<juce::Font> font;
    juce::GlyphArrangement line;
};
