#pragma once

#include <juce_graphics/juce_graphics.h>

// One line of text laid out and drawn exactly as Graphics::drawText (text, area,
// justification, useEllipses) lays it out and draws it, for callers that keep the
// layout themselves. drawText keeps its layouts in a cache shared by the whole program,
// whose every lookup compares fonts and texts; text redrawn on every frame pays that
// more than it pays for its glyphs. The versions differ in where the line is placed:
// JUCE 7 justifies it inside the area, JUCE 8 at the origin and moves it when drawing.
namespace TextLine
{
juce::GlyphArrangement arrange (const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                juce::Justification justification, bool useEllipses);

// Draws what arrange gave for the same area, with the context's colour.
void draw (const juce::Graphics& g, const juce::GlyphArrangement& line, juce::Rectangle<float> area);
} // namespace TextLine
