#pragma once

// One section of a linear trapezoidal-integrated (topology-preserving) state-variable
// filter, used for the two K-weighting stages of the loudness meter. A default
// section passes its input unchanged.
namespace loudness_detail { struct SectionPair; }
class LoudnessStereoRunAvx;

class SvfFilter
{
public:
    enum class Mode : int { passThrough, highShelf, highPass };

    // Both designs cap the corner at 0.4995 x rate so the tangent stays finite.
    // The shelf lifts high frequencies by a * a (a = 10^(dB / 40)); damping is 1 / Q.
    void designHighShelf (double rate, double frequency, double damping, double a) noexcept;
    void designHighPass (double rate, double frequency, double damping) noexcept;

    void resetState() noexcept { ic1eq = 0.0; ic2eq = 0.0; }

    double tick (double x) noexcept
    {
        const double d = x - ic2eq;
        const double bp = a1 * ic1eq + a2 * d;
        const double lp = ic2eq + a2 * ic1eq + a3 * d;
        ic1eq = 2.0 * bp - ic1eq;
        ic2eq = 2.0 * lp - ic2eq;
        return m0 * x + m1 * bp + m2 * lp;
    }

    double getSampleRate() const noexcept { return sampleRate; }
    double getPrewarp() const noexcept { return prewarp; }
    Mode getMode() const noexcept { return mode; }
    double getG() const noexcept { return g; }
    double getK() const noexcept { return k; }
    double getA1() const noexcept { return a1; }
    double getA2() const noexcept { return a2; }
    double getA3() const noexcept { return a3; }
    double getM0() const noexcept { return m0; }
    double getM1() const noexcept { return m1; }
    double getM2() const noexcept { return m2; }
    double getIc1eq() const noexcept { return ic1eq; }
    double getIc2eq() const noexcept { return ic2eq; }

private:
    void setIntegrator (double rate, double frequency, double gain, double damping) noexcept;

    double sampleRate = 44100.0;
    double prewarp = 0.0;
    Mode mode = Mode::passThrough;
    double g = 0.0;
    double k = 0.0;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double m0 = 1.0, m1 = 0.0, m2 = 0.0;
    double ic1eq = 0.0, ic2eq = 0.0;

    friend class LoudnessMeter; // runs both channels' sections side by side
    friend struct loudness_detail::SectionPair;
    friend class LoudnessStereoRunAvx;
};
