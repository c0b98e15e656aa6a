/*
 * The tests build an editor on a processor, render it to an image and check bounds, single pixels
 * and pixel counts against the palette. Colours are compared with a tolerance through near, or
 * counted by a predicate over a rectangle. The editor takes its size from the processor when it is
 * built and writes changes back, so the tests can steer it from either side. The link area exists
 * only after a paint, so rendering has to come before checks that depend on it.
 */
#include "Palette.h"
#include "RenderHarness.h"
#include "Typography.h"
#include "VesperlyEditor.h"
#include "VesperlyProcessor.h"

#include <gtest/gtest.h>

using RenderHarness::near;
using RenderHarness::pixel;

namespace
{
// Grey and white text fail because red must exceed blue by more than 80: (200, 200, 200) gives a
// difference of 0. Green is ignored.
bool isAmberish (juce::Colour c) { return c.getRed() > 120 && c.getRed() > c.getBlue() + 80; }
bool differsFromPanel (juce::Colour c) { return ! near (c, Palette::panel, 6); }
} // namespace

TEST (Typography, FontsAreBuiltFromTheTwoEmbeddedTypefaces)
{
    const auto ui = getUiTypeface();
    const auto display = getDisplayTypeface();
    // These two must be fatal assertions, since both pointers are dereferenced below.
    ASSERT_NE (ui, nullptr);
    ASSERT_NE (display, nullptr);
    EXPECT_NE (ui.get(), display.get());

    EXPECT_EQ (ui->getName(), "JetBrains Mono");
    EXPECT_EQ (ui->getStyle(), "Medium");
    EXPECT_EQ (display->getName(), "Space Grotesk");
    EXPECT_EQ (display->getStyle(), "Light");

    const auto a = uiFont (10.0f), b = uiFont (10.0f);
    EXPECT_TRUE (a == b);
    // Comparing addresses proves that both fonts share one typeface object, which equal names
    // would not.
    EXPECT_EQ (a.getTypefacePtr().get(), ui.get());
    EXPECT_EQ (b.getTypefacePtr().get(), ui.get());
    EXPECT_FLOAT_EQ (a.getHeight(), 10.0f);

    const auto title = displayFont (17.0f);
    EXPECT_EQ (title.getTypefacePtr().get(), display.get());
    EXPECT_FLOAT_EQ (title.getHeight(), 17.0f);

    // Editors of two instances, opened and reopened, share the same typefaces.
    VesperlyProcessor first, second;
    // The second pass opens editors after the first pair is destroyed. Because ui and display
    // still hold the original typefaces, a recreated one would have a different address and fail
    // here.
    for (int i = 0; i < 2; ++i)
    {
        VesperlyEditor editorA (first), editorB (second);
        RenderHarness::render (editorA);
        RenderHarness::render (editorB);
        EXPECT_EQ (getUiTypeface().get(), ui.get());
        EXPECT_EQ (getDisplayTypeface().get(), display.get());
    }
}

TEST (Editor, OpensAtTheRememberedSizeWithTheViewBelowTheHeader)
{
    VesperlyProcessor processor;
    {
        // The inner scope destroys this editor before the next one opens, so the new size can only
        // reach it through the processor.
        VesperlyEditor editor (processor);
        EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 980, 560));
        EXPECT_EQ (editor.getView().getBounds(), juce::Rectangle<int> (0, 44, 980, 516));
        EXPECT_TRUE (editor.getView().isVisible());
        EXPECT_TRUE (editor.isResizable());

        auto* constrainer = editor.getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_EQ (constrainer->getMinimumWidth(), 680);
        EXPECT_EQ (constrainer->getMinimumHeight(), 420);
        EXPECT_EQ (constrainer->getMaximumWidth(), 2400);
        EXPECT_EQ (constrainer->getMaximumHeight(), 1400);

        editor.setSize (1200, 700);
        EXPECT_EQ (processor.getEditorWidth(), 1200);
        EXPECT_EQ (processor.getEditorHeight(), 700);
    }

    VesperlyEditor reopened (processor);
    EXPECT_EQ (reopened.getBounds(), juce::Rectangle<int> (0, 0, 1200, 700));

    // A size restored from a saved state is applied as it is, beyond the drag limits.
    VesperlyProcessor restored;
    restored.setEditorSize (3000, 2000);
    VesperlyEditor large (restored);
    EXPECT_EQ (large.getBounds(), juce::Rectangle<int> (0, 0, 3000, 2000));
    EXPECT_EQ (large.getView().getBounds(), juce::Rectangle<int> (0, 44, 3000, 1956));
}

// The parameter carries the editor's width in x and its height in y.
class EditorAtSize : public ::testing::TestWithParam<juce::Point<int>>
{
};

TEST_P (EditorAtSize, PaintsTheHeaderAndLeavesTheRestToTheView)
{
    const int w = GetParam().x, h = GetParam().y;
    VesperlyProcessor processor;
    // This must precede the editor's construction, which is when the stored size is applied.
    processor.setEditorSize (w, h);
    VesperlyEditor editor (processor);
    ASSERT_EQ (editor.getWidth(), w);

    const auto image = RenderHarness::render (editor);

    // The area ends 12 pixels short of the right edge: at width 980 it covers x 858 to 967.
    EXPECT_EQ (editor.getLinkArea(), juce::Rectangle<int> (w - 122, 0, 110, 44));
    EXPECT_EQ (editor.getView().getBounds(), juce::Rectangle<int> (0, 44, w, h - 44));

    // Band and rule, clear of every text.
    for (const int x : { 0, 8, 40, w / 2, w - 1 })
    {
        EXPECT_TRUE (near (pixel (image, x, 2), Palette::panel)) << "x " << x << ": " << RenderHarness::describe (pixel (image, x, 2));
        EXPECT_TRUE (near (pixel (image, x, 43), Palette::gridStrong)) << "x " << x;
    }

    // The view starts right under the rule with its own background (a gap in its grid).
    EXPECT_FALSE (near (pixel (image, 60, 44 + 60), Palette::gridStrong));
    // The image covers the whole editor, so 44 is added to turn the view's row 60 into image row
    // 104.
    EXPECT_TRUE (near (pixel (image, 36, 44 + 60), Palette::background)) << RenderHarness::describe (pixel (image, 36, 104));

    // Logo in amber, title bright, tagline and caption present and inside their areas.
    EXPECT_GT (RenderHarness::countPixels (image, { 12, 11, 22, 22 }, isAmberish), 40);
    // A height of 43 covers rows 0 to 42 and keeps the rule on row 43 out of the count.
    EXPECT_EQ (RenderHarness::countPixels (image, { 0, 0, 12, 43 }, differsFromPanel), 0);

    const auto bright = [] (juce::Colour c) { return c.getBrightness() > 0.55f; };
    EXPECT_GT (RenderHarness::countPixels (image, { 44, 0, 100, 43 }, bright), 40);
    // The region ends at w - 130, 8 pixels before the link area, so the caption cannot add to the
    // tagline's count. At width 680 it spans x 150 to 549.
    EXPECT_GT (RenderHarness::countPixels (image, { 150, 0, std::max (0, w - 280), 43 }, differsFromPanel), 100);
    EXPECT_GT (RenderHarness::countPixels (image, editor.getLinkArea().withHeight (43), differsFromPanel), 40);
    EXPECT_EQ (RenderHarness::countPixels (image, editor.getLinkArea().withHeight (43), isAmberish), 0);
    EXPECT_EQ (RenderHarness::countPixels (image, { w - 12, 0, 12, 43 }, differsFromPanel), 0);
}

// The first and last sizes are the constrainer's minimum and maximum; the middle one is the size
// of a new editor.
INSTANTIATE_TEST_SUITE_P (Sizes, EditorAtSize,
                          ::testing::Values (juce::Point<int> (680, 420), juce::Point<int> (980, 560),
                                             juce::Point<int> (2400, 1400)));

TEST (Editor, LinkCaptionHoversAndOpensTheWebAddressOnClick)
{
    VesperlyProcessor processor;
    VesperlyEditor editor (processor);
    std::vector<juce::String> opened;
    // Replacing the callback records each address instead of opening it.
    editor.openLink = [&] (const juce::URL& url) { opened.push_back (url.toString (false)); };

    const int w = editor.getWidth();

    // Before the first paint there is no link area yet.
    editor.mouseDown (RenderHarness::mouseEventAt (editor, w - 60, 20));
    editor.mouseMove (RenderHarness::mouseEventAt (editor, w - 60, 20));
    EXPECT_TRUE (opened.empty());
    EXPECT_FALSE (editor.isLinkHovered());

    RenderHarness::render (editor);

    editor.mouseMove (RenderHarness::mouseEventAt (editor, w - 60, 20));
    EXPECT_TRUE (editor.isLinkHovered());
    // The earlier image is a snapshot, so the hover colour shows only after another render.
    auto image = RenderHarness::render (editor);
    EXPECT_GT (RenderHarness::countPixels (image, editor.getLinkArea().withHeight (43), isAmberish), 20);

    editor.mouseMove (RenderHarness::mouseEventAt (editor, 300, 20));
    EXPECT_FALSE (editor.isLinkHovered());

    // Hovering again gives the exit event a state to clear.
    editor.mouseMove (RenderHarness::mouseEventAt (editor, w - 60, 20));
    editor.mouseExit (RenderHarness::mouseEventAt (editor, w - 60, 60));
    EXPECT_FALSE (editor.isLinkHovered());
    image = RenderHarness::render (editor);
    EXPECT_EQ (RenderHarness::countPixels (image, editor.getLinkArea().withHeight (43), isAmberish), 0);

    // Left and top edges inclusive, right and bottom edges exclusive.
    struct Click { int x, y; bool opens; };
    // At width 980, x 967 is the last column inside and 968 the first outside; row 43 is inside
    // and 44 belongs to the view.
    for (const auto click : { Click { w - 122, 0, true }, Click { w - 13, 43, true }, Click { w - 12, 20, false },
                              Click { w - 123, 20, false }, Click { w - 60, 44, false } })
    {
        opened.clear();
        // The hover state was cleared above and no move precedes these clicks, so the click's own
        // position decides.
        editor.mouseDown (RenderHarness::mouseEventAt (editor, click.x, click.y));
        EXPECT_EQ (opened.size(), click.opens ? 1u : 0u) << click.x << ", " << click.y;
    }

    opened.clear();
    editor.mouseDown (RenderHarness::mouseEventAt (editor, w - 60, 20));
    // This is fatal because front() on an empty vector is undefined.
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened.front(), "https://halvorn.audio");
}

TEST (Editor, LogoMarkIsTheEyeCentredInItsArea)
{
    // The image starts fully transparent, so alpha alone shows what was drawn.
    juce::Image image (juce::Image::ARGB, 48, 48, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        drawLogoMark (g, { 12.0f, 11.0f, 22.0f, 22.0f }, Palette::amber, 1.0f);
        // A zero-width area must draw nothing; marks near x 0 would pull the bounding box left and
        // fail the check on its left edge.
        drawLogoMark (g, { 0.0f, 0.0f, 0.0f, 30.0f }, Palette::amber, 1.0f);
    }

    // Outline spans x 14.75..31.25 and y 15.4..28.6, plus half the 1.17-pixel stroke.
    juce::Rectangle<int> drawn;
    // Grows a bounding box over the drawn pixels; the alpha threshold skips faint antialiased
    // edges.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            if (image.getPixelAt (x, y).getAlpha() > 40)
                drawn = drawn.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : drawn.getUnion ({ x, y, 1, 1 });

    // Half the stroke is about 0.58, so the left edge is near 14.17, in column 14, and the right
    // near 31.83, giving an exclusive edge of 32.
    EXPECT_NEAR (drawn.getX(), 14, 1);
    EXPECT_NEAR (drawn.getRight(), 32, 1);
    EXPECT_NEAR (drawn.getY(), 15, 1);
    EXPECT_NEAR (drawn.getBottom(), 29, 1);

    // The pupil (under a pixel wide) is filled in amber; the eye beside it stays empty.
    const auto centre = image.getPixelAt (23, 22);
    EXPECT_GT (centre.getAlpha(), 150);
    // Partial coverage lowers alpha, so it is reset to compare the colour alone.
    EXPECT_TRUE (near (centre.withAlpha (1.0f), Palette::amber, 8)) << RenderHarness::describe (centre);
    EXPECT_LT (image.getPixelAt (21, 22).getAlpha(), 20);
}
