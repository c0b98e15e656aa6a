#include "AuraView.h"

#include "ExactlyEqual.h"
#include "Palette.h"
#include "VesperlyProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// Every rectangle repainted costs the window a clear, a copy to the screen and the wait
// for its completion, and the composition a pass of its own: in a real window that was
// about as much as painting this many more pixels. Neighbours are joined wherever that
// adds fewer, so small windows repaint one rectangle and large ones a few. Measured for
// the composed paint at scale 1 only.
constexpr long long rectangleCostInPixels = 150000;

void joinCheapNeighbours (juce::RectangleList<int>& region, std::vector<juce::Rectangle<int>>& rects)
{
    const auto area = [] (const juce::Rectangle<int>& r) { return (long long) r.getWidth() * r.getHeight(); };

    rects.clear();
    for (const auto& r : region)
        rects.push_back (r);

    for (;;)
    {
        std::size_t a = 0, b = 0;
        long long cheapest = rectangleCostInPixels;
        for (std::size_t i = 0; i < rects.size(); ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j)
            {
                const long long added = area (rects[i].getUnion (rects[j])) - area (rects[i]) - area (rects[j]);
                if (added < cheapest)
                {
                    cheapest = added;
                    a = i;
                    b = j;
                }
            }
        if (a == b)
            break;

        // The join takes in whatever else it now overlaps, so the rectangles stay apart.
        auto joined = rects[a].getUnion (rects[b]);
        rects.erase (rects.begin() + static_cast<std::ptrdiff_t> (b));
        rects.erase (rects.begin() + static_cast<std::ptrdiff_t> (a));
        for (bool grew = true; grew;)
        {
            grew = false;
            for (std::size_t k = 0; k < rects.size(); ++k)
                if (rects[k].intersects (joined))
                {
                    joined = joined.getUnion (rects[k]);
                    rects.erase (rects.begin() + static_cast<std::ptrdiff_t> (k));
                    grew = true;
                    break;
                }
        }
        rects.push_back (joined);
    }

    region.clear();
    for (const auto& r : rects)
        region.addWithoutMerging (r);
}
} // namespace

AuraView::AuraView (VesperlyProcessor& processorToShow) : processor (processorToShow)
{
    setWantsKeyboardFocus (false);
    // The view fills all of itself, so the editor behind it is neither painted under it
    // nor repainted with it on every tick.
    setOpaque (true);
    readings = takeReadings();
    startTimerHz (timerRateHz);
}

AuraView::~AuraView() = default;

float AuraView::plotWidth() const noexcept { return static_cast<float> (std::max (getWidth() - readoutPanelWidth, 1)); }
float AuraView::plotHeight() const noexcept { return static_cast<float> (std::max (getHeight() - frequencyStripHeight, 1)); }

float AuraView::frequencyToX (double frequencyHz) const noexcept
{
    const double f = std::clamp (frequencyHz, minFrequencyHz, maxFrequencyHz);
    return static_cast<float> (std::log (f / minFrequencyHz) / std::log (1000.0)) * plotWidth();
}

const std::vector<float>& AuraView::binPositions (int numBins, double sampleRate, int fftSize) const
{
    const float width = plotWidth();
    const auto n = static_cast<std::size_t> (std::max (numBins, 0));
    if (! exactlyEqual (binX.width, width) || ! exactlyEqual (binX.sampleRate, sampleRate) || binX.fftSize != fftSize
        || binX.x.size() != n)
    {
        binX.width = width;
        binX.sampleRate = sampleRate;
        binX.fftSize = fftSize;
        binX.x.assign (n, -1.0f);
        for (std::size_t i = 1; fftSize > 0 && i < n; ++i)
        {
            const double f = static_cast<double> (i) * sampleRate / fftSize;
            if (f >= minFrequencyHz && f <= maxFrequencyHz)
                binX.x[i] = frequencyToX (f);
        }
    }
    return binX.x;
}

double AuraView::xToFrequency (float x) const noexcept
{
    const double t = std::clamp (static_cast<double> (x / plotWidth()), 0.0, 1.0);
    return minFrequencyHz * std::pow (1000.0, t);
}

float AuraView::levelToY (float db) const noexcept
{
    const float h = plotHeight();
    return h - (db - levelFloorDb) / -levelFloorDb * h;
}

double AuraView::shownPitchHz() const noexcept
{
    const auto& engine = processor.getSpectralEngine();
    const double pitchHz = engine.getPitchHz();
    if (! (pitchHz > minFrequencyHz) || ! (feedActivity > 0.05f) || engine.getFftSize() <= 0)
        return 0.0;

    if (engine.isPitchSteady())
        return pitchHz;
    const double binWidth = engine.getSampleRate() / engine.getFftSize();
    const auto n = static_cast<long> (smoothedAliveness.size());
    for (int harmonic = 1; harmonic <= shownPitchHarmonics; ++harmonic)
    {
        const long idx = std::lround (harmonic * pitchHz / binWidth);
        if (idx >= 1 && idx < n && smoothedAliveness[static_cast<std::size_t> (idx)] >= aliveThreshold)
            return pitchHz;
    }
    return 0.0;
}

void AuraView::timerCallback()
{
    ++ticks;
    auto& engine = processor.getSpectralEngine();
    const bool fresh = engine.analyse();

    // Near 1 while frames keep arriving; fades the aura and gates the pitch displays.
    feedActivity += ((fresh ? 1.0f : 0.0f) - feedActivity) * (fresh ? 0.5f : 0.08f);

    const auto& aliveness = engine.getBinAliveness();
    const auto& magnitudeDb = engine.getBinMagnitudeDb();

    // Only a change of bin count (new rate or FFT size) allocates.
    if (smoothedAliveness.size() != aliveness.size())
        smoothedAliveness.assign (aliveness.size(), 0.0f);

    // Fast rise, slow fall.
    for (size_t i = 0; i < aliveness.size(); ++i)
    {
        const float a = aliveness[i];
        const float s = smoothedAliveness[i];
        smoothedAliveness[i] = s + (a - s) * (a > s ? 0.34f : 0.09f);
    }

    // ALIVE: the share of the audible spectrum's amplitude in alive bins, so loud
    // alive partials count more than quiet ones. Bin 0 (DC) never counts.
    float aliveTarget = 0.0f;
    const size_t m = std::min (aliveness.size(), magnitudeDb.size());
    const int fftSize = engine.getFftSize();
    const double binWidth = fftSize > 0 ? engine.getSampleRate() / static_cast<double> (fftSize) : 0.0;

    if (m >= 2 && binWidth > 0.0)
    {
        double total = 0.0, alive = 0.0;
        for (size_t i = 1; i < m; ++i)
        {
            const double f = static_cast<double> (i) * binWidth;
            if (f < minFrequencyHz || f > maxFrequencyHz)
                continue;

            const double amplitude = std::pow (10.0, static_cast<double> (magnitudeDb[i]) / 20.0);
            total += amplitude;
            if (aliveness[i] >= aliveThreshold)
                alive += amplitude;
        }

        if (total > 0.0)
            aliveTarget = static_cast<float> (alive * 100.0 / total);
    }

    alivePercent += (aliveTarget - alivePercent) * 0.2f;

    // Peak hold counts ticks as 1/30 s: 60 ticks unchanged, then 0.4 dB per tick
    // down to the current peak.
    const float peak = processor.getMeterSnapshot().peakDb.load (std::memory_order_relaxed);
    if (peak > heldPeakDb)
    {
        heldPeakDb = peak;
        holdSecondsLeft = 2.0;
    }
    else if (holdSecondsLeft > 0.0)
    {
        holdSecondsLeft -= 1.0 / 30.0;
    }
    else
    {
        heldPeakDb = std::max (peak, heldPeakDb - 0.4f);
    }

    repaintChanged();

    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

void AuraView::repaintChanged()
{
    constexpr int stripWidth = 32;
    constexpr float reach = 8.0f; // a glow's half width and the outline's antialiasing, in pixels

    repaintRegion.clear();
    const auto bounds = getLocalBounds();
    const auto nextReadings = takeReadings();

    if (bounds.isEmpty() || bounds != painted.size)
    {
        painted = {};
        painted.size = bounds;
        painted.joined.reserve (128); // more than a region ever holds, so the ticks allocate nothing
        readings = nextReadings;
        repaint();
        return;
    }

    const float pw = plotWidth(), ph = plotHeight();
    const int plotW = static_cast<int> (pw), plotH = static_cast<int> (ph);
    const auto strips = static_cast<std::size_t> ((plotW + stripWidth - 1) / stripWidth);

    // The aura: nothing it draws (outline, fills, glow columns) rises above the highest
    // of the points whose segments reach a strip, and everything below it down to the
    // plot's bottom (the keyboard strip over it included) may change.
    painted.newTops.assign (strips, ph);
    if (collectAuraPoints (pw, ph))
    {
        const auto& points = compositor.points();
        const auto n = points.size();
        for (std::size_t j = 0; j < n; ++j)
        {
            const auto& before = points[j > 0 ? j - 1 : j];
            const auto& after = points[j + 1 < n ? j + 1 : j];
            const float top = std::min ({ before.y, points[j].y, after.y });
            const int first = std::max (0, static_cast<int> ((before.x - reach) / stripWidth));
            const int last = std::min (static_cast<int> (strips) - 1, static_cast<int> ((after.x + reach) / stripWidth));
            for (int k = first; k <= last; ++k)
                painted.newTops[(std::size_t) k] = std::min (painted.newTops[(std::size_t) k], top);
        }
    }

    if (painted.stripTops.size() != strips)
        painted.stripTops.assign (strips, 0.0f);

    // Each rectangle costs the window a copy of its own, so neighbouring strips are
    // merged (where that adds the fewest pixels) down to a handful.
    auto& runs = painted.runs;
    runs.clear();
    for (std::size_t k = 0; k < strips; ++k)
    {
        const float top = std::min (painted.stripTops[k], painted.newTops[k]);
        const int y = std::max (0, static_cast<int> (std::floor (top)) - 2);
        if (y < plotH)
            runs.push_back ({ static_cast<int> (k) * stripWidth, y, stripWidth, plotH - y });
    }
    std::swap (painted.stripTops, painted.newTops);

    constexpr std::size_t maxAuraRectangles = 6;
    while (runs.size() > maxAuraRectangles)
    {
        std::size_t best = 0;
        long long bestCost = -1;
        for (std::size_t i = 0; i + 1 < runs.size(); ++i)
        {
            const auto merged = runs[i].getUnion (runs[i + 1]);
            const long long cost = (long long) merged.getWidth() * merged.getHeight()
                                 - (long long) runs[i].getWidth() * runs[i].getHeight()
                                 - (long long) runs[i + 1].getWidth() * runs[i + 1].getHeight();
            if (bestCost < 0 || cost < bestCost)
            {
                best = i;
                bestCost = cost;
            }
        }
        runs[best] = runs[best].getUnion (runs[best + 1]);
        runs.erase (runs.begin() + static_cast<std::ptrdiff_t> (best) + 1);
    }
    for (const auto& run : runs)
        repaintRegion.add (run);

    // Marker columns, last frame's and this one's (their alpha follows the activity).
    for (int i = 0; i < painted.numMarkers; ++i)
        repaintRegion.add ({ painted.markers[i], 0, 1, plotH });
    painted.numMarkers = harmonicMarkerColumns (painted.markers);
    for (int i = 0; i < painted.numMarkers; ++i)
        repaintRegion.add ({ painted.markers[i], 0, 1, plotH });

    // The hover line and box, where they were and where they are: their text follows
    // the level under the pointer.
    repaintHover (true);

    // The readout rows whose texts changed; the channel line and the clip indicator at
    // the bottom when their state did.
    repaintChangedReadings (nextReadings);

    repaintRegion.clipTo (bounds);
    // The plain layer paint costs so much more per pixel that its rectangles stay as asked.
    if (lastPaintComposed)
        joinCheapNeighbours (repaintRegion, painted.joined);
    for (const auto& area : repaintRegion)
        repaint (area);
}

void AuraView::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    // Composed in software images only for the software renderer where they map 1:1 onto
    // its pixels; other renderers and scaled contexts (high-density screens) get the
    // layers drawn directly, looking as they always have there.
    lastPaintComposed = fastComposition && AuraCompositor::canCompose (g, w, h);
    if (! lastPaintComposed)
    {
        paintLayers (g, false);
        return;
    }

    const bool hasAura = collectAuraPoints (plotWidth(), plotHeight());
    // Two still pictures: the readout panel's rows sit lower while a pitch is shown. Each
    // holds the panel's readings as they were when it was last composed (nothing else
    // covers the panel), drawn again only where they changed since.
    const int variant = readings.pitchShown ? 1 : 0;
    keptChanged.clear();
    changedReadingAreas (keptReadings[variant], readings, keptChanged);
    const auto paintReadings = [this] (juce::Graphics& still)
    { drawReadoutPanel (still, plotWidth(), static_cast<float> (getHeight()), PanelParts::readings); };
    compositor.compose (
        g, w, h, Palette::background, variant, hasAura, plotHeight(), feedActivity,
        [this] (juce::Graphics& still, int withPitch)
        {
            drawGrid (still, plotWidth(), plotHeight());
            drawFrequencyLabels (still, plotWidth());
            drawReadoutPanel (still, plotWidth(), static_cast<float> (getHeight()),
                              withPitch != 0 ? PanelParts::stillWithPitch : PanelParts::stillWithoutPitch);
        },
        AuraCompositor::KeptLayers<decltype (paintReadings)> { static_cast<int> (plotWidth()), keptChanged, paintReadings },
        [this] (juce::Graphics& band) { paintLayers (band, true); });
    keptReadings[variant] = readings;
    clipBounds = readoutLayout (plotWidth(), static_cast<float> (h), readings.pitchShown).clip;
}

void AuraView::paintLayers (juce::Graphics& g, bool composed)
{
    const float w = plotWidth();
    const float h = plotHeight();

    // A composed band starts from the picture of the layers that never change with the
    // frames: background, grid, frequency labels and the panel's still parts (nothing
    // drawn later covers any of their pixels).
    if (! composed)
    {
        g.fillAll (Palette::background);
        drawGrid (g, w, h);
    }

    drawAura (g, w, h);
    drawHarmonicMarkers (g, h);
    drawKeyboardStrip (g, w, h);

    if (! composed)
        drawFrequencyLabels (g, w);

    drawHoverInspector (g, w, h);
    // A composed band has the panel, readings and all, from its still picture.
    if (! composed)
        drawReadoutPanel (g, w, static_cast<float> (getHeight()), PanelParts::all);
}

void AuraView::repaintHover (bool always)
{
    juce::Rectangle<int> line, box;
    const float pw = plotWidth();
    if (hovering && mousePosition.x >= 0.0f && mousePosition.x <= pw)
    {
        line = { juce::roundToInt (mousePosition.x), 0, 1, static_cast<int> (plotHeight()) };
        box = juce::Rectangle<float> (hoverBoxLeft (mousePosition.x, pw), 4.0f, 150.0f, 15.0f).getSmallestIntegerContainer();
    }

    if (! always && line == painted.hoverLine && box == painted.hoverBox)
        return;

    // Where the line and box were and where they are now; a moving pointer repaints only these.
    if (! always)
        repaintRegion.clear();

    for (const auto& area : { painted.hoverLine, painted.hoverBox, line, box })
        if (! area.isEmpty())
            repaintRegion.add (area);

    painted.hoverLine = line;
    painted.hoverBox = box;

    if (! always)
        for (const auto& area : repaintRegion)
            repaint (area);
}

void AuraView::mouseMove (const juce::MouseEvent& event)
{
    mousePosition = event.position;
    hovering = mousePosition.x < plotWidth() && mousePosition.y < plotHeight();
    repaintHover (false);
}

void AuraView::mouseExit (const juce::MouseEvent&)
{
    hovering = false;
    repaintHover (false);
}

void AuraView::mouseDown (const juce::MouseEvent& event)
{
    if (clipBounds.contains (event.getPosition()))
        processor.getMeterSnapshot().clipLatched.store (false);
}
