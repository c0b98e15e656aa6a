/*
 * Drives AuraView one tick at a time without a timer and checks what each tick does to its
 * smoothed values, its repaint region and its mouse handling. Audio goes into a real processor, a
 * tick then picks up the meter snapshot and the spectral engine's arrays, and the tests compare
 * the view's getters with values worked out from those same sources. Tests that need exact meter
 * readings store them straight into the snapshot and feed no audio, since a processed block could
 * overwrite them. The order is to feed first and tick afterwards, because a tick shows only what
 * has already arrived.
 */
#include "AllocationCounter.h"
#include "AuraView.h"
#include "ReadoutText.h"
#include "RenderHarness.h"
#include "VesperlyProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
// A view on a real processor, ticked once per 1/30 s of audio fed in 512-sample blocks.
struct TickFixture : public ::testing::Test
{
    TickFixture() { view.setSize (980, 516); }

    // Whole host blocks at the audio's pace: 1600 samples per tick on average.
    template <typename Signal>
    void feedAndTick (Signal&& signal, int ticks)
    {
        for (int i = 0; i < ticks; ++i)
        {
            // At 48 kHz a tick is owed 1600 samples, which is 3 blocks of 512 with 64 left over.
            // The remainder carries on, so every eighth tick gets a fourth block and the average
            // stays exact.
            samplesOwed += fed.sampleRate / AuraView::timerRateHz;
            const int blocks = static_cast<int> (samplesOwed / fed.blockSize);
            samplesOwed -= blocks * fed.blockSize;
            // The signal is passed on as an lvalue and not forwarded, because it is used again on
            // the next tick.
            fed.feed (signal, blocks * fed.blockSize);
            view.tick();
        }
    }

    // Silence is still audio: zero samples keep new frames coming. Calling view.tick() alone
    // instead models a host that has stopped sending blocks.
    void silentTicks (int ticks) { feedAndTick ([] (long long) { return 0.0f; }, ticks); }

    // Must be declared before the view, which is constructed on its processor and has to be
    // destroyed before it.
    RenderHarness::FedProcessor fed;
    AuraView view { fed.processor };
    RenderHarness::HarmonicTone tone;
    double samplesOwed = 0.0;
};

// The ALIVE target from the engine's arrays: amplitude-weighted, audible bins only.
double aliveTarget (const SpectralEngine& engine, bool onlyAudibleBins)
{
    // Recomputes the percentage independently of the view. With the flag off it counts every bin,
    // which shows how much the excluded ones would have mattered.
    const auto& a = engine.getBinAliveness();
    const auto& db = engine.getBinMagnitudeDb();
    const double binWidth = engine.getSampleRate() / engine.getFftSize();
    double total = 0.0, alive = 0.0;
    for (size_t i = onlyAudibleBins ? 1 : 0; i < std::min (a.size(), db.size()); ++i)
    {
        const double f = static_cast<double> (i) * binWidth;
        if (onlyAudibleBins && (f < 20.0 || f > 20000.0))
            continue;
        // Decibels are turned back into amplitude, so loud bins weigh more: an alive bin at 0 dB
        // beside one at -20 dB that is not alive gives 1.0 / 1.1, or about 91 %.
        const double amplitude = std::pow (10.0, db[i] / 20.0);
        total += amplitude;
        // Aliveness is a yes or no at 0.6: a bin adds its full amplitude or nothing.
        if (a[i] >= 0.6f)
            alive += amplitude;
    }
    // Without any bins the total is zero, and the result is 0 instead of a division by zero.
    return total > 0.0 ? alive * 100.0 / total : 0.0;
}
} // namespace

TEST_F (TickFixture, StartsFromTheInitialValues)
{
    EXPECT_TRUE (view.getSmoothedAliveness().empty());
    EXPECT_EQ (view.getFeedActivity(), 0.0f);
    EXPECT_EQ (view.getAlivePercent(), 0.0f);
    EXPECT_EQ (view.getHeldPeakDb(), -100.0f);
    EXPECT_EQ (view.getClipBounds(), juce::Rectangle<int>());

    // Without audio there are no frames: nothing but the hold logic moves, and nothing
    // divides by zero.
    for (int i = 0; i < 3; ++i)
        view.tick();
    EXPECT_EQ (view.getFeedActivity(), 0.0f);
    EXPECT_EQ (view.getAlivePercent(), 0.0f);
    // Even without a frame, a tick brings the smoothed array to the engine's bin count.
    EXPECT_EQ (view.getSmoothedAliveness().size(), static_cast<size_t> (fed.processor.getSpectralEngine().getBinAliveness().size()));
}

TEST_F (TickFixture, PeakHoldsForSixtyTicksThenFallsByPointFourDbPerTick)
{
    // Scripted peaks, written where the audio thread publishes them.
    auto& peak = fed.processor.getMeterSnapshot().peakDb;
    // Stores a peak, runs one tick and returns the held value. No audio is fed in this test, so
    // the stored peak stays in place until the next call.
    const auto tickWith = [&] (float db)
    {
        peak.store (db);
        view.tick();
        return view.getHeldPeakDb();
    };

    EXPECT_EQ (tickWith (-6.0f), -6.0f);
    for (int i = 1; i <= 60; ++i)
        ASSERT_EQ (tickWith (-40.0f), -6.0f) << "hold tick " << i;
    // The 61st tick after the maximum is the first to fall: -6.0 becomes -6.4.
    EXPECT_FLOAT_EQ (tickWith (-40.0f), -6.4f);
    EXPECT_FLOAT_EQ (tickWith (-40.0f), -6.8f);

    // An equal peak does not restart the hold; a higher one does.
    EXPECT_FLOAT_EQ (tickWith (-7.2f), -7.2f);
    // The fall alone would reach -7.6 here, but the current peak of -7.2 stops it.
    EXPECT_FLOAT_EQ (tickWith (-7.2f), -7.2f);
    // Falling at once shows that the hold was not restarted; otherwise this would still read -7.2.
    EXPECT_FLOAT_EQ (tickWith (-7.6f), -7.6f);
    EXPECT_EQ (tickWith (-3.0f), -3.0f);
    for (int i = 1; i <= 30; ++i)
        tickWith (-50.0f);
    // Thirty ticks of the hold for -3.0 are already used up, yet the loop below must see sixty
    // full ones at -2.0.
    EXPECT_EQ (tickWith (-2.0f), -2.0f); // a new maximum during the hold restarts it
    for (int i = 1; i <= 60; ++i)
        ASSERT_EQ (tickWith (-50.0f), -2.0f) << "restarted hold tick " << i;
    EXPECT_FLOAT_EQ (tickWith (-50.0f), -2.4f);

    // The fall never goes below the current peak.
    for (int i = 0; i < 200; ++i)
        tickWith (-20.0f);
    // From -2.4 the fall needs 44 ticks to reach -20, so 200 are ample. The comparison is exact
    // because the held value ends up as the current peak itself.
    EXPECT_EQ (view.getHeldPeakDb(), -20.0f);
}

TEST_F (TickFixture, PeakHoldFollowsARealTransient)
{
    silentTicks (2);
    // The burst fills the last 100 samples of the next block, so the meter has had almost no time
    // to fall when the tick reads it.
    const long long burstStart = fed.position + fed.blockSize - 100;
    fed.feed ([&] (long long i) { return i >= burstStart ? 0.9f : 0.0f; }, fed.blockSize);
    view.tick();
    const float held = view.getHeldPeakDb();
    // An amplitude of 0.9 is about -0.9 dB.
    EXPECT_NEAR (held, 20.0f * std::log10 (0.9f), 0.1f);

    for (int i = 1; i <= 60; ++i)
    {
        silentTicks (1);
        ASSERT_EQ (view.getHeldPeakDb(), held) << "tick " << i;
    }
    silentTicks (1);
    EXPECT_FLOAT_EQ (view.getHeldPeakDb(), held - 0.4f);
    // The live peak has dropped far below by now, so it was the hold that kept the reading up.
    EXPECT_LT (fed.processor.getMeterSnapshot().peakDb.load(), held - 30.0f);
}

TEST_F (TickFixture, FeedActivityRisesWithFramesAndDecaysByPointNineTwoPerTick)
{
    feedAndTick (tone, 30);
    EXPECT_GT (view.getFeedActivity(), 0.95f);

    // Audio stops: no new frames once the ring is drained.
    for (int i = 0; i < 4; ++i)
        view.tick();
    // With nothing left to analyse, each tick is pure decay, as from 1.0 to 0.92 and then 0.8464.
    // The first four ticks are not checked, as they may still find samples in the ring.
    for (int i = 0; i < 20; ++i)
    {
        const float before = view.getFeedActivity();
        view.tick();
        ASSERT_FLOAT_EQ (view.getFeedActivity(), before * 0.92f) << "tick " << i;
    }
}

TEST_F (TickFixture, AlivenessEasesFastUpAndSlowDown)
{
    const auto& engine = fed.processor.getSpectralEngine();
    int rises = 0, falls = 0;
    for (int t = 0; t < 40; ++t)
    {
        // This has to be a copy, since the tick overwrites the array behind the reference.
        const auto before = view.getSmoothedAliveness();
        // 25 ticks of tone followed by 15 of silence make bins move in both directions.
        if (t < 25)
            feedAndTick (tone, 1);
        else
            silentTicks (1);
        const auto& after = view.getSmoothedAliveness();
        // Read after the tick, because the tick runs the analysis and then eases toward these new
        // values.
        const auto& a = engine.getBinAliveness();
        ASSERT_EQ (after.size(), a.size());
        if (t == 0)
            continue; // the first tick sizes the smoothed array
        for (size_t i = 0; i < a.size(); ++i)
        {
            const bool up = a[i] > before[i];
            // From 0.5 a target of 1.0 gives 0.67 after one tick, while a target of 0 gives 0.455.
            ASSERT_FLOAT_EQ (after[i], before[i] + (a[i] - before[i]) * (up ? 0.34f : 0.09f)) << "bin " << i;
            (up ? rises : falls) += a[i] != before[i] ? 1 : 0;
        }
    }
    // Both rates must have been used, or the loop would have proved only one of them.
    EXPECT_GT (rises, 0);
    EXPECT_GT (falls, 0);
}

TEST_F (TickFixture, AliveCountsOnlyAudibleBinsWeightedByAmplitude)
{
    // A harmonic tone plus a strong DC offset (bin 0) and a 22 kHz tone (above 20 kHz):
    // neither may count toward ALIVE.
    const auto signal = [&] (long long i)
    {
        return tone (i) + 0.3f + 0.2f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 22000.0 * i / 48000.0));
    };

    const auto& engine = fed.processor.getSpectralEngine();
    bool discriminates = false;
    for (int t = 0; t < 45; ++t)
    {
        const float before = view.getAlivePercent();
        feedAndTick (signal, 1);
        const double target = aliveTarget (engine, true);
        // Each tick covers a fifth of the remaining distance: from 0 toward a steady 50 it shows
        // 10, then 18.
        ASSERT_NEAR (view.getAlivePercent(), before + (target - before) * 0.2, 1e-3) << "tick " << t;
        // Remembers whether counting every bin would have moved the target by more than one point
        // on some tick. Without such a tick, a view that ignored the frequency limits would pass
        // as well.
        discriminates = discriminates || std::abs (target - aliveTarget (engine, false)) > 1.0;
    }
    EXPECT_GT (view.getAlivePercent(), 1.0f);
    EXPECT_TRUE (discriminates) << "the signal should make the excluded bins matter";
}

TEST_F (TickFixture, ATickAllocatesNothingOnceTheBinCountIsStable)
{
    // The first ticks may allocate while the arrays take on their size, so they run before
    // counting starts.
    feedAndTick (tone, 3);
    std::size_t allocations = 0;
    for (int i = 0; i < 30; ++i)
    {
        // Feeding happens before the counter exists, so only the allocations of the tick itself
        // are added up.
        fed.feed (tone, fed.samplesPerTick());
        AllocationCounter scope;
        view.tick();
        allocations += scope.count();
    }
    EXPECT_EQ (allocations, 0u);
}

// The panel repaints a row only when its text changes: a reading that moves within the
// tenth of a dB its text shows repaints nothing, and neither do the rows around it.
TEST_F (TickFixture, ATickRepaintsOnlyTheReadoutRowsWhoseTextsChanged)
{
    auto& meters = fed.processor.getMeterSnapshot();
    view.tick(); // the first tick asks for the whole view
    // An empty region after a tick stands for a repaint of the whole view, not for no repaint.
    ASSERT_TRUE (view.getLastRepaintRegion().isEmpty());

    // PEAK to ALIVE's value lines (no pitch), then the channel line and clip indicator.
    constexpr int panelX = 980 - AuraView::readoutPanelWidth + 12;
    const juce::Rectangle<int> areas[] = { { panelX, 23, 126, 19 },  { panelX, 58, 126, 19 },  { panelX, 93, 126, 19 },
                                           { panelX, 128, 126, 19 }, { panelX, 163, 126, 19 }, { panelX, 198, 126, 19 },
                                           { panelX, 233, 126, 19 }, { panelX, 252, 126, 5 },  { panelX, 474, 126, 11 },
                                           { panelX, 488, 126, 16 } };
    const char* const names[] = { "PEAK", "HOLD", "RMS", "LUFS M", "LUFS S", "PITCH", "ALIVE", "bar", "channels", "clip" };
    // Bit i stands for areas[i], so these values depend on the order of that table. The channel
    // line and the clip indicator share one name because they are repainted together. PITCH, ALIVE
    // and its bar have none, as no step may touch them.
    enum : int { peak = 1, hold = 2, rms = 4, lufsM = 8, lufsS = 16, bottom = 256 | 512 };

    struct Step
    {
        const char* name;
        std::function<void()> change;
        int repainted;
    };
    // The steps build on each other and must stay in this order: the peak of -30 leaves HOLD alone
    // only because -6 was held one tick earlier. -20.04 still prints as "-20.0", so its row stays
    // untouched.
    const Step steps[] = {
        { "nothing", [] {}, 0 },
        { "RMS", [&] { meters.rmsDb.store (-20.0f); }, rms },
        { "RMS within its tenth", [&] { meters.rmsDb.store (-20.04f); }, 0 },
        { "a new peak, held", [&] { meters.peakDb.store (-6.0f); }, peak | hold },
        { "the peak falls under the hold", [&] { meters.peakDb.store (-30.0f); }, peak },
        { "both loudnesses", [&] { meters.lufsMomentary.store (-14.0f); meters.lufsShortTerm.store (-18.0f); }, lufsM | lufsS },
        { "the clip latches", [&] { meters.clipLatched.store (true); }, bottom },
        { "mono", [&] { meters.numChannels.store (1); }, bottom },
    };

    for (const auto& step : steps)
    {
        step.change();
        view.tick();
        const auto& region = view.getLastRepaintRegion();
        // An empty region intersects no row, so a repaint of the whole view would otherwise pass
        // the step that expects nothing.
        ASSERT_FALSE (region.isEmpty()) << step.name;
        // Tested both ways: a changed row must be in the region and an unchanged one must stay out
        // of it.
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ (region.intersectsRectangle (areas[i]), (step.repainted & (1 << i)) != 0) << step.name << ": " << names[i];
    }
}

// A new note under a pitch that stays shown repaints the note line, which lies outside
// the pitch value's own area: otherwise the old note stays on screen.
TEST_F (TickFixture, ANewNoteRepaintsTheNoteLine)
{
    constexpr int panelX = 980 - AuraView::readoutPanelWidth + 12;
    // The strip covers y 223 to 229, between the pitch value's area, which ends at 217, and that
    // of ALIVE, which starts at 233. A repaint of either row alone cannot reach it.
    const juce::Rectangle<int> noteLineOnly { panelX, 223, 126, 7 }; // below the pitch value's repaint
    // Gives an empty string while no pitch is shown, which the loop below relies on.
    const auto note = [this] { return ReadoutText::noteNameFor (view.shownPitchHz()); };

    feedAndTick (tone, 45);
    ASSERT_GT (view.shownPitchHz(), 0.0);
    ASSERT_EQ (note(), "A3");

    int newNotes = 0;
    // Each tone differs from the one before it, starting from the settled A3, so each has to bring
    // a new note.
    for (const double hz : { 330.0, 220.0, 440.0 })
    {
        tone.fundamentalHz = hz;
        for (int t = 0; t < 45; ++t)
        {
            const auto before = note();
            feedAndTick (tone, 1);
            // Only a direct change from one note to another counts. A pitch that appears or
            // vanishes changes the value line too, which is not the case under test.
            if (before.isEmpty() || note().isEmpty() || note() == before)
                continue;
            ++newNotes;
            EXPECT_TRUE (view.getLastRepaintRegion().intersectsRectangle (noteLineOnly))
                << before << " to " << note() << " at tick " << t;
        }
        EXPECT_EQ (note(), ReadoutText::noteNameFor (hz));
    }
    // At least one direct change per tone. If the pitch dropped out between tones, the check in
    // the loop would never run and this would fail.
    EXPECT_GE (newNotes, 3);
}

TEST_F (TickFixture, HoveringOnlyOverThePlot)
{
    struct Move { float x, y; bool hovering; };
    // The plot ends at x = 830 and y = 500, and both edges are exclusive: half a pixel inside
    // hovers, the edge itself does not.
    for (const auto m : { Move { 10, 10, true }, Move { 829.5f, 499.5f, true }, Move { 830, 100, false },
                          Move { 100, 500, false }, Move { 900, 20, false } })
    {
        view.mouseMove (RenderHarness::mouseEventAt (view, juce::Point<float> (m.x, m.y)));
        EXPECT_EQ (view.isHovering(), m.hovering) << m.x << ", " << m.y;
        // The position is recorded even when the pointer is outside the plot.
        EXPECT_EQ (view.getMousePosition(), juce::Point<float> (m.x, m.y));
    }

    // The last move above ended outside the plot, so hovering is switched on again for the exit to
    // clear.
    view.mouseMove (RenderHarness::mouseEventAt (view, 10, 10));
    view.mouseExit (RenderHarness::mouseEventAt (view, -5, 10));
    EXPECT_FALSE (view.isHovering());
}

TEST_F (TickFixture, ClickInsideTheClipIndicatorClearsTheLatch)
{
    auto& clip = fed.processor.getMeterSnapshot().clipLatched;

    // Before the first paint there is no indicator to click.
    clip.store (true);
    view.mouseDown (RenderHarness::mouseEventAt (view, 900, 400));
    EXPECT_TRUE (clip.load());

    // Painting is what gives the indicator its area, so the bounds may be read only after this.
    RenderHarness::render (view);
    const auto bounds = view.getClipBounds();
    ASSERT_FALSE (bounds.isEmpty()) << "the readout panel sets the clip indicator's area when painted";

    struct Click { int x, y; bool clears; };
    // The area includes its left and top edges but not its right and bottom ones, so getRight()
    // and getBottom() already miss.
    const Click clicks[] = { { bounds.getX(), bounds.getY(), true },
                             { bounds.getRight() - 1, bounds.getBottom() - 1, true },
                             { bounds.getCentreX(), bounds.getCentreY(), true },
                             { bounds.getRight(), bounds.getCentreY(), false },
                             { bounds.getCentreX(), bounds.getBottom(), false },
                             { bounds.getX() - 1, bounds.getCentreY(), false },
                             { bounds.getCentreX(), bounds.getY() - 1, false } };
    for (const auto c : clicks)
    {
        // Latched anew before each click, so that one click's result cannot carry over to the
        // next.
        clip.store (true);
        view.mouseDown (RenderHarness::mouseEventAt (view, c.x, c.y));
        EXPECT_EQ (clip.load(), ! c.clears) << c.x << ", " << c.y;
    }

    // Clearing an unlatched flag is harmless.
    view.mouseDown (RenderHarness::mouseEventAt (view, bounds.getX(), bounds.getY()));
    EXPECT_FALSE (clip.load());
}

TEST_F (TickFixture, HoverNamesTheLevelOfTheNearestBin)
{
    // A bin-centred tone: under the Hann window its neighbours read about 6 dB lower.
    const double binWidth = fed.sampleRate / 2048.0;
    const int bin = 40;
    // 48000 / 2048 is 23.4375 Hz per bin, which puts bin 40 at 937.5 Hz.
    const double hz = bin * binWidth;
    feedAndTick ([&] (long long i) { return 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / fed.sampleRate)); }, 20);

    const auto& db = fed.processor.getSpectralEngine().getBinMagnitudeDb();
    // The bin width above assumes this size; with another one the tone would not sit on the centre
    // of bin 40.
    ASSERT_EQ (fed.processor.getSpectralEngine().getFftSize(), 2048);
    // The neighbours must read clearly lower, or the comparison below could not tell which bin was
    // picked.
    ASSERT_GT (db[bin], db[bin - 1] + 3.0f);
    ASSERT_GT (db[bin], db[bin + 1] + 3.0f);

    struct Case { double offsetBins; int expectedBin; };
    // Offsets up to 0.45 of a bin stay on bin 40, while 0.7 goes to 41 and -0.7 to 39. An exact
    // half is left out, since the way through float coordinates could tip it to either side.
    for (const auto c : { Case { 0.0, bin }, Case { 0.3, bin }, Case { -0.3, bin }, Case { 0.45, bin },
                          Case { 0.7, bin + 1 }, Case { -0.7, bin - 1 } })
    {
        const float x = view.frequencyToX (hz + c.offsetBins * binWidth);
        view.mouseMove (RenderHarness::mouseEventAt (view, juce::Point<float> (x, 100.0f)));
        ASSERT_TRUE (view.isHovering());
        // The level must equal the stored bin exactly, so a value interpolated between two bins
        // would fail.
        EXPECT_EQ (view.levelAt (view.xToFrequency (view.getMousePosition().x)), db[(size_t) c.expectedBin])
            << c.offsetBins << " of a bin off the tone";
    }
}
