#include "PitchTracker.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace
{
constexpr double pi = 3.14159265358979323846;

inline std::size_t at (int i) noexcept { return static_cast<std::size_t> (i); }

// The Hann window's response to a sinusoid delta bins from a bin centre, 1 at 0.
double hannResponse (double delta) noexcept
{
    if (std::abs (delta) < 1e-9)
        return 1.0;
    return std::sin (pi * delta) / (pi * delta * (1.0 - delta * delta));
}

// True when b is a reading and a lies within cents of it.
bool within (double a, double b, double cents) noexcept { return b > 0.0 && std::abs (1200.0 * std::log2 (a / b)) <= cents; }
} // namespace

void PitchTracker::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    windowSize = 2048;
    while (windowSize < windowSeconds * sampleRate)
        windowSize *= 2;

    const int half = windowSize / 2;
    fft.prepare (static_cast<int> (std::lround (std::log2 (half))));
    samples.assign (at (windowSize), 0.0f);
    window.resize (at (windowSize));
    for (int i = 0; i < windowSize; ++i)
        window[at (i)] = static_cast<float> (0.5 * (1.0 - std::cos (2.0 * pi * i / windowSize)));
    buffer.assign (at (windowSize), 0.0f);
    twiddle.resize (at (windowSize + 2));
    for (int k = 0; k <= half; ++k)
    {
        twiddle[at (2 * k)] = static_cast<float> (std::cos (-2.0 * pi * k / windowSize));
        twiddle[at (2 * k + 1)] = static_cast<float> (std::sin (-2.0 * pi * k / windowSize));
    }
    power.assign (at (half + 1), 0.0f);
    peaks.assign (at (maxPeaks), Peak {});
    numPeaks = 0;
    reading = 0.0;
    past.assign (at (keptReadings), Past {});
    pastHead = 0;
    onsetAt = std::numeric_limits<std::int64_t>::min() / 2;
    stride = 1;
    confirmed = false;
    lastOnsetRead = lastLevel = 0.0;
    changeTo = 0.0;
    changeAt = 0;
    changeStandsOut = false;
}

void PitchTracker::transform() noexcept
{
    // The real window as windowSize / 2 complex points (even samples real, odd
    // imaginary), split into the real transform's bins afterwards: half the work of a
    // complex transform of the real samples. A shorter span is a Hann window over the
    // newest samples, zero before them: every stride-th bin is then its own transform.
    const int span = windowSize / stride;
    const int zeros = windowSize - span;
    std::fill (buffer.begin(), buffer.begin() + zeros, 0.0f);
    for (int i = 0; i < span; ++i)
        buffer[at (zeros + i)] = samples[at (zeros + i)] * window[at (i * stride)];
    fft.forward (buffer.data());

    const int half = windowSize / 2;
    const float* const z = buffer.data();
    const float* const w = twiddle.data();
    power[0] = (z[0] + z[1]) * (z[0] + z[1]);
    power[at (half)] = (z[0] - z[1]) * (z[0] - z[1]);
    // Bins k and half - k from the same two values: X[k] = E + W^k O with
    // E = (Z[k] + conj Z[half - k]) / 2 and O = (Z[k] - conj Z[half - k]) / 2i.
    const auto bin = [w] (int k, float zr, float zi, float cr, float ci) noexcept
    {
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi - ci);
        const float orr = 0.5f * (zi + ci), oi = -0.5f * (zr - cr);
        const float xr = er + w[2 * k] * orr - w[2 * k + 1] * oi;
        const float xi = ei + w[2 * k] * oi + w[2 * k + 1] * orr;
        return xr * xr + xi * xi;
    };
    for (int k = 1; k <= half / 2; ++k)
    {
        const int b = half - k;
        const float ar = z[2 * k], ai = z[2 * k + 1], br = z[2 * b], bi = z[2 * b + 1];
        power[at (k)] = bin (k, ar, ai, br, bi);
        power[at (b)] = bin (b, br, bi, ar, ai);
    }
}

void PitchTracker::findPeaks() noexcept
{
    numPeaks = 0;
    strongestPower = 0.0f;
    const int span = windowSize / stride;
    const float* const pw = power.data();
    const int step = stride;
    // The span's bin k is the window's bin k * stride.
    const auto binPower = [pw, step] (int k) noexcept { return pw[k * step]; };
    const int last = span / 2 - 2;
    const int first = std::max (3, static_cast<int> (std::ceil (lowestHz * span / sampleRate)));
    if (first >= last)
        return;

    float strongest = 0.0f;
    for (int k = first; k <= last; ++k)
        strongest = std::max (strongest, binPower (k));
    strongestPower = strongest;
    const double ampScale = 4.0 / span;
    if (! (std::sqrt (static_cast<double> (strongest)) * ampScale > silenceAmplitude))
        return;

    // Levels compared as powers; the floor on the uncorrected peak bins is loosened
    // by the window's scalloping (1.4 dB) so that no partial above it is lost, and
    // checked again on the corrected levels below.
    const float floorPower = static_cast<float> (peakFloor * peakFloor * 0.7 * strongest);
    const float sidelobePower = static_cast<float> (sidelobeRatio * sidelobeRatio);
    const int topBin = span / 2;
    for (int k = first; k <= last; ++k)
    {
        const float p = binPower (k);
        if (p < floorPower || p <= binPower (k - 1) || p < binPower (k + 1))
            continue;
        float near = 0.0f;
        for (int j = std::max (0, k - sidelobeBins); j <= std::min (topBin, k + sidelobeBins); ++j)
            near = std::max (near, binPower (j));
        if (p < sidelobePower * near)
            continue;

        const double m = std::sqrt (static_cast<double> (p));
        const bool above = binPower (k + 1) >= binPower (k - 1);
        const double r = std::sqrt (static_cast<double> (binPower (above ? k + 1 : k - 1))) / m;
        const double delta = std::clamp ((2.0 * r - 1.0) / (1.0 + r), 0.0, 0.5) * (above ? 1.0 : -1.0);
        Peak peak;
        peak.hz = (k + delta) * sampleRate / span;
        peak.level = m * ampScale / hannResponse (delta);

        // Keep the strongest maxPeaks.
        if (numPeaks < maxPeaks)
            peaks[at (numPeaks++)] = peak;
        else
        {
            int weakest = 0;
            for (int i = 1; i < numPeaks; ++i)
                if (peaks[at (i)].level < peaks[at (weakest)].level)
                    weakest = i;
            if (peak.level > peaks[at (weakest)].level)
                peaks[at (weakest)] = peak;
        }
    }

    double top = 0.0;
    for (int i = 0; i < numPeaks; ++i)
        top = std::max (top, peaks[at (i)].level);
    int kept = 0;
    for (int i = 0; i < numPeaks; ++i)
        if (peaks[at (i)].level >= peakFloor * top)
            peaks[at (kept++)] = peaks[at (i)];
    numPeaks = kept;
    std::sort (peaks.begin(), peaks.begin() + numPeaks, [] (const Peak& x, const Peak& y) { return x.hz < y.hz; });
}

double PitchTracker::explainedShare (double f, unsigned& mask) const noexcept
{
    mask = 0;
    // Bit 6: a peak above the fourth harmonic.
    double explained = 0.0, total = 0.0;
    for (int i = 0; i < numPeaks; ++i)
    {
        const auto& p = peaks[at (i)];
        if (p.hz > (shareHarmonics + 0.5) * f)
            break;
        total += p.level;
        if (p.hz > 4.5 * f)
            mask |= 1u << 6;
        const double x = p.hz / f;
        const double n = std::floor (x + 0.5);
        if (n >= 1.0 && std::abs (x - n) <= harmonicTolerance)
        {
            explained += p.level;
            if (n <= 5.0)
                mask |= 1u << static_cast<unsigned> (n);
        }
    }
    return total > 0.0 ? explained / total : 0.0;
}

int PitchTracker::closePeakAt (double hz) const noexcept
{
    for (int i = 0; i < numPeaks; ++i)
        if (std::abs (peaks[at (i)].hz / hz - 1.0) <= ownPartialTolerance)
            return i;
    return -1;
}

bool PitchTracker::hasOddHarmonics (double f) const noexcept
{
    // The third and the fifth: a fifth or a major third above the reading alone is
    // another note of a chord (a power chord, a triad over its bass).
    bool third = false, fifth = false;
    for (int i = 0; i < numPeaks; ++i)
    {
        const double x = peaks[at (i)].hz / f;
        third = third || std::abs (x / 3.0 - 1.0) <= oddHarmonicTolerance;
        fifth = fifth || std::abs (x / 5.0 - 1.0) <= oddHarmonicTolerance;
    }
    return third && fifth;
}

bool PitchTracker::isLoneThird (double f) const noexcept
{
    // A third harmonic without the fifth is a bass's own (a finger bass's fifth can be
    // missing) only when it brings no odd harmonics of its own: a fifth above the
    // reading, as in a power chord, is a note whose third and fifth harmonics stand at
    // 9 f and 15 f.
    bool third = false, itsOwn = false;
    for (int i = 0; i < numPeaks; ++i)
    {
        const double x = peaks[at (i)].hz / f;
        third = third || std::abs (x / 3.0 - 1.0) <= oddHarmonicTolerance;
        itsOwn = itsOwn || std::abs (x / 9.0 - 1.0) <= oddHarmonicTolerance || std::abs (x / 15.0 - 1.0) <= oddHarmonicTolerance;
    }
    return third && ! itsOwn;
}

double PitchTracker::fit (double f, double tolerance) const noexcept
{
    // Level-weighted, each harmonic's f_n / n counted n times: the higher harmonics
    // place the fundamental more finely, the lower ones are stretched least.
    double num = 0.0, den = 0.0;
    for (int i = 0; i < numPeaks; ++i)
    {
        const auto& p = peaks[at (i)];
        const double x = p.hz / f;
        const double n = std::round (x);
        if (n >= 1.0 && n <= fitHarmonics && std::abs (x - n) <= tolerance)
        {
            num += p.level * p.hz;
            den += p.level * n;
        }
    }
    return den > 0.0 ? num / den : 0.0;
}

double PitchTracker::refine (double f) const noexcept
{
    // A wide match first, then a close one around it, which leaves out the partials of
    // other notes that merely lie near a harmonic and a fundamental partial pulled off
    // by vibrato or detuned layers.
    const double wide = fit (f, harmonicTolerance);
    if (! (wide > 0.0))
        return f;
    const double close = fit (wide, fitTolerance);
    return close > 0.0 ? close : wide;
}

double PitchTracker::choose() const noexcept
{
    constexpr unsigned ownBit = 1u << 1;
    constexpr unsigned secondToFourth = (1u << 2) | (1u << 3) | (1u << 4);
    constexpr unsigned fifth = 1u << 5, beyondFourth = 1u << 6;

    const auto valid = [] (unsigned mask, double share, double missingShare)
    {
        // Without a partial of its own: the second to fourth harmonics, and the fifth
        // when anything lies above the fourth (a fifth or a major triad leaves it out).
        if ((mask & ownBit) != 0)
            return share >= ownPartialShare;
        const bool series = (mask & secondToFourth) == secondToFourth && ((mask & fifth) != 0 || (mask & beyondFourth) == 0);
        return series && share >= missingShare;
    };

    double top = 0.0;
    for (int i = 0; i < numPeaks; ++i)
        top = std::max (top, peaks[at (i)].level);
    constexpr unsigned secondOrThird = (1u << 2) | (1u << 3);

    double best = 0.0;
    bool bestOwn = false;
    for (int i = 0; i < std::min (numPeaks, candidatePeaks); ++i)
        for (int h = 1; h <= 3; ++h)
        {
            const double f = peaks[at (i)].hz / h;
            if (f < lowestHz || f <= best)
                continue;
            unsigned mask = 0;
            const double share = explainedShare (f, mask);
            // A weak partial with neither its second nor its third harmonic (a piano's
            // soundboard under a chord) explains the chord's notes only by chance.
            const int own = closePeakAt (f);
            if ((mask & secondOrThird) == 0 && own >= 0 && peaks[at (own)].level < weakOwnPartial * top)
                continue;
            if (valid (mask, share, missingFundamentalShare))
            {
                best = f;
                bestOwn = (mask & ownBit) != 0;
            }
        }
    if (! (best > 0.0))
        return chordNote();

    if (bestOwn && 0.5 * best >= lowestHz)
    {
        // An octave slip up from a weak or missing fundamental. Half the reading down is
        // the note when a full series stands there, or when its own odd harmonics stand
        // close to where they must (which hum, rumble or another note half-way down do
        // not bring) and either a partial of its own is there too, or it accounts for
        // clearly more of the amplitude. A long series that lacks only its fifth (a
        // finger bass) is the note too when it accounts for nearly all the amplitude and
        // its third is no note of its own.
        const double half = 0.5 * best;
        unsigned mask = 0;
        const double share = explainedShare (half, mask);
        const bool series = (mask & ownBit) == 0 && valid (mask, share, missingFundamentalShare);
        const auto clearlyMore = [&]
        {
            unsigned bestMask = 0;
            return share >= explainedShare (best, bestMask) + clearlyMoreShare;
        };
        if (series || (hasOddHarmonics (half) && (closePeakAt (half) >= 0 || clearlyMore()))
            || ((mask & beyondFourth) != 0 && share >= missingFundamentalShare && isLoneThird (half) && clearlyMore()))
            best = half;
    }
    return refine (best);
}

double PitchTracker::chordNote() const noexcept
{
    // A chord: its lowest strong note.
    double top = 0.0;
    for (int i = 0; i < numPeaks; ++i)
        top = std::max (top, peaks[at (i)].level);
    for (int i = 0; i < numPeaks; ++i)
        if (peaks[at (i)].level >= chordNoteFloor * top)
            return peaks[at (i)].hz;
    return 0.0;
}

void PitchTracker::update (std::int64_t end, double fallback, double frameReading) noexcept
{
    if (windowSize == 0)
        return;
    // Only what follows the latest onset is read, so a window never mixes two notes:
    // the whole window once it lies after the onset, before that the newest half or
    // quarter, and nothing in the first quarter.
    const std::int64_t since = end - onsetAt;
    stride = since >= windowSize ? 1 : since >= windowSize / 2 ? 2 : since >= windowSize / 4 ? 4 : 0;
    if (stride == 0)
    {
        // Too soon to tell: the note shown stays, or after silence the frames' reading.
        stride = 1;
        numPeaks = 0;
        confirmed = false;
        lastOnsetRead = 0.0;
        if (! (reading > 0.0))
            reading = fallback;
        return;
    }
    transform();
    findPeaks();
    double found = numPeaks > 0 ? choose() : 0.0;
    bool changeAccepted = false;
    if (stride == 1 && since >= windowSize + windowSize / 2 && found > 0.0 && reading > 0.0 && ! within (found, reading, changeCents))
    {
        // A whole window that reads another note with no onset marked in it (a legato
        // change) may straddle the change and read a note between the two: the new one
        // is taken when the newest frame reads it too, or else the next window (which
        // the owner reads soon, see isChangeAwaited).
        // A window across the change reads a note between the two on a weak partial of
        // its own, and so may the next, barely moved: such a reading is taken only when a
        // window a quarter later agrees.
        const int own = closePeakAt (found);
        double top = 0.0;
        for (int i = 0; i < numPeaks; ++i)
            top = std::max (top, peaks[at (i)].level);
        const bool standsOut = own >= 0 && peaks[at (own)].level >= weakOwnPartial * top;
        const bool agrees = within (found, changeTo, steadyCents);
        const bool changed = within (found, frameReading, changeCents) || (agrees && (changeStandsOut || end - changeAt >= windowSize / 4));
        if (changed)
        {
            changeTo = 0.0;
            // The change is read as an onset a window back (this window holds the new
            // note alone): its read counts as the first of two agreeing ones, so that
            // where the frames never come alive (96 kHz) the note shows a read later
            // rather than three windows later.
            changeAccepted = true;
            onsetAt = end - windowSize;
        }
        else if (! agrees)
        {
            changeTo = found;
            changeAt = end;
            changeStandsOut = standsOut;
        }
        if (! changed)
            return;
    }
    else
        changeTo = 0.0;
    if (stride > 1)
    {
        // A shorter span parts only partials this many of its bins apart: a lower note,
        // or a peak below the reading or below that (a bass under a chord), waits for a
        // longer span.
        const double parted = resolvedBins * stride * sampleRate / windowSize;
        // So may a note whose fundamental lies too low for the span to show as a peak.
        float low = 0.0f;
        for (int k = 1; k < static_cast<int> (resolvedBins); ++k)
            low = std::max (low, power[at (k * stride)]);
        if (numPeaks == 0 || found < parted || peaks[0].hz < parted || peaks[0].hz < (1.0 - harmonicTolerance) * found
            || low > static_cast<float> (lowPowerRatio) * strongestPower)
        {
            confirmed = false;
            lastOnsetRead = 0.0;
            if (! (reading > 0.0))
                reading = fallback;
            return;
        }
    }
    double level = 0.0;
    for (int i = 0; i < numPeaks; ++i)
        level += peaks[at (i)].level;
    // Two reads after an onset that agree, the first of them a shorter span, with the
    // sound not dying away between them (a drum's ring does), confirm a new note well
    // before three whole windows could; it stays confirmed while later reads agree and
    // the sound dies no faster than twice that between them.
    const bool undying = level >= undyingLevel * lastLevel;
    const bool held = level >= undyingLevel * undyingLevel * lastLevel;
    // A change of note accepted from a confirmed note is confirmed at once, so a line
    // played legato stays named from note to note (noise is never confirmed).
    const bool carried = changeAccepted && confirmed;
    confirmed = found > 0.0
                && (carried || (undying && since < 2 * windowSize && within (found, lastOnsetRead, steadyCents)) || (held && confirmed && within (found, reading, steadyCents)));
    lastOnsetRead = stride > 1 || changeAccepted ? found : 0.0;
    lastLevel = level;
    reading = found > 0.0 ? found : fallback;
    pastHead = (pastHead + 1) % keptReadings;
    past[at (pastHead)] = { end, reading };
}

bool PitchTracker::isSteady() const noexcept
{
    if (! (reading > 0.0) || past.empty())
        return false;
    if (confirmed)
        return true;
    const std::int64_t now = past[at (pastHead)].end;
    double previous = reading;
    int back = 1;
    for (int i = 1; i < keptReadings && back <= 2; ++i)
    {
        const auto& p = past[at ((pastHead - i + keptReadings) % keptReadings)];
        if (p.end > now - back * static_cast<std::int64_t> (windowSize))
            continue;
        if (! (p.reading > 0.0) || std::abs (1200.0 * std::log2 (p.reading / previous)) > steadyCents)
            return false;
        previous = p.reading;
        ++back;
    }
    return back > 2;
}
