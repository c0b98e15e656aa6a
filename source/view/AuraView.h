#pragma once

#include "AuraCompositor.h"
#include "CachedTextLine.h"
#include "ReadoutText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class VesperlyProcessor;

// The live spectrum "aura", its axes, the readout panel and the hover inspector.
// Drives the spectral engine from its 30 Hz timer on the message thread.
class AuraView : public juce::Component, private juce::Timer
{
public:
    static constexpr int timerRateHz = 30;
    static constexpr int readoutPanelWidth = 150;
    static constexpr int frequencyStripHeight = 16;
    static constexpr double minFrequencyHz = 20.0;
    static constexpr double maxFrequencyHz = 20000.0;
    static constexpr float levelFloorDb = -90.0f;
    static constexpr float aliveThreshold = 0.6f;

    explicit AuraView (VesperlyProcessor& processorToShow);
    ~AuraView() override;

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    // Areas and coordinate mappings shared by every layer.
    float plotWidth() const noexcept;
    float plotHeight() const noexcept;
    float frequencyToX (double frequencyHz) const noexcept;
    double xToFrequency (float x) const noexcept;
    // frequencyToX of each bin's frequency (bin i at i * sampleRate / fftSize), -1 for a
    // bin outside minFrequencyHz..maxFrequencyHz; worked out again only when the width,
    // rate or FFT size changes, since the aura's scan needs it on every tick.
    const std::vector<float>& binPositions (int numBins, double sampleRate, int fftSize) const;
    float levelToY (float db) const noexcept;

    // The pitch the panel, the harmonic markers and the snapshot show, 0 for "--": the
    // engine's pitch above 20 Hz while frames arrive, and only when it has held steady
    // (see SpectralEngine::isPitchSteady) or the sound there is alive (the bin of one
    // of its first shownPitchHarmonics harmonics at or above aliveThreshold after
    // easing), so noise, clatter and silence show no pitch. A low note's first
    // harmonics share the frame's lowest bins, where little comes alive, hence the
    // harmonics up to the eighth.
    static constexpr int shownPitchHarmonics = 8;
    double shownPitchHz() const noexcept;

    // The level the hover inspector names at a frequency: its nearest bin's, floored at -90.
    float levelAt (double frequencyHz) const;

    // State read by tests; the tick is what the timer runs.
    void tick() { timerCallback(); }
    const std::vector<float>& getSmoothedAliveness() const noexcept { return smoothedAliveness; }
    float getFeedActivity() const noexcept { return feedActivity; }
    float getAlivePercent() const noexcept { return alivePercent; }
    float getHeldPeakDb() const noexcept { return heldPeakDb; }
    double getHoldSecondsLeft() const noexcept { return holdSecondsLeft; }
    bool isHovering() const noexcept { return hovering; }
    juce::Point<float> getMousePosition() const noexcept { return mousePosition; }
    juce::Rectangle<int> getClipBounds() const noexcept { return clipBounds; }

    // Off: every frame takes the plain layer paint, which the composed one must match.
    void setFastComposition (bool shouldCompose) noexcept { fastComposition = shouldCompose; }

    // What the last tick (or pointer move) asked to be repainted: everything that may
    // look different from the frame before. Empty when it asked for the whole view.
    const juce::RectangleList<int>& getLastRepaintRegion() const noexcept { return repaintRegion; }

private:
    // Analyses, takes the readings, and paints what changed before returning: the frame
    // costs the window one wake of its message loop, not one more for a later paint.
    void timerCallback() override;

    // Layers, painted back to front in this order.
    void drawGrid (juce::Graphics& g, float width, float height) const;
    void drawAura (juce::Graphics& g, float width, float height) const;
    void drawHarmonicMarkers (juce::Graphics& g, float height) const;
    void drawKeyboardStrip (juce::Graphics& g, float width, float height) const;
    void drawFrequencyLabels (juce::Graphics& g, float width) const;
    void drawHoverInspector (juce::Graphics& g, float width, float height) const;
    // The panel's still parts (fill, divider, labels, units, the ALIVE bar's track) and
    // its readings can be drawn apart: a composed frame takes the still parts from a
    // picture. None of the two ever covers a pixel of the other.
    enum class PanelParts { all, readings, stillWithPitch, stillWithoutPitch };
    void drawReadoutPanel (juce::Graphics& g, float width, float fullHeight, PanelParts parts = PanelParts::all);

    // Where the panel's rows sit: the label lines' tops, and the note line and the ALIVE
    // bar below them (both lower while a pitch is shown).
    struct ReadoutLayout
    {
        enum Row { peak, hold, rms, lufsMomentary, lufsShortTerm, pitch, alive, numRows };
        float x = 0.0f, w = 126.0f;
        float rowTop[numRows] {};
        float noteTop = 0.0f, barTop = 0.0f;
        juce::Rectangle<int> channelLine, clip;

        juce::Rectangle<int> labelArea (int row) const noexcept;
        juce::Rectangle<int> valueArea (int row) const noexcept;
        juce::Rectangle<int> noteArea() const noexcept;
    };
    static ReadoutLayout readoutLayout (float width, float fullHeight, bool pitchShown) noexcept;
    void drawReadoutRow (juce::Graphics& g, const ReadoutLayout& layout, int row, const juce::String& label,
                         const ReadoutText::Text& value, const juce::String& unit, juce::Colour valueColour,
                         PanelParts parts) const;

    // Everything the panel's readings show, taken once per tick. The panel draws from it
    // rather than from the live meters, so a repaint of some of its rows shows exactly
    // what a whole paint of the same tick would.
    struct PanelReadings
    {
        ReadoutText::Text levels[5]; // PEAK, HOLD, RMS, LUFS M, LUFS S
        ReadoutText::Text pitch, nearNote; // "near " and the note, with a pitch only
        ReadoutText::Text alive;
        float aliveBarWidth = 0.0f;
        bool pitchShown = false;
        int numChannels = 0;
        bool clipLatched = false;
    };
    PanelReadings takeReadings() const noexcept;
    // The texts painted on every frame that reaches them: the readings' values and note,
    // the channel and clip lines, and the keyboard strip's octave labels (C0 to C9).
    mutable CachedTextLine valueLines[ReadoutLayout::numRows], noteLine, channelLine, clipLine, octaveLines[10];
    // Adds the panel areas whose readings differ from the ones shown, and takes the new ones.
    void repaintChangedReadings (const PanelReadings& next);
    // The panel areas where next differs from shown.
    void changedReadingAreas (const PanelReadings& shown, const PanelReadings& next, juce::RectangleList<int>& areas) const;
    PanelReadings readings;
    // A composed frame takes the readings, too, from the still picture of its variant
    // (without and with a pitch), which holds these; and where they changed.
    PanelReadings keptReadings[2];
    juce::RectangleList<int> keptChanged;

    VesperlyProcessor& processor;
    std::vector<float> smoothedAliveness;
    float feedActivity = 0.0f;
    float alivePercent = 0.0f;
    float heldPeakDb = -100.0f;
    double holdSecondsLeft = 0.0;
    juce::Point<float> mousePosition { -1.0f, -1.0f };
    bool hovering = false;
    juce::Rectangle<int> clipBounds;

    void paintLayers (juce::Graphics& g, bool composed);

    // Asks for a repaint of what the tick may have changed: under the aura's highest
    // reach (this frame's and the last), the marker and hover columns, the hover box and
    // the readout rows whose readings changed; the whole view when its size changed.
    void repaintChanged();
    void repaintHover (bool fromTick);
    int harmonicMarkerColumns (int* columns) const;
    float hoverBoxLeft (float mouseX, float width) const noexcept;

    struct RepaintState
    {
        juce::Rectangle<int> size;
        std::vector<float> stripTops, newTops; // per strip of the plot: the highest row drawn
        std::vector<juce::Rectangle<int>> runs; // the strips to repaint, merged
        std::vector<juce::Rectangle<int>> joined; // the whole region's rectangles, joined where cheap
        int markers[6] {};
        int numMarkers = 0;
        juce::Rectangle<int> hoverLine, hoverBox;
    };
    RepaintState painted;
    juce::RectangleList<int> repaintRegion;
    bool collectAuraPoints (float width, float height) const;
    struct CollectedPoints
    {
        long long ticks = -1;
        float width = 0.0f, height = 0.0f;
        bool hasAura = false;
    };
    mutable CollectedPoints collected; // what compositor.points() holds
    struct BinPositions
    {
        float width = -1.0f;
        double sampleRate = 0.0;
        int fftSize = 0;
        std::vector<float> x;
    };
    mutable BinPositions binX;
    // The keyboard strip's keys, A0 to C8 (MIDI notes), and their x for a plot width;
    // -1 for a key outside minFrequencyHz..maxFrequencyHz.
    static constexpr int firstKey = 21, lastKey = 108;
    struct KeyPositions
    {
        float width = -1.0f;
        float x[lastKey - firstKey + 1] {};
    };
    mutable KeyPositions keyX;
    long long ticks = 0;
    mutable AuraCompositor compositor; // the layers' scratch, reused so a steady frame allocates nothing
    bool fastComposition = true;
    bool lastPaintComposed = false; // whether the last frame took the compositor

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AuraView)
};
