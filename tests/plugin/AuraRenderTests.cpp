#include "AllocationCounter.h"
#include "AuraLayers.h"
#include "AuraView.h"
#include "Palette.h"
#include "RenderHarness.h"
#include "SoftwareFills.h"
#include "Typography.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using RenderHarness::near;
using RenderHarness::pixel;

namespace
{
constexpr int viewWidth = 980, viewHeight = 560;
constexpr int plotW = viewWidth - AuraView::readoutPanelWidth;           // 830
constexpr int plotH = viewHeight - AuraView::frequencyStripHeight;        // 544
constexpr int keyboardStripHeight = 13;

bool isAmber (juce::Colour c) { return c.getRed() > 60 && c.getRed() > c.getBlue() + 40 && c.getGreen() < c.getRed(); }
bool isTeal (juce::Colour c) { return c.getGreen() > c.getRed() + 6 && c.getBlue() > c.getRed() + 12 && c.getBlue() > c.getGreen(); }

// Set RENDER_DUMP_DIR to look at what a test drew.
void dump (const juce::Image& image, const char* name)
{
    if (const char* dir = std::getenv ("RENDER_DUMP_DIR"))
    {
        juce::File file (juce::File (dir).getChildFile (juce::String (name) + ".png"));
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1,
                             false);
}

// A made-up spectrum at 48 kHz with 2048-point frames, painted with the aura's layers alone.
struct Spectrum
{
    explicit Spectrum (float floorDb) : db (numBins, floorDb), alive (numBins, 0.0f) {}

    static int binOf (double hz) { return static_cast<int> (std::lround (hz * fftSize / sampleRate)); }
    static double hzOf (int bin) { return bin * sampleRate / fftSize; }

    static constexpr double sampleRate = 48000.0;
    static constexpr int fftSize = 2048;
    static constexpr int numBins = fftSize / 2 + 1;
    std::vector<float> db, alive;
};

juce::Image paintLayers (const AuraView& view, const Spectrum& s, float feedActivity)
{
    juce::Image image (juce::Image::ARGB, plotW, plotH, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (Palette::background);

    std::vector<AuraLayers::AuraPoint> points;
    AuraLayers::collectPoints (points, view, s.db.data(), s.alive.data(), Spectrum::numBins, Spectrum::sampleRate,
                               Spectrum::fftSize, static_cast<float> (plotW), static_cast<float> (plotH));
    AuraLayers::paint (g, points, static_cast<float> (plotH), feedActivity);
    return image;
}

struct ViewFixture : public ::testing::Test
{
    ViewFixture() { view.setSize (viewWidth, viewHeight); }

    // Runs the view's tick while a signal flows, one tick's worth of audio per tick.
    template <typename Signal>
    void flow (Signal&& signal, int ticks)
    {
        for (int t = 0; t < ticks; ++t)
        {
            fed.feed (signal, fed.samplesPerTick());
            view.tick();
        }
    }

    bool framesReachTheView() const { return view.getFeedActivity() > 0.5f; }

    // The same view as it looks with nothing analysed yet: grid, labels and panel only.
    juce::Image emptyLook()
    {
        RenderHarness::FedProcessor idle;
        AuraView empty (idle.processor);
        empty.setSize (viewWidth, viewHeight);
        return RenderHarness::render (empty);
    }

    // Teal pixels the aura added to the empty look.
    static int tealAdded (const juce::Image& image, const juce::Image& reference, juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (isTeal (pixel (image, x, y)) && ! near (pixel (image, x, y), pixel (reference, x, y), 3))
                    ++count;
        return count;
    }

    RenderHarness::FedProcessor fed;
    AuraView view { fed.processor };
};

struct Sawtooth
{
    double hz = 220.0;
    float operator() (long long n) const
    {
        const double phase = std::fmod (n * hz / Spectrum::sampleRate, 1.0);
        return static_cast<float> (0.5 * (2.0 * phase - 1.0));
    }
};

// Pixels that differ between two images of the same size, and the first of them.
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Point<int>& first)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    const auto rowBytes = static_cast<std::size_t> (da.width * da.pixelStride);
    int count = 0;
    for (int y = 0; y < da.height; ++y)
    {
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), rowBytes) == 0)
            continue;
        for (int x = 0; x < da.width; ++x)
            if (da.getPixelColour (x, y) != db.getPixelColour (x, y) && count++ == 0)
                first = { x, y };
    }
    return count;
}

bool anyAmberIn (const juce::Image& image, juce::Rectangle<int> area)
{
    return RenderHarness::countPixels (image, area, isAmber) > 0;
}
} // namespace

// ---- the aura's layers, with made-up spectra --------------------------------------------

TEST (AuraLayers, EachColumnKeepsItsLoudestBinAndTheLowestOnTies)
{
    RenderHarness::FedProcessor fed;
    AuraView view (fed.processor);
    view.setSize (viewWidth, viewHeight);

    Spectrum s (-50.0f);
    const int loudBin = Spectrum::binOf (8000.0);
    s.db[(size_t) loudBin] = -20.0f;

    std::vector<AuraLayers::AuraPoint> points;
    AuraLayers::collectPoints (points, view, s.db.data(), s.alive.data(), Spectrum::numBins, Spectrum::sampleRate,
                               Spectrum::fftSize, (float) plotW, (float) plotH);

    ASSERT_GT (points.size(), 100u);
    ASSERT_LE (points.size(), (size_t) plotW / 3 + 4);

    int seenLoud = 0;
    for (size_t j = 0; j < points.size(); ++j)
    {
        const auto& p = points[j];
        if (j > 0)
        {
            EXPECT_GT ((int) (p.x / 3), (int) (points[j - 1].x / 3)) << "one point per 3-pixel column, in order";
        }

        EXPECT_FLOAT_EQ (p.y, plotH - p.level * plotH);

        if (p.level > 0.5f)
        {
            ++seenLoud;
            EXPECT_FLOAT_EQ (p.x, view.frequencyToX (Spectrum::hzOf (loudBin)));
            EXPECT_FLOAT_EQ (p.level, 70.0f / 90.0f);
            continue;
        }

        // Equal levels: the column's lowest bin, so the bin just below lies in another column.
        int bin = 1;
        while (view.frequencyToX (Spectrum::hzOf (bin)) < p.x)
            ++bin;
        ASSERT_FLOAT_EQ (view.frequencyToX (Spectrum::hzOf (bin)), p.x);
        EXPECT_NE ((int) (view.frequencyToX (Spectrum::hzOf (bin - 1)) / 3), (int) (p.x / 3)) << "bin " << bin;
    }
    EXPECT_EQ (seenLoud, 1);

    // A steady frame reuses the points' storage.
    AllocationCounter::Scope scope;
    AuraLayers::collectPoints (points, view, s.db.data(), s.alive.data(), Spectrum::numBins, Spectrum::sampleRate,
                               Spectrum::fftSize, (float) plotW, (float) plotH);
    EXPECT_EQ (scope.count(), 0u);
}

TEST (AuraLayers, AnAliveLoudBinRaisesAGlowColumnWithABrightCore)
{
    RenderHarness::FedProcessor fed;
    AuraView view (fed.processor);
    view.setSize (viewWidth, viewHeight);

    const int bin = Spectrum::binOf (5000.0);
    const int cx = juce::roundToInt (view.frequencyToX (Spectrum::hzOf (bin)));

    // Silence everywhere else: the outline dips well below the spike, so the rows near
    // the top hold nothing but the glow and its core tick.
    struct Case
    {
        float aliveness, activity;
        bool glows;
    };
    for (const auto c : { Case { 1.0f, 1.0f, true }, Case { 1.7f, 1.0f, true }, Case { 0.6f, 1.0f, false },
                          Case { 1.0f, 0.0f, false } })
    {
        SCOPED_TRACE (testing::Message() << "aliveness " << c.aliveness << ", activity " << c.activity);
        Spectrum s (-100.0f);
        s.db[(size_t) bin] = 0.0f;
        s.alive[(size_t) bin] = c.aliveness;
        const auto image = paintLayers (view, s, c.activity);

        const auto lit = [] (juce::Colour px) { return ! near (px, Palette::background, 1); };
        const int glowRow = 20, coreRow = 5;
        const int litInGlowRow = RenderHarness::countPixels (image, { 0, glowRow, plotW, 1 }, lit);

        if (! c.glows)
        {
            EXPECT_EQ (litInGlowRow, 0);
            EXPECT_EQ (RenderHarness::countPixels (image, { 0, coreRow, plotW, 1 }, lit), 0);
            continue;
        }

        // 12 pixels wide (3 + 9 x aliveness), fading to nothing at its edges.
        EXPECT_GE (litInGlowRow, 9);
        EXPECT_LE (litInGlowRow, 12);
        EXPECT_EQ (RenderHarness::countPixels (image, { 0, glowRow, cx - 6, 1 }, lit), 0);
        EXPECT_EQ (RenderHarness::countPixels (image, { cx + 7, glowRow, plotW, 1 }, lit), 0);

        // Centre stop at alpha 0.22 of the glow colour over the background.
        const auto centre = pixel (image, cx, glowRow);
        EXPECT_NEAR (centre.getRed(), 13 + 0.22 * (255 - 13), 8) << RenderHarness::describe (centre);
        EXPECT_NEAR (centre.getGreen(), 15 + 0.22 * (194 - 15), 8) << RenderHarness::describe (centre);

        // The core tick (alpha 0.3) brightens the top 14 pixels only.
        const double core = RenderHarness::brightness (image, { cx - 1, coreRow, 3, 1 });
        const double below = RenderHarness::brightness (image, { cx - 1, glowRow, 3, 1 });
        EXPECT_GT (core, below + 60.0);
        EXPECT_NEAR (RenderHarness::brightness (image, { cx - 1, 13, 3, 1 }), core, 1.0);
        EXPECT_NEAR (RenderHarness::brightness (image, { cx - 1, 14, 3, 1 }), below, 3.0);
    }
}

TEST (AuraLayers, AliveHarmonicsAreAmberAndTheDeadSpectrumBetweenThemTeal)
{
    RenderHarness::FedProcessor fed;
    AuraView view (fed.processor);
    view.setSize (viewWidth, viewHeight);

    Spectrum s (-40.0f);
    std::vector<int> harmonicBins;
    for (int h = 1; h <= 8; ++h)
    {
        const int bin = Spectrum::binOf (220.0 * h);
        harmonicBins.push_back (bin);
        s.db[(size_t) bin] = -6.0f;
        s.alive[(size_t) bin] = 1.0f;
    }

    const auto image = paintLayers (view, s, 1.0f);
    dump (image, "layers-harmonics");
    const int row = plotH - 4;

    for (size_t h = 0; h < harmonicBins.size(); ++h)
    {
        const int x = juce::roundToInt (view.frequencyToX (Spectrum::hzOf (harmonicBins[h])));
        EXPECT_TRUE (anyAmberIn (image, { x - 1, row, 3, 1 })) << "harmonic " << h + 1;

        if (h + 1 < 4)
        {
            const double between = std::sqrt (Spectrum::hzOf (harmonicBins[h]) * Spectrum::hzOf (harmonicBins[h + 1]));
            const auto px = pixel (image, juce::roundToInt (view.frequencyToX (between)), row);
            EXPECT_TRUE (isTeal (px)) << "between harmonics " << h + 1 << " and " << h + 2 << ": "
                                      << RenderHarness::describe (px);
        }
    }

    EXPECT_EQ (RenderHarness::countPixels (paintLayers (view, s, 0.0f), { 0, 0, plotW, plotH },
                                           [] (juce::Colour px) { return ! near (px, Palette::background, 1); }),
               0)
        << "with no frames arriving the aura is gone although the arrays still hold data";
}

// ---- the whole view, through its tick --------------------------------------------------

using AuraViewRender = ViewFixture;

TEST_F (AuraViewRender, FlowingSawtoothIsAmberAtItsHarmonicsAndTealBetween)
{
    flow (Sawtooth {}, 45);
    ASSERT_TRUE (framesReachTheView());
    const double pitch = fed.processor.getSpectralEngine().getPitchHz();
    ASSERT_NEAR (pitch, 220.0, 12.0); // within half a bin

    const auto image = RenderHarness::render (view);
    const auto reference = emptyLook();
    dump (image, "view-sawtooth");
    const int plotBottom = plotH - keyboardStripHeight;

    for (int h = 1; h <= 5; ++h)
    {
        const int x = juce::roundToInt (view.frequencyToX (220.0 * h));
        EXPECT_GT (RenderHarness::countPixels (image, { x - 2, 0, 5, plotBottom }, isAmber), 20) << "harmonic " << h;
    }

    for (int h = 1; h <= 3; ++h)
    {
        const int x = juce::roundToInt (view.frequencyToX (220.0 * std::sqrt (double (h * (h + 1)))));
        EXPECT_EQ (RenderHarness::countPixels (image, { x, 0, 1, plotBottom }, isAmber), 0) << "between " << h;
        EXPECT_GT (tealAdded (image, reference, { x, 0, 1, plotBottom }), 20) << "between " << h;
    }

    // Faint amber marker lines at the pitch's harmonics reach the top of the plot.
    for (int h = 1; h <= 5; ++h)
    {
        const auto px = pixel (image, juce::roundToInt (view.frequencyToX (pitch * h)), 2);
        EXPECT_GT (px.getRed(), px.getBlue() + 10) << "marker " << h << ": " << RenderHarness::describe (px);
    }
}

TEST_F (AuraViewRender, WhiteNoiseAloneShowsNoAmberAndTheAuraFadesWhenFramesStop)
{
    juce::Random random (7);
    flow ([&random] (long long) { return (random.nextFloat() * 2.0f - 1.0f) * 0.3f; }, 45);
    ASSERT_TRUE (framesReachTheView());

    const juce::Rectangle<int> plot (0, 0, plotW, plotH - keyboardStripHeight);
    const auto noise = RenderHarness::render (view);
    const auto reference = emptyLook();
    dump (noise, "view-noise");
    EXPECT_EQ (RenderHarness::countPixels (noise, plot, isAmber), 0);
    EXPECT_GT (tealAdded (noise, reference, plot), plot.getWidth() * plot.getHeight() / 4);

    // No more frames: the activity decays toward 0 and the plot returns to its empty look.
    for (int t = 0; t < 300; ++t)
        view.tick();

    const auto faded = RenderHarness::render (view);
    for (int y = 0; y < plot.getBottom(); y += 4)
        for (int x = 0; x < plotW; x += 4)
            ASSERT_TRUE (near (pixel (faded, x, y), pixel (reference, x, y), 2)) << x << ", " << y;
}

// ---- the readout panel -----------------------------------------------------------------

namespace
{
// Rows of the panel's content column holding anything but the panel colour, ignoring
// the right end where the units sit.
std::vector<bool> inkRows (const juce::Image& image)
{
    std::vector<bool> rows ((size_t) image.getHeight(), false);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = plotW + 12; x < plotW + 100; ++x)
            if (! near (pixel (image, x, y), Palette::panel, 3))
                rows[(size_t) y] = true;
    return rows;
}

void expectRowsAt (const std::vector<bool>& ink, const std::vector<int>& labelTops)
{
    for (const int top : labelTops)
    {
        bool inLabel = false;
        for (int y = top; y < top + 11; ++y)
            inLabel = inLabel || ink[(size_t) y];
        EXPECT_TRUE (inLabel) << "label line at " << top;

        // The gap between the previous value line and this label stays empty.
        for (int y = top - 5; y < top; ++y)
            EXPECT_FALSE (ink[(size_t) y]) << "row " << y << " above the label at " << top;
    }
}

void expectAliveBarAt (const juce::Image& image, int top)
{
    for (int y = top - 1; y <= top + 5; ++y)
    {
        const bool inBar = y >= top && y < top + 5;
        EXPECT_EQ (near (pixel (image, plotW + 80, y), Palette::well, 2), inBar) << "row " << y;
    }
}
} // namespace

TEST_F (AuraViewRender, PanelRowsSitOnFixedLinesWithoutAPitch)
{
    view.tick();
    const auto image = RenderHarness::render (view);
    dump (image, "view-panel");

    expectRowsAt (inkRows (image), { 12, 47, 82, 117, 152, 187, 222 });
    expectAliveBarAt (image, 252);
}

TEST_F (AuraViewRender, APitchAddsTheNoteLineAndMovesTheAliveRowDown)
{
    flow (Sawtooth {}, 45);
    ASSERT_TRUE (framesReachTheView());
    ASSERT_NEAR (fed.processor.getSpectralEngine().getPitchHz(), 220.0, 12.0);

    const auto image = RenderHarness::render (view);
    const auto ink = inkRows (image);
    expectRowsAt (ink, { 12, 47, 82, 117, 152, 187, 236 });
    bool noteLine = false;
    for (int y = 218; y < 230; ++y)
        noteLine = noteLine || ink[(size_t) y];
    EXPECT_TRUE (noteLine);
    expectAliveBarAt (image, 266);
}

TEST_F (AuraViewRender, MarkersOnlyOnAliveHarmonics)
{
    // Three partials: the pitch's first three harmonics are alive, the next three are
    // not, and only the alive ones carry a marker line.
    RenderHarness::HarmonicTone tone;
    tone.partials = 3;
    flow (tone, 45);
    ASSERT_TRUE (framesReachTheView());
    const double pitch = view.shownPitchHz();
    ASSERT_NEAR (pitch, 220.0, 23.4375);

    const auto image = RenderHarness::render (view);
    dump (image, "view-markers");
    const auto& alive = view.getSmoothedAliveness();
    const double binWidth = 48000.0 / 2048.0;
    for (int h = 1; h <= 6; ++h)
    {
        const bool isAlive = alive[(size_t) std::lround (h * pitch / binWidth)] >= AuraView::aliveThreshold;
        EXPECT_EQ (isAlive, h <= 3) << "harmonic " << h;
        const auto px = pixel (image, juce::roundToInt (view.frequencyToX (pitch * h)), 2);
        EXPECT_EQ (px.getRed() > px.getBlue() + 10, isAlive) << "marker " << h << ": " << RenderHarness::describe (px);
    }
}

TEST_F (AuraViewRender, PitchAndMarkersGoWhenFramesStop)
{
    flow (Sawtooth {}, 45);
    ASSERT_TRUE (framesReachTheView());
    ASSERT_GT (view.shownPitchHz(), 20.0);

    // No more audio: the engine keeps its last pitch and the eased aliveness stays up,
    // but after some 60 ticks without frames PITCH reads "--" and the ALIVE row moves up.
    for (int t = 0; t < 60; ++t)
        view.tick();
    EXPECT_GT (fed.processor.getSpectralEngine().getPitchHz(), 20.0);
    EXPECT_EQ (view.shownPitchHz(), 0.0);

    const auto image = RenderHarness::render (view);
    const auto ink = inkRows (image);
    expectRowsAt (ink, { 12, 47, 82, 117, 152, 187, 222 });
    expectAliveBarAt (image, 252);
    const auto reference = emptyLook();
    for (int h = 1; h <= 5; ++h)
    {
        const int x = juce::roundToInt (view.frequencyToX (220.0 * h));
        EXPECT_TRUE (near (pixel (image, x, 2), pixel (reference, x, 2), 2)) << "marker " << h;
    }
}

TEST_F (AuraViewRender, LatchedClipIsRedAndAClickInsideClearsIt)
{
    auto& latch = fed.processor.getMeterSnapshot().clipLatched;
    // The panel shows what the tick took: the latch from the tick after it is set.
    latch.store (true);
    auto image = RenderHarness::render (view);
    EXPECT_TRUE (near (pixel (image, plotW + 13, viewHeight - 27), Palette::well));
    view.tick();
    image = RenderHarness::render (view);
    dump (image, "view-clip");

    const auto bounds = view.getClipBounds();
    EXPECT_EQ (bounds, juce::Rectangle<int> (plotW + 12, viewHeight - 28, 126, 16));
    EXPECT_TRUE (near (pixel (image, bounds.getX() + 1, bounds.getY() + 1), Palette::clipRed));
    EXPECT_GT (RenderHarness::countPixels (image, bounds, [] (juce::Colour c) { return near (c, juce::Colours::white, 40); }), 5);

    // One pixel right of or below the indicator is outside it.
    view.mouseDown (mouseAt (view, bounds.getTopRight().toFloat()));
    view.mouseDown (mouseAt (view, bounds.getBottomLeft().toFloat()));
    EXPECT_TRUE (latch.load());

    view.mouseDown (mouseAt (view, bounds.getPosition().toFloat()));
    EXPECT_FALSE (latch.load());

    view.tick();
    image = RenderHarness::render (view);
    EXPECT_TRUE (near (pixel (image, bounds.getX() + 1, bounds.getY() + 1), Palette::well));
    EXPECT_EQ (RenderHarness::countPixels (image, bounds, [] (juce::Colour c) { return near (c, juce::Colours::white, 40); }), 0);
}

TEST_F (AuraViewRender, HoverBoxFollowsThePointerAndStopsShortOfThePanel)
{
    view.mouseExit (mouseAt (view, { -1.0f, -1.0f }));
    const auto plain = RenderHarness::render (view);

    struct Case
    {
        float mouseX;
        int boxLeft;
    };
    for (const auto c : { Case { 300.0f, 306 }, Case { 676.0f, 678 }, Case { 820.0f, plotW - 152 } })
    {
        view.mouseMove (mouseAt (view, { c.mouseX, 200.0f }));
        ASSERT_TRUE (view.isHovering());
        const auto hovered = RenderHarness::render (view);
        dump (hovered, "view-hover");

        // The box's extent along a row it covers, leaving out the line's own column.
        const int lineX = juce::roundToInt (c.mouseX);
        int left = -1, right = -1;
        for (int x = 0; x < viewWidth; ++x)
            if (x != lineX && ! near (pixel (hovered, x, 10), pixel (plain, x, 10), 0))
            {
                left = left < 0 ? x : left;
                right = x;
            }

        EXPECT_EQ (left, c.boxLeft) << "pointer at " << c.mouseX;
        EXPECT_EQ (right, c.boxLeft + 149) << "pointer at " << c.mouseX;

        // The line stays under the pointer, below the box too.
        EXPECT_FALSE (near (pixel (hovered, lineX, 300), pixel (plain, lineX, 300), 0));
    }
}

// ---- the composed frame ----------------------------------------------------------------

// Frames are composed in bands with the aura blended straight into their pixels; the
// plain layer paint through the renderer is what they must reproduce, bit for bit, at
// the window's smallest, default and largest sizes.
TEST (AuraComposition, ComposedFramesMatchThePlainLayerPaint)
{
    struct Feed
    {
        const char* name;
        std::function<float (long long)> signal;
        int silentTicksAfter;
    };
    juce::Random random (11);
    RenderHarness::HarmonicTone tone;
    const Feed feeds[] = {
        { "live tone", [&tone] (long long i) { return tone (i); }, 0 },
        { "noise", [&random] (long long) { return (random.nextFloat() * 2.0f - 1.0f) * 0.3f; }, 0 },
        { "silence", [] (long long) { return 0.0f; }, 0 },
        { "tone, then frames stop", [&tone] (long long i) { return tone (i); }, 12 },
    };

  // The blends' runs eight pixels at a time where the CPU allows, then four at a time.
  for (const bool avx2 : { true, false })
  {
    SoftwareFills::allowAvx2 (avx2);
    for (const auto& feed : feeds)
    {
        RenderHarness::FedProcessor fed;
        AuraView view (fed.processor);
        for (int t = 0; t < 40; ++t)
        {
            fed.feed (feed.signal, fed.samplesPerTick());
            view.tick();
        }
        for (int t = 0; t < feed.silentTicksAfter; ++t)
            view.tick();

        // The renderer's pixels are written directly when they can be reached: an ARGB
        // window, an RGB image with the view placed inside it. Inside a transparency
        // layer the frame goes through the framework's own copy. At scale 2 the layers
        // are painted through the renderer, but for the outline's fills and the glow columns.
        struct Target
        {
            const char* name;
            juce::Image::PixelFormat format;
            juce::Point<int> offset;
            bool layer;
            int scale;
        };
        const Target targets[] = { { "ARGB", juce::Image::ARGB, {}, false, 1 },
                                   { "RGB at an offset", juce::Image::RGB, { 7, 13 }, false, 1 },
                                   { "ARGB in a transparency layer", juce::Image::ARGB, {}, true, 1 },
                                   { "ARGB at scale 2", juce::Image::ARGB, {}, false, 2 },
                                   { "RGB at an offset at scale 2", juce::Image::RGB, { 7, 13 }, false, 2 } };

        const auto render = [&view] (const Target& target)
        {
            juce::Image image (target.format, view.getWidth() * target.scale + target.offset.x,
                               view.getHeight() * target.scale + target.offset.y, true, juce::SoftwareImageType());
            juce::Graphics g (image);
            g.setOrigin (target.offset);
            g.addTransform (juce::AffineTransform::scale ((float) target.scale));
            g.reduceClipRegion (view.getLocalBounds());
            if (target.layer)
                g.beginTransparencyLayer (0.9f);
            view.paintEntireComponent (g, false);
            if (target.layer)
                g.endTransparencyLayer();
            return image;
        };

        for (const auto size : { juce::Point<int> (680, 420 - 44), juce::Point<int> (980, 560 - 44),
                                 juce::Point<int> (2400, 1400 - 44) })
        {
            view.setSize (size.x, size.y);
            view.mouseMove (mouseAt (view, { size.x * 0.37f, size.y * 0.5f }));

            for (const auto& target : targets)
            {
                // Every target at the default size; the others in the window's own format.
                if (target.format != juce::Image::ARGB || target.layer || target.scale != 1)
                    if (size.x != 980)
                        continue;

                SCOPED_TRACE (testing::Message() << feed.name << " at " << size.x << " x " << size.y << ", " << target.name
                                                  << (avx2 ? "" : ", four lanes"));
                view.setFastComposition (false);
                const auto plain = render (target);
                view.setFastComposition (true);
                const auto composed = render (target);

                juce::Point<int> first;
                EXPECT_EQ (differingPixels (plain, composed, first), 0)
                    << "first at " << first.x << ", " << first.y << ": plain "
                    << RenderHarness::describe (plain.getPixelAt (first.x, first.y)) << ", composed "
                    << RenderHarness::describe (composed.getPixelAt (first.x, first.y));
            }
        }
    }
  }
  SoftwareFills::allowAvx2 (true);
}

// The view repaints only what a tick (or a pointer move) may have changed. Painting just
// those regions over the frame before must give the whole new frame, and that the
// framework's paint of it, whatever happens: a tone, noise, silence, the pointer moving
// and leaving, the clip latching and clearing.
// At scale 2 the frames are the framework's own paint but for the outline's fills and
// the glow columns, clipped the same way.
TEST (AuraComposition, RepaintingTheNamedRegionsGivesTheWholeFrame)
{
  for (const int scale : { 1, 2 })
  {
    SCOPED_TRACE (testing::Message() << "scale " << scale);
    RenderHarness::FedProcessor fed;
    AuraView view (fed.processor);
    view.setSize (980, 516);

    const auto render = [&view, scale] (juce::Image* into, const juce::RectangleList<int>* region)
    {
        juce::Image image = into != nullptr ? *into
                                            : juce::Image (juce::Image::ARGB, view.getWidth() * scale, view.getHeight() * scale,
                                                           true, juce::SoftwareImageType());
        // As a window does: the region is clipped in the image's pixels, then scaled into.
        juce::Graphics g (image);
        if (region != nullptr)
        {
            auto pixels = *region;
            pixels.scaleAll (scale);
            g.reduceClipRegion (pixels);
        }
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        view.paintEntireComponent (g, false);
        return image;
    };

    juce::Image shown;
    int step = 0, partial = 0, peakRepainted = 0, peakKept = 0;
    const auto paintNamed = [&]
    {
        ++step;
        const auto& region = view.getLastRepaintRegion();
        if (region.isEmpty() || ! shown.isValid())
        {
            shown = render (nullptr, nullptr);
            return;
        }

        ++partial;
        render (&shown, &region);

        // The whole frame, through the framework's paint and then composed (whose still
        // pictures hold the panel's readings as they were).
        view.setFastComposition (false);
        const auto plain = render (nullptr, nullptr);
        view.setFastComposition (true);
        const auto whole = render (nullptr, nullptr);
        juce::Point<int> first;
        ASSERT_EQ (differingPixels (plain, whole, first), 0) << "step " << step << ", composed, first at " << first.x << ", " << first.y;
        ASSERT_EQ (differingPixels (whole, shown, first), 0) << "step " << step << ", first at " << first.x << ", " << first.y;
    };

    RenderHarness::HarmonicTone tone;
    juce::Random random (5);
    const auto noise = [&random] (long long) { return (random.nextFloat() * 2.0f - 1.0f) * 0.3f; };
    auto& latch = fed.processor.getMeterSnapshot().clipLatched;

    for (int t = 0; t < 60; ++t)
    {
        // The pointer first: the readings the audio publishes meanwhile show with the next tick.
        if (t % 5 == 3)
        {
            view.mouseMove (mouseAt (view, { 40.0f + 19.0f * (float) t, 30.0f + 4.0f * (float) t }));
            paintNamed();
        }
        if (t == 30 || t == 50)
        {
            view.mouseExit (mouseAt (view, { -1.0f, -1.0f }));
            paintNamed();
        }
        latch.store (t >= 25 && t < 40);

        if (t < 20)
            fed.feed (tone, fed.samplesPerTick());
        else if (t < 35)
            fed.feed (noise, fed.samplesPerTick());
        else if (t < 45)
            fed.feedSilence (fed.samplesPerTick());

        view.tick();
        // Both kinds of tick must come by: the PEAK text changing and holding.
        if (const auto& region = view.getLastRepaintRegion(); ! region.isEmpty())
            ++(region.intersectsRectangle ({ plotW + 12, 23, 126, 19 }) ? peakRepainted : peakKept);
        paintNamed();
    }

    EXPECT_GT (partial, 60);
    EXPECT_GT (peakRepainted, 5);
    EXPECT_GT (peakKept, 5);
  }
}

// The readings' texts are drawn from layouts the view keeps: pixel for pixel what the
// framework's drawText draws for the same font, text and area, at scale 1 and 2, when a
// line is laid out again (new text, an area moved or resized) and when it is drawn from
// its layout.
TEST (CachedTextLine, DrawsWhatDrawTextDraws)
{
    const auto font = [] (float height) { return uiFont (height); };
    const struct
    {
        const char* text;
        juce::Rectangle<float> area;
        juce::Justification justification;
        float height;
    } lines[] = { { "-12.3", { 20.0f, 10.0f, 126.0f, 22.0f }, juce::Justification::left, 17.0f },
                  { "-12.4", { 20.0f, 10.0f, 126.0f, 22.0f }, juce::Justification::left, 17.0f },
                  { "-12.4", { 20.0f, 10.0f, 126.0f, 22.0f }, juce::Justification::left, 17.0f },
                  // Moved only down, then only across: the ALIVE value when a pitch
                  // appears, the bottom lines on a resize of the height alone.
                  { "-12.4", { 20.0f, 24.0f, 126.0f, 22.0f }, juce::Justification::left, 17.0f },
                  { "-12.4", { 27.0f, 24.0f, 126.0f, 22.0f }, juce::Justification::left, 17.0f },
                  { "near A3 +2", { 33.0f, 41.0f, 90.0f, 14.0f }, juce::Justification::left, 11.0f },
                  { "NO CLIP", { 7.0f, 60.0f, 126.0f, 16.0f }, juce::Justification::centred, 9.0f },
                  { "CLIP - CLICK TO CLEAR", { 7.0f, 60.0f, 126.0f, 16.0f }, juce::Justification::centred, 9.0f },
                  { "C4", { 101.0f, 83.0f, 16.0f, 9.0f }, juce::Justification::left, 8.0f },
                  { "a line far too long for its little area", { 5.0f, 90.0f, 60.0f, 12.0f }, juce::Justification::right, 9.0f } };

    for (const int scale : { 1, 2 })
    {
        CachedTextLine cached;
        for (const auto& line : lines)
        {
            SCOPED_TRACE (testing::Message() << "\"" << line.text << "\" at scale " << scale);
            juce::Image framework (juce::Image::ARGB, 160 * scale, 110 * scale, true, juce::SoftwareImageType());
            juce::Image kept (juce::Image::ARGB, 160 * scale, 110 * scale, true, juce::SoftwareImageType());
            {
                juce::Graphics g (framework);
                g.addTransform (juce::AffineTransform::scale ((float) scale));
                g.setColour (Palette::textBright);
                g.setFont (uiFont (line.height));
                g.drawText (line.text, line.area, line.justification, true);
            }
            {
                juce::Graphics g (kept);
                g.addTransform (juce::AffineTransform::scale ((float) scale));
                g.setColour (Palette::textBright);
                cached.draw (g, font, line.height, line.text, line.area, line.justification);
            }
            juce::Point<int> first;
            EXPECT_EQ (differingPixels (framework, kept, first), 0) << "first at " << first.x << ", " << first.y;
        }
    }
}
