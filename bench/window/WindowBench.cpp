// The window's cost as a user feels it: the editor opened in a real top-level window
// (the framework's own peer and software renderer, on whatever X display is set), fed a
// live signal through the processor by a real-time audio thread, and the process's CPU
// time minus that thread's measured over a few seconds. Beside it, in the same run, a
// plain window of the same size and scale that fills its whole area opaquely at 30 Hz:
// the ratio editor / plain carries over between machines. The X server's own CPU is
// read too when VESPERLY_XSERVER_PID names it.
//
// Usage: vesperly_window_bench [--seconds S] [--repeats N] [--only WxHxSCALE] [--out FILE.json]
// Writes the figures in Google Benchmark's JSON layout, so the benchmark report reads
// them beside the others.

#include "../support/DemoSignal.h"
#include "VesperlyEditor.h"
#include "VesperlyProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
// The framework installs its X error handlers only inside its own applications; without
// one, the first property a bare X server has no atom for ends the process.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

double clockSeconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1.0e-9;
}

double processSeconds() { return clockSeconds (CLOCK_PROCESS_CPUTIME_ID); }
double wallSeconds() { return clockSeconds (CLOCK_MONOTONIC); }

// utime + stime of another process, from /proc.
double otherProcessSeconds (int pid)
{
    if (pid <= 0)
        return 0.0;

    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind (')');
    if (close == std::string::npos)
        return 0.0;

    std::istringstream fields (text.substr (close + 2));
    std::string field;
    double ticks = 0.0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod (field);
    return ticks / static_cast<double> (sysconf (_SC_CLK_TCK));
}

// A harmonic tone over quiet noise through the processor in 512-sample blocks at the
// pace of a 48 kHz device, on its own thread whose CPU time is read separately.
class AudioFeeder
{
public:
    explicit AudioFeeder (VesperlyProcessor& p) : processor (p)
    {
        thread = std::thread ([this] { run(); });
        pthread_getcpuclockid (thread.native_handle(), &clock);
    }

    ~AudioFeeder()
    {
        running = false;
        thread.join();
    }

    double cpuSeconds() const { return clockSeconds (clock); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (7);
        long long position = 0;
        const auto period = std::chrono::duration<double> (blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();

        while (running)
        {
            fillDemoBlock (buffer, position, sampleRate, random);
            position += blockSize;
            processor.processBlock (buffer, midi);

            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    VesperlyProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
    clockid_t clock {};
};

// The baseline: an opaque window repainting all of itself with one fill at 30 Hz.
class PlainWindow : public juce::Component, private juce::Timer
{
public:
    PlainWindow()
    {
        setOpaque (true);
        startTimerHz (30);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff181b20)); }

private:
    void timerCallback() override { repaint(); }
};

struct WindowSize
{
    int width, height;
    float scale;
    std::string name() const
    {
        return "BM_WindowCpu/" + std::to_string (width) + "/" + std::to_string (height) + "/"
             + std::to_string (static_cast<int> (scale));
    }
};

struct Figures
{
    double guiPercent = 0.0, xPercent = 0.0;
};

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the phases one after another from the message loop: each opens its window,
// lets it settle for a second, then measures.
class Runner : private juce::Timer
{
public:
    Runner (std::vector<WindowSize> windowsToMeasure, double secondsEach, int repeatsEach, int xServerPid)
        : windows (std::move (windowsToMeasure)), seconds (secondsEach), repeats (repeatsEach), xPid (xServerPid)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        feeder = std::make_unique<AudioFeeder> (processor);

        // Phase list: the closed editor first, then editor and plain window in turn.
        for (int r = 0; r < repeats; ++r)
            phases.push_back ({ -1, false, r });
        for (int w = 0; w < static_cast<int> (windows.size()); ++w)
            for (int r = 0; r < repeats; ++r)
            {
                phases.push_back ({ w, true, r });
                phases.push_back ({ w, false, r });
            }

        startTimer (100);
    }

    std::string json() const
    {
        std::ostringstream out;
        out << "{\n  \"context\": {\"seconds\": " << seconds << ", \"repeats\": " << repeats << "},\n  \"benchmarks\": [\n";
        out << "    {\"name\": \"BM_WindowCpu/closed\", \"run_type\": \"iteration\", \"iterations\": 1, \"real_time\": 0, "
            << "\"cpu_time\": 0, \"time_unit\": \"ms\", \"guiPercent\": " << median (closedGui) << "}";
        for (size_t w = 0; w < windows.size(); ++w)
        {
            const double withEditor = median (editorGui[w]), plain = median (plainGui[w]);
            out << ",\n    {\"name\": \"" << windows[w].name() << "\", \"run_type\": \"iteration\", \"iterations\": 1, "
                << "\"real_time\": 0, \"cpu_time\": 0, \"time_unit\": \"ms\", \"editorPercent\": " << withEditor
                << ", \"plainPercent\": " << plain << ", \"ratio\": " << (plain > 0.0 ? withEditor / plain : 0.0)
                << ", \"xEditorPercent\": " << median (editorX[w]) << ", \"xPlainPercent\": " << median (plainX[w]) << "}";
        }
        out << "\n  ]\n}\n";
        return out.str();
    }

    void print() const
    {
        std::printf ("\n%-28s %12s %12s %8s %18s\n", "window", "editor GUI %", "plain GUI %", "ratio", "X editor / plain");
        std::printf ("%-28s %12.1f %12s %8s %18s\n", "editor closed", median (closedGui), "-", "-", "-");
        for (size_t w = 0; w < windows.size(); ++w)
        {
            const double withEditor = median (editorGui[w]), plain = median (plainGui[w]);
            char label[64];
            std::snprintf (label, sizeof (label), "%dx%d at scale %g", windows[w].width, windows[w].height,
                           static_cast<double> (windows[w].scale));
            std::printf ("%-28s %12.1f %12.1f %7.2fx %8.1f / %-8.1f\n", label, withEditor, plain,
                         plain > 0.0 ? withEditor / plain : 0.0, median (editorX[w]), median (plainX[w]));
        }
        std::fflush (stdout);
    }

private:
    struct Phase
    {
        int window; // -1: the editor closed
        bool editor;
        int repeat;
    };

    void timerCallback() override
    {
        const double now = wallSeconds();

        if (current < 0)
        {
            begin (0, now);
            return;
        }

        if (! measuring && now - phaseStart >= settleSeconds)
        {
            measuring = true;
            measureStart = now;
            cpuStart = processSeconds() - feeder->cpuSeconds();
            xStart = otherProcessSeconds (xPid);
            return;
        }

        if (measuring && now - measureStart >= seconds)
        {
            const double wall = now - measureStart;
            const double gui = (processSeconds() - feeder->cpuSeconds() - cpuStart) / wall * 100.0;
            const double x = (otherProcessSeconds (xPid) - xStart) / wall * 100.0;
            record (phases[static_cast<size_t> (current)], gui, x);

            if (current + 1 < static_cast<int> (phases.size()))
                begin (current + 1, now);
            else
                finish();
        }
    }

    void record (const Phase& phase, double gui, double x)
    {
        if (phase.window < 0)
            closedGui.push_back (gui);
        else if (phase.editor)
        {
            editorGui[static_cast<size_t> (phase.window)].push_back (gui);
            editorX[static_cast<size_t> (phase.window)].push_back (x);
        }
        else
        {
            plainGui[static_cast<size_t> (phase.window)].push_back (gui);
            plainX[static_cast<size_t> (phase.window)].push_back (x);
        }
    }

    void begin (int index, double now)
    {
        shown.reset();
        editor.reset();

        current = index;
        measuring = false;
        phaseStart = now;

        const auto& phase = phases[static_cast<size_t> (index)];
        if (phase.window < 0)
            return;

        const auto& w = windows[static_cast<size_t> (phase.window)];
        juce::Component* window = nullptr;
        if (phase.editor)
        {
            processor.setEditorSize (w.width, w.height);
            editor = std::make_unique<VesperlyEditor> (processor);
            if (w.scale != 1.0f)
                editor->setScaleFactor (w.scale);
            window = editor.get();
        }
        else
        {
            shown = std::make_unique<PlainWindow>();
            shown->setSize (w.width, w.height);
            if (w.scale != 1.0f)
                shown->setTransform (juce::AffineTransform::scale (w.scale));
            window = shown.get();
        }

        window->setTopLeftPosition (0, 0);
        window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window->setVisible (true);
    }

    void finish()
    {
        stopTimer();
        shown.reset();
        editor.reset();
        feeder.reset();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    static constexpr double settleSeconds = 1.0;

    std::vector<WindowSize> windows;
    double seconds;
    int repeats;
    int xPid;

    VesperlyProcessor processor;
    std::unique_ptr<AudioFeeder> feeder;
    std::unique_ptr<VesperlyEditor> editor;
    std::unique_ptr<PlainWindow> shown;

    std::vector<Phase> phases;
    int current = -1;
    bool measuring = false;
    double phaseStart = 0.0, measureStart = 0.0, cpuStart = 0.0, xStart = 0.0;

    std::vector<double> closedGui;
    std::vector<std::vector<double>> editorGui { windows.size() }, plainGui { windows.size() }, editorX { windows.size() },
        plainX { windows.size() };
};
} // namespace

int main (int argc, char** argv)
{
    double seconds = 4.0;
    int repeats = 3;
    std::string outPath, only;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string flag = argv[i];
        if (flag == "--seconds")
            seconds = std::stod (argv[i + 1]);
        else if (flag == "--repeats")
            repeats = std::max (1, std::stoi (argv[i + 1]));
        else if (flag == "--out")
            outPath = argv[i + 1];
        else if (flag == "--only")
            only = argv[i + 1];
    }

    const char* xPid = std::getenv ("VESPERLY_XSERVER_PID");

    XSetErrorHandler (ignoreXError);
    juce::ScopedJuceInitialiser_GUI gui;
    std::vector<WindowSize> windows { { 680, 420, 1.0f }, { 980, 560, 1.0f }, { 2400, 1400, 1.0f }, { 980, 560, 2.0f }, { 1200, 700, 2.0f } };
    if (! only.empty())
        windows.erase (std::remove_if (windows.begin(), windows.end(),
                                       [&] (const WindowSize& w)
                                       {
                                           return only != std::to_string (w.width) + "x" + std::to_string (w.height) + "x"
                                                             + std::to_string (static_cast<int> (w.scale));
                                       }),
                       windows.end());

    Runner runner (windows, seconds, repeats, xPid != nullptr ? std::atoi (xPid) : 0);
    juce::MessageManager::getInstance()->runDispatchLoop();

    runner.print();
    if (! outPath.empty())
        std::ofstream (outPath) << runner.json();
    return 0;
}
