#pragma once

// Paces a tick driven by a display's vertical blank to a rate of its own. Blanks come at
// the display's rate (60 Hz, 144 Hz, or the framework's 100 Hz where the screen names
// none), rarely a multiple of the tick's: the time owed carries over from tick to tick,
// so the ticks keep the rate on average, a blank within a little of jitter of the period
// counts as on time, and after a pause (a hidden window) one tick catches up, not a burst.
class TickPacer
{
public:
    explicit TickPacer (double ticksPerSecond) noexcept : period (1.0 / ticksPerSecond) {}

    // A blank at nowSeconds; true when it should tick. The first blank after a restart does.
    bool blank (double nowSeconds) noexcept
    {
        if (! started)
        {
            started = true;
            last = nowSeconds;
            owed = 0.0;
            return true;
        }

        owed += nowSeconds - last;
        last = nowSeconds;
        if (owed + jitter < period)
            return false;

        // What carries over stays under a blank's interval at any display rate; more means
        // the blanks had paused, and the pace starts afresh from this tick.
        owed -= period;
        if (owed > period * 0.5)
            owed = 0.0;
        return true;
    }

    void restart() noexcept { started = false; }

private:
    static constexpr double jitter = 0.002;
    double period;
    double last = 0.0, owed = 0.0;
    bool started = false;
};
