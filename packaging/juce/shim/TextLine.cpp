/*
 * Lays a line of text out into glyphs once, so that painting it again needs no new layout.
 */
#include "TextLine.h"

namespace TextLine
{
juce::GlyphArrangement arrange (const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                juce::Justification justification, bool useEllipses)
{
    juce::GlyphArrangement line;
    line.addCurtailedLineOfText (font, text, 0.0f, 0.0f, area.getWidth(), useEllipses);
#if JUCE_MAJOR_VERSION >= 8
    // Only the area's size enters the layout, so a kept line still serves after its area moves
    // from x = 10 to x = 50.
    line.justifyGlyphs (0, line.getNumGlyphs(), 0.0f, 0.0f, area.getWidth(), area.getHeight(), justification);
#else
    line.justifyGlyphs (0, line.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification);
#endif
    return line;
}

void draw (const juce::Graphics& g, const juce::GlyphArrangement& line, juce::Rectangle<float> area)
{
#if JUCE_MAJOR_VERSION >= 8
    line.draw (g, juce::AffineTransform::translation (area.getX(), area.getY()));
#else
    juce::ignoreUnused (area);
    // The glyphs already hold the area's position, so a moved area needs a new arrange first.
    line.draw (g, juce::AffineTransform());
#endif
}
} // namespace TextLine
