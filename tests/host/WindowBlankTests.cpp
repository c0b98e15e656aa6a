// A window's blanks on Linux: a timer at the display's rate that paints what was asked
// for. While a window has nothing to paint and nothing listens, its blanks slow down, so
// an idle window (a host's, or an editor's in its own copy of the framework) stops
// waking the message loop a hundred times a second; a repaint or a listener brings them
// back at the display's rate. Needs an X display (ctest runs these on one of their own).
#include "ThreadWakeups.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// After the test framework, whose names two of Xlib's macros would take.
#include <X11/Xlib.h>
#undef Bool
#undef None

#include <algorithm>
#include <vector>

namespace
{
void runMessageLoop (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

struct CountingWindow : juce::Component
{
    CountingWindow()
    {
        setOpaque (true);
        setSize (400, 300);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        lastPaintMs = juce::Time::getMillisecondCounterHiRes();
        g.fillAll (juce::Colours::black);
    }

    int paints = 0;
    double lastPaintMs = 0.0;
};

// Wake-ups over `milliseconds` of the framework's timer threads (the blanks' timer runs
// on one; a plug-in module loaded earlier in this process has an idle one of its own).
long long timerWakeupsWhileRunning (int milliseconds)
{
    const auto count = []
    {
        long long n = 0;
        for (const auto& [id, t] : vesperlytest::threadSwitches())
            if (t.name == "JUCE Timer")
                n += t.wakeups;
        return n;
    };
    const auto before = count();
    runMessageLoop (milliseconds);
    return count() - before;
}
} // namespace

TEST (WindowBlanks, AnIdleWindowsBlanksSlowDown)
{
    ASSERT_TRUE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr) << "no X display";

    CountingWindow window;
    runMessageLoop (500);
    ASSERT_GE (window.paints, 1);

    // Blanks at 100 Hz (the rate of a screen that names none) woke the timer thread
    // about 300 times a second; idle ones come 4 times a second.
    const auto idle = timerWakeupsWhileRunning (1000);
    EXPECT_LT (idle, 100) << "wake-ups of the timer threads in one second with nothing to paint";
}

TEST (WindowBlanks, ARepaintOfAnIdleWindowIsPaintedWithinABlank)
{
    CountingWindow window;
    runMessageLoop (500);

    // From idle each time: an idle blank would come 125 ms later on average.
    std::vector<double> latencies;
    for (int i = 0; i < 7; ++i)
    {
        runMessageLoop (400);
        const int paints = window.paints;
        const double asked = juce::Time::getMillisecondCounterHiRes();
        window.repaint();
        for (int waited = 0; waited < 500 && window.paints == paints; waited += 2)
            runMessageLoop (2);
        ASSERT_GT (window.paints, paints) << "not painted within half a second";
        latencies.push_back (window.lastPaintMs - asked);
    }

    std::sort (latencies.begin(), latencies.end());
    EXPECT_LT (latencies[latencies.size() / 2], 60.0) << "median milliseconds from repaint() to paint";
}

TEST (WindowBlanks, AListenerAddedToAnIdleWindowGetsBlanksAtTheDisplaysRate)
{
    CountingWindow window;
    runMessageLoop (500);

    int blanks = 0;
    juce::VBlankAttachment attachment (&window, [&blanks] { ++blanks; });
    runMessageLoop (1000);
    // 100 a second here; idle blanks would give 4.
    EXPECT_GT (blanks, 40);
}

TEST (WindowBlanks, AWindowMovedOrResizedOftenKeepsItsBlanks)
{
    // Moved or resized from outside, as a window manager drags it or a host resizes the
    // window an editor is embedded in: each time the window takes its new place, which
    // must not restart the blanks' timer, or a window dragged faster than one blank
    // (10 ms) would get none until it stops.
    Display* other = XOpenDisplay (nullptr);
    ASSERT_NE (other, nullptr);

    for (const bool resize : { false, true })
    {
        SCOPED_TRACE (resize ? "resized" : "moved");
        CountingWindow window;
        const auto handle = (::Window) window.getWindowHandle();
        int blanks = 0;
        juce::VBlankAttachment attachment (&window, [&blanks] { ++blanks; });
        runMessageLoop (300);

        blanks = 0;
        const double start = juce::Time::getMillisecondCounterHiRes();
        for (int step = 0; juce::Time::getMillisecondCounterHiRes() - start < 1000.0; ++step)
        {
            if (resize)
                XResizeWindow (other, handle, static_cast<unsigned int> (400 + step % 2 * 20), 300);
            else
                XMoveWindow (other, handle, step % 2 * 20, 0);
            XFlush (other);
            runMessageLoop (3);
        }
        EXPECT_GT (blanks, 40) << "blanks in one second; 100 at the display's rate";
    }

    XCloseDisplay (other);
}
