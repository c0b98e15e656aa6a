/*
 * Draws the plot's fixed scales, placing everything through frequencyToX and levelToY so that it
 * lines up with the aura. A composed frame takes the grid and frequency labels from a still
 * picture, so neither may depend on state that changes from tick to tick. The keyboard strip is
 * instead painted over the aura in every band that reaches it, and keeps its key positions in keyX
 * between paints.
 */
#include "AuraView.h"

#include "ExactlyEqual.h"
#include "Palette.h"
#include "Typography.h"

#include <cmath>

// Frequency and level grid, keyboard strip and frequency labels.

namespace
{
constexpr double gridFrequencies[] = { 20, 30, 50, 100, 200, 300, 500, 1000, 2000, 3000, 5000, 10000, 20000 };
constexpr double labelFrequencies[] = { 50, 100, 500, 1000, 5000, 10000 };
constexpr float keyboardHeight = 13.0f;
constexpr float blackKeyHeight = 8.06f;

// Exact comparison works because the frequencies passed in are the table's own literals, never
// computed values.
bool isDecade (double f) { return exactlyEqual (f, 100.0) || exactlyEqual (f, 1000.0) || exactlyEqual (f, 10000.0); }

bool isBlackKey (int pitchClass)
{
    return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
}

// Below 1000 the value is rounded to whole hertz; from 1000 up it is divided down, and only a
// value that is not a whole thousand asks for a decimal, so 1500 gives 1.5k.
juce::String frequencyLabel (double f)
{
    if (f >= 1000.0)
    {
        const double k = f / 1000.0;
        return (! exactlyEqual (std::fmod (f, 1000.0), 0.0) ? juce::String (k, 1) : juce::String (k, 0)) + "k";
    }
    return juce::String (juce::roundToInt (f));
}
} // namespace

void AuraView::drawGrid (juce::Graphics& g, float width, float height) const
{
    for (const double f : gridFrequencies)
    {
        g.setColour (isDecade (f) ? Palette::gridStrong : Palette::gridFaint);
        g.drawVerticalLine (juce::roundToInt (frequencyToX (f)), 0.0f, height);
    }

    const auto labelColour = Palette::textAxis.withAlpha (0.65f);
    const auto labelFont = uiFont (9.0f);

    // Runs 0, -20, -40, -60, -80: the floor of -90 is no multiple of 20 and gets no line. With a
    // plot 450 high, -20 lands at y = 100.
    for (int d = 0; static_cast<float> (d) >= levelFloorDb; d -= 20)
    {
        const float y = levelToY (static_cast<float> (d));

        g.setColour (Palette::gridFaint);
        g.drawHorizontalLine (juce::roundToInt (y), 0.0f, width);

        g.setColour (labelColour);
        g.setFont (labelFont);
        g.drawText (juce::String (d), juce::Rectangle<int> (2, juce::roundToInt (y + 1.0f), 28, 10),
                    juce::Justification::left, true);
    }
}

void AuraView::drawKeyboardStrip (juce::Graphics& g, float width, float height) const
{
    const float top = height - keyboardHeight;

    // Its octave labels are text: a band or a part of the frame above the strip skips it.
    if (! g.clipRegionIntersects (juce::Rectangle<float> (0.0f, top, width + 20.0f, keyboardHeight).getSmallestIntegerContainer().expanded (4)))
        return;

    g.setColour (Palette::panel.withAlpha (0.82f));
    g.fillRect (juce::Rectangle<float> (0.0f, top, width, keyboardHeight));

    g.setColour (Palette::gridStrong);
    g.drawHorizontalLine (juce::roundToInt (top), 0.0f, width);

    const auto cLineColour = Palette::gridStrong.brighter (0.2f);

    // Each key's x, worked out again only when the plot's width changes.
    if (! exactlyEqual (keyX.width, plotWidth()))
    {
        keyX.width = plotWidth();
        for (int n = firstKey; n <= lastKey; ++n)
        {
            // Equal temperament from note 69 at 440 Hz: note 21 gives 440 / 16 = 27.5 Hz.
            const double f = 440.0 * std::pow (2.0, (n - 69) / 12.0);
            keyX.x[n - firstKey] = f < minFrequencyHz || f > maxFrequencyHz ? -1.0f : frequencyToX (f);
        }
    }

    for (int n = firstKey; n <= lastKey; ++n)
    {
        const float x = keyX.x[n - firstKey];
        if (x < 0.0f)
            continue;

        const int pitchClass = n % 12;

        if (isBlackKey (pitchClass))
        {
            g.setColour (Palette::background);
            g.fillRect (juce::Rectangle<float> (x - 1.0f, top, 2.0f, blackKeyHeight));
        }
        else if (pitchClass == 0)
        {
            g.setColour (cLineColour);
            g.drawVerticalLine (juce::roundToInt (x), top, top + keyboardHeight);

            static const juce::String octaveNames[] { "C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9" };
            // Note 24 gives octave 1 and note 108 gives 8, so the keys' range stays inside both
            // ten-entry arrays; widening it must keep that true.
            const int octave = n / 12 - 1;
            g.setColour (Palette::textAxis);
            octaveLines[octave].draw (g, uiFont, 8.0f, octaveNames[octave],
                                      juce::Rectangle<int> (juce::roundToInt (x + 1.0f), juce::roundToInt (top + 4.0f), 16, 9).toFloat(),
                                      juce::Justification::left);
        }
    }
}

void AuraView::drawFrequencyLabels (juce::Graphics& g, float width) const
{
    const float height = plotHeight();

    g.setColour (Palette::panel);
    g.fillRect (juce::Rectangle<float> (0.0f, height, width, static_cast<float> (frequencyStripHeight)));

    g.setColour (Palette::textAxis);
    g.setFont (uiFont (9.0f));

    for (const double f : labelFrequencies)
        g.drawText (frequencyLabel (f),
                    juce::Rectangle<int> (juce::roundToInt (frequencyToX (f) - 18.0f), juce::roundToInt (height + 2.0f), 36, 13),
                    juce::Justification::centred, true);
}
