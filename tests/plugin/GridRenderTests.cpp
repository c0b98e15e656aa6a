#include "AuraView.h"
#include "Palette.h"
#include "RenderHarness.h"
#include "VesperlyProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

using RenderHarness::near;
using RenderHarness::pixel;

namespace
{
// A view of 980 x 516: an 830 x 500 plot, as in a new editor.
struct GridFixture : public ::testing::Test
{
    GridFixture()
    {
        view.setSize (980, 516);
        image = RenderHarness::render (view);
    }

    float xOf (double hz) const { return view.frequencyToX (hz); }

    VesperlyProcessor processor;
    AuraView view { processor };
    juce::Image image;
};

const juce::Colour stripColour = Palette::background.overlaidWith (Palette::panel.withAlpha (0.82f));
} // namespace

TEST_F (GridFixture, FrequencyLinesFallOnTheirColumnsStrongAtDecades)
{
    ASSERT_FLOAT_EQ (view.plotWidth(), 830.0f);
    ASSERT_FLOAT_EQ (view.plotHeight(), 500.0f);

    struct Line { int x; bool strong; };
    const Line lines[] = { { 0, false }, { 49, false }, { 110, false }, { 193, true }, { 277, false }, { 325, false },
                           { 387, false }, { 470, true }, { 553, false }, { 602, false }, { 663, false }, { 747, true } };

    const int y = 280; // between the -40 and -60 dB lines
    for (const auto& line : lines)
    {
        EXPECT_TRUE (near (pixel (image, line.x, y), line.strong ? Palette::gridStrong : Palette::gridFaint, 1))
            << "x " << line.x << ": " << RenderHarness::describe (pixel (image, line.x, y));
        if (line.x > 0)
        {
            EXPECT_TRUE (near (pixel (image, line.x - 1, y), Palette::background, 1)) << "x " << line.x - 1;
        }
        EXPECT_TRUE (near (pixel (image, line.x + 1, y), Palette::background, 1)) << "x " << line.x + 1;
    }

    // Nothing else in the row: exactly the twelve lines before the panel.
    const auto notBackground = [] (juce::Colour c) { return ! near (c, Palette::background, 1); };
    EXPECT_EQ (RenderHarness::countPixels (image, { 0, y, 830, 1 }, notBackground), 12);
}

TEST_F (GridFixture, LevelLinesEveryTwentyDecibelsWithTheirLabels)
{
    const int x = 420; // between the 500 Hz and 1 kHz lines
    const int lines[] = { 0, 111, 222, 333, 444 };
    for (const int y : lines)
    {
        EXPECT_TRUE (near (pixel (image, x, y), Palette::gridFaint, 1)) << "y " << y << ": " << RenderHarness::describe (pixel (image, x, y));
        EXPECT_TRUE (near (pixel (image, x, y + 1), Palette::background, 1)) << "y " << y + 1;
    }

    // Only those five lines (and the keyboard strip below 487) in the column.
    const auto notBackground = [] (juce::Colour c) { return ! near (c, Palette::background, 1); };
    EXPECT_EQ (RenderHarness::countPixels (image, { x, 0, 1, 487 }, notBackground), 5);

    // A label just under each line at the left edge; the bottom -90 dB gets none.
    const auto text = [] (juce::Colour c) { return c.getBrightness() > 0.2f; };
    for (const int y : lines)
        EXPECT_GT (RenderHarness::countPixels (image, { 2, y + 1, 28, 10 }, text), 3) << "label under y " << y;
}

TEST_F (GridFixture, KeyboardStripMarksBlackKeysAndLabelsEveryC)
{
    const int top = 487;
    EXPECT_TRUE (near (pixel (image, 420, top), Palette::gridStrong, 1));
    EXPECT_TRUE (near (pixel (image, 420, top + 10), stripColour, 1)) << RenderHarness::describe (pixel (image, 420, top + 10));
    EXPECT_TRUE (near (pixel (image, 420, top + 13), Palette::panel, 1)); // frequency strip below

    // C#4 and A#2: ticks of the background colour hanging from the top edge.
    for (const double hz : { 277.1826, 116.5409 })
    {
        const int x = static_cast<int> (std::floor (xOf (hz)));
        EXPECT_TRUE (near (pixel (image, x, top + 4), Palette::background, 2)) << hz << " Hz";
        EXPECT_TRUE (near (pixel (image, x, top + 11), stripColour, 2)) << hz << " Hz, below the tick";
    }

    // C1..C8: a brighter line over the whole strip and a label to its right.
    const auto cLine = Palette::gridStrong.brighter (0.2f);
    const auto text = [] (juce::Colour c) { return c.getBrightness() > 0.3f; };
    for (int octave = 1; octave <= 8; ++octave)
    {
        const double hz = 440.0 * std::pow (2.0, (12 * (octave + 1) - 69) / 12.0);
        const int x = juce::roundToInt (xOf (hz));
        EXPECT_TRUE (near (pixel (image, x, top + 6), cLine, 1)) << "C" << octave;
        EXPECT_GT (RenderHarness::countPixels (image, { x + 1, top + 4, 14, 9 }, text), 3) << "C" << octave;
    }

    // No label left of C1 (A0 to B0).
    const int c1 = juce::roundToInt (xOf (32.7032));
    EXPECT_EQ (RenderHarness::countPixels (image, { 0, top + 1, c1, 12 }, text), 0);
}

TEST_F (GridFixture, FrequencyLabelsCentredUnderTheirLines)
{
    const auto text = [] (juce::Colour c) { return ! near (c, Palette::panel, 8); };

    EXPECT_TRUE (near (pixel (image, 140, 505), Palette::panel, 1));
    EXPECT_TRUE (near (pixel (image, 140, 515), Palette::panel, 1));

    for (const double hz : { 50.0, 100.0, 500.0, 1000.0, 5000.0, 10000.0 })
    {
        const int centre = juce::roundToInt (xOf (hz));
        const juce::Rectangle<int> left (centre - 18, 500, 18, 16), right (centre, 500, 18, 16);
        const int l = RenderHarness::countPixels (image, left, text), r = RenderHarness::countPixels (image, right, text);
        EXPECT_GT (l + r, 10) << hz << " Hz";
        EXPECT_NEAR (l, r, (l + r) * 0.35 + 4) << hz << " Hz label not centred";
    }

    // Between labels the strip is empty.
    EXPECT_EQ (RenderHarness::countPixels (image, { 200, 500, 120, 16 }, text), 0);
}

// The layout follows the view's size down to a single pixel and up to the largest window:
// the panel's divider at plotWidth, the panel beyond it, the label strip below the plot.
TEST (GridRender, TinyAndLargestViewsKeepTheirLayout)
{
    VesperlyProcessor processor;
    AuraView view (processor);

    view.setSize (1, 1);
    EXPECT_EQ (view.plotWidth(), 1.0f);
    EXPECT_EQ (view.plotHeight(), 1.0f);
    EXPECT_EQ (RenderHarness::render (view).getPixelAt (0, 0).getAlpha(), 255) << "the view paints every pixel";

    // 160 x 10: a 10-pixel plot, the divider at x 10 and the panel to its right.
    view.setSize (160, 10);
    auto image = RenderHarness::render (view);
    for (int y = 0; y < 10; ++y)
    {
        EXPECT_TRUE (near (pixel (image, 10, y), Palette::gridStrong, 1)) << "divider, row " << y;
        EXPECT_TRUE (near (pixel (image, 15, y), Palette::panel, 1)) << "panel, row " << y;
    }

    view.setSize (2400, 1356);
    image = RenderHarness::render (view);
    EXPECT_TRUE (near (pixel (image, 2250, 300), Palette::gridStrong, 1));
    EXPECT_TRUE (near (pixel (image, 2255, 300), Palette::panel, 1));
    EXPECT_TRUE (near (pixel (image, 1200, 1345), Palette::panel, 1)) << "frequency strip";
    EXPECT_EQ (view.getClipBounds(), juce::Rectangle<int> (2262, 1328, 126, 16));
    EXPECT_TRUE (near (pixel (image, 2263, 1329), Palette::well, 1)) << "clip indicator";
}
