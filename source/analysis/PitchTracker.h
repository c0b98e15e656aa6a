#pragma once

#include "Radix2Fft.h"

#include <cstdint>
#include <vector>

// The pitch a user reads, from a Hann window over the latest samples long enough
// (about 170 ms, 8192 points at 44.1 and 48 kHz) that the partials of a note as low as
// E1 lie seven bins apart. One 2048-point frame cannot part them: there a 55 Hz note's
// fundamental sits two bins from DC and its harmonics run into each other.
//
// The window's strongest peaks are placed to a small fraction of a bin by the ratio
// of the two largest bins around each (exact for a Hann-windowed sinusoid). The
// reading is then the highest fundamental that accounts for the peaks as its
// harmonics: one with a partial of its own once most of the peaks' amplitude is its
// harmonics, one without only when its second to fourth harmonics are there (and the
// fifth, when anything lies higher) and nearly all the amplitude is its harmonics (a
// tone with a missing fundamental, not a chord). Half that reading down is the note
// instead when its own third and fifth harmonics stand close to where they must, and
// it has a partial of its own or accounts for clearly more of the amplitude (a weak
// fundamental; hum or rumble half-way down brings no such series), or when a long
// series there lacks only its fifth and its third brings no odd harmonics of its own
// (a finger bass, not a power chord). The reading is fitted to its lower harmonics.
// When nothing accounts for the peaks (a chord without a bass note) the lowest strong
// peak is read: the lowest note of the chord.
//
// After a note's onset (which the owner marks) only what follows it is read, so that
// no window mixes two notes: first the newest quarter or half of the window, for notes
// that span parts, then the whole window; until then the note shown stays.
//
// The owner fills getSamples() and calls update on the analysing thread; nothing is
// allocated after prepare and each update does at most the same work: one FFT of the
// window, a scan of its bins and a match of at most maxPeaks peaks.
class PitchTracker
{
public:
    void prepare (double sampleRate);

    // getWindowSize() samples, oldest first, for the next update to read.
    float* getSamples() noexcept { return samples.data(); }
    // Reads the window, which ends after sample number end of the stream. fallback is
    // read when no peak stands out (the window can smear a partial with vibrato high
    // up, where a shorter frame's reading serves as well) and while the window holds too
    // little of a sound after silence; frameReading, the shorter frame's own reading,
    // confirms a change of note that no onset marked.
    void update (std::int64_t end = 0, double fallback = 0.0, double frameReading = 0.0) noexcept;
    // A note began at sample number at: later updates read only what follows it.
    void noteOnset (std::int64_t at) noexcept { onsetAt = at; }
    // True while a window's new note awaits confirmation: the owner reads the next
    // window at once rather than a quarter of a window later.
    bool isChangeAwaited() const noexcept { return changeTo > 0.0; }
    // The pitch in Hz, the fallback when no peak stands out.
    double getReading() const noexcept { return reading; }
    // True when the readings one and two windows back (windows that share no sample
    // with this one) lie within steadyCents of it, as a held note's do and noise's
    // never, or when two reads after an onset (or a change of note) agreed and the note
    // has held since: it shows a pitch is sounding where the frames' bins are too
    // coarse to come alive (a low note at 96 kHz).
    bool isSteady() const noexcept;

    struct Peak
    {
        double hz = 0.0;
        double level = 0.0; // the sinusoid's amplitude, relative units
    };
    // The peaks of the latest update, ascending in frequency.
    const Peak* getPeaks() const noexcept { return peaks.data(); }
    int getNumPeaks() const noexcept { return numPeaks; }
    int getWindowSize() const noexcept { return windowSize; }

    // The window covers at least this long.
    static constexpr double windowSeconds = 0.16;
    // Partials below this are not read (it leaves E1 and a 40 Hz sine clear of DC).
    static constexpr double lowestHz = 35.0;
    static constexpr int maxPeaks = 24;
    // Fundamentals are sought as the first three subharmonics of the lowest this many
    // peaks (a note's fundamental or its second or third harmonic is among them).
    static constexpr int candidatePeaks = 8;
    // A peak counts no further than this below the strongest.
    static constexpr double peakFloor = 0.0316; // -30 dB
    // A sidelobe lies 31 dB or more under its partial, within sidelobeBins of it; a
    // peak no more than this far under any bin that near is a partial (or a part of
    // one smeared by vibrato).
    static constexpr double sidelobeRatio = 0.1; // -20 dB
    static constexpr int sidelobeBins = 4;
    // A peak matches harmonic n of f when it lies within this fraction of f of n f
    // (equal-tempered thirds and fifths of a chord, and a piano's stretched partials
    // up to about the tenth, stay inside).
    static constexpr double harmonicTolerance = 0.15;
    // The reading is fitted to harmonics up to this one, within this fraction of the
    // fundamental (an equal-tempered third is 0.04 off the fifth harmonic).
    static constexpr double fitHarmonics = 6.0;
    static constexpr double fitTolerance = 0.025;
    // The share of the peaks' amplitude a fundamental with a partial of its own must
    // account for, and one without.
    static constexpr double ownPartialShare = 0.75;
    static constexpr double missingFundamentalShare = 0.95;
    // The share counts the peaks up to this harmonic, where a note's character lies
    // (a low piano's partials above it are stretched past any harmonic).
    static constexpr double shareHarmonics = 16.0;
    // Half the reading down is the note only with its third and fifth harmonics within
    // this fraction of where they must be (35 cents; hum and rumble bring none) ...
    static constexpr double oddHarmonicTolerance = 0.02;
    // ... and a partial of its own this close (a detuned fundamental, as on a cello,
    // stays inside) or this much more of the amplitude explained.
    static constexpr double ownPartialTolerance = 0.03;
    static constexpr double clearlyMoreShare = 0.1;
    // A partial this far under the strongest peak, with neither its second nor its
    // third harmonic there, is no fundamental.
    static constexpr double weakOwnPartial = 0.25; // -12 dB
    // A span shorter than the window reads notes whose partials lie at least this many
    // of its bins apart.
    static constexpr double resolvedBins = 5.0;
    // ... and reads nothing while its bins below that hold this share of the power of
    // its strongest bin (-20 dB): a lower note may be sounding there.
    static constexpr double lowPowerRatio = 0.01;
    // Between two reads, a note's peaks keep at least this share of their amplitude; a
    // drum's die away faster. A confirmed note stays so down to its square (a horn's
    // tremolo dips that far between two reads).
    static constexpr double undyingLevel = 0.8;
    // A whole window reading this far from the note shown is a change of note.
    static constexpr double changeCents = 50.0;
    // The lowest peak read for a chord is no more than this far below the strongest.
    static constexpr double chordNoteFloor = 0.1; // -20 dB
    static constexpr double steadyCents = 20.0;
    // Readings kept for isSteady: two windows' worth at the view's 30 Hz and more.
    static constexpr int keptReadings = 32;
    // Peaks below this amplitude (about -110 dBFS) are not read at all.
    static constexpr double silenceAmplitude = 3e-6;

private:
    void transform() noexcept;
    void findPeaks() noexcept;
    double choose() const noexcept;
    // The share of the peaks' amplitude at harmonics of f; the peak at f itself and
    // at harmonics 2 to 5 are flagged in mask bits 1 to 5, a peak above the fourth
    // harmonic in bit 6.
    double explainedShare (double f, unsigned& mask) const noexcept;
    // The fundamental from the peaks f accounts for, by a wide fit and a close one.
    double refine (double f) const noexcept;
    // The fundamental fitted to the peaks within tolerance of f's harmonics up to
    // fitHarmonics; 0 when none is.
    double fit (double f, double tolerance) const noexcept;
    // The peak within ownPartialTolerance of hz, -1 when none.
    int closePeakAt (double hz) const noexcept;
    bool hasOddHarmonics (double f) const noexcept;
    // True when a peak stands at 3 f and none at 9 f or 15 f.
    bool isLoneThird (double f) const noexcept;
    // The lowest strong peak, for a chord nothing else accounts for.
    double chordNote() const noexcept;

    double sampleRate = 48000.0;
    int windowSize = 0;
    std::vector<float> samples;
    struct Past
    {
        std::int64_t end = 0;
        double reading = 0.0;
    };
    std::vector<Past> past; // a ring of keptReadings, newest at pastHead
    int pastHead = 0;
    std::vector<float> window;
    std::vector<float> buffer;  // windowSize / 2 complex values
    std::vector<float> twiddle;  // windowSize / 2 + 1 complex values: e^(-2 pi i k / windowSize)
    std::vector<float> power;    // windowSize / 2 + 1 squared magnitudes
    Radix2Fft fft;
    std::vector<Peak> peaks;
    int numPeaks = 0;
    double reading = 0.0;
    std::int64_t onsetAt = 0;
    int stride = 1; // the span read is windowSize / stride
    float strongestPower = 0.0f; // the strongest bin the latest update read
    bool confirmed = false;
    double lastOnsetRead = 0.0; // the latest read of a span shorter than the window
    double lastLevel = 0.0;     // the peaks' amplitude at the latest read
    double changeTo = 0.0; // a whole window's new note, waiting for the next to agree
    std::int64_t changeAt = 0; // ... read in the window ending here
    bool changeStandsOut = false; // ... on a partial of its own that stands out
};
