/*
 * Holds fixed colours as packed alpha, red, green and blue bytes; all are fully opaque, so a
 * caller wanting translucency derives it with withAlpha, as the hover box does.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

// The program's named colours, shared by the view and the editor.
namespace Palette
{
// Inline gives the whole program one object per colour, rather than one in each source file that
// includes this.
inline const juce::Colour background { 0xff0d0f12 };
inline const juce::Colour panel { 0xff181b20 };
inline const juce::Colour well { 0xff0e1113 };
inline const juce::Colour gridFaint { 0xff1a2026 };
inline const juce::Colour gridStrong { 0xff2c3238 };
inline const juce::Colour auraShadow { 0xff202830 };
inline const juce::Colour auraBody { 0xff2a3440 };
inline const juce::Colour teal { 0xff437b91 };
inline const juce::Colour amber { 0xfff2a900 };
inline const juce::Colour amberGlow { 0xffffc23d };
inline const juce::Colour amberCore { 0xffffce5e };
inline const juce::Colour clipRed { 0xffe0533d };
inline const juce::Colour textDim { 0xff7b838b };
inline const juce::Colour textAxis { 0xff8a929a };
inline const juce::Colour textMid { 0xff98a1a9 };
inline const juce::Colour textBright { 0xffd0d4d8 };
} // namespace Palette
