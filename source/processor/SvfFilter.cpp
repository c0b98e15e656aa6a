/*
 * Turns a corner frequency and damping into the coefficients tick() runs on: both designs share
 * setIntegrator, then choose how input, bp and lp are mixed.
 */
#include "SvfFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double pi = 3.14159265358979323846;
}

void SvfFilter::setIntegrator (double rate, double frequency, double gainScale, double damping) noexcept
{
    sampleRate = rate;
    // At 44100 Hz the cap is 22027.95 Hz, just under the pole of the tangent at half the rate.
    const double f = std::min (rate * 0.5 * 0.999, frequency);
    prewarp = std::tan (f * pi / rate);
    g = prewarp * gainScale;
    k = damping;
    a1 = 1.0 / ((g + k) * g + 1.0);
    a2 = g * a1;
    a3 = g * a2;
    ic1eq = 0.0;
    ic2eq = 0.0;
}

void SvfFilter::designHighShelf (double rate, double frequency, double damping, double a) noexcept
{
    setIntegrator (rate, frequency, std::sqrt (a), damping);
    m0 = a * a;
    // Reads the k that setIntegrator has just set, so that call comes first. With a = 1 the
    // weights are 1, 0, 0 and the input passes unchanged.
    m1 = (1.0 - a) * k * a;
    m2 = 1.0 - a * a;
    mode = Mode::highShelf;
}

void SvfFilter::designHighPass (double rate, double frequency, double damping) noexcept
{
    setIntegrator (rate, frequency, 1.0, damping);
    m0 = 1.0;
    m1 = -damping;
    m2 = -1.0;
    mode = Mode::highPass;
}
