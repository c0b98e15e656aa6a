// The window's cost as a user feels it: the editor opened in a real window (the
// framework's own peer and software renderer, on whatever X display is set), fed a live
// signal through the processor by a real-time audio thread, and the process's CPU time
// minus that thread's measured over a few seconds. Beside it, in the same run, a plain
// window of the same size and scale that fills its whole area opaquely at 30 Hz: the
// ratio editor / plain carries over between machines. The X server's own CPU is read
// too when VESPERLY_XSERVER_PID names it.
//
// Each size is measured twice. Top-level: the editor is the window, in this process's
// own message loop. Embedded, as a DAW shows it: the built VST3 module is loaded through
// the framework's VST3 hosting, which gives the plug-in view a child X window of its own
// window (XEmbed) and runs the module's events and timers from the host's loop through
// the run loop it hands the view; the plain window is then the editor of the plain bench
// plug-in (bench/plain-plugin, built with our framework like the module), loaded, fed and
// shown exactly as ours.
//
// Built a second time against the stock framework (VESPERLY_INDEPENDENT_HOST, see
// bench/independent-host), it is a host of its own that a user could have: the framework
// as a DAW ships it, none of our mends to it, the module loaded through a plug-in format
// manager and each window shown in a document window as the framework's own plug-in host
// shows a plug-in's. That build has only the embedded rows (the top-level ones need the
// program's code, which needs our build of the framework). Its baseline is the plain
// bench plug-in too: a plain window in the host's own framework would share the stock
// host's wake-ups, which a module's editor, in its own framework instance, does not.
//
// Usage: vesperly_window_bench [--seconds S] [--settle S] [--repeats N] [--only WxHxSCALE]
//                              [--mode top|embedded] [--baseline plugin|window] [--out FILE.json]
// --baseline window measures the embedded rows against a plain window of the host's in a
// socket instead, inside the stock client's black-filling wrapper: a plain plug-in on the
// stock framework, which pays a fill under a scaled window that our client spares both.
// Every figure is the median of N runs, five at least (the default): on a shared
// machine one run in three can be off by a tenth of the ratio. Writes the figures in
// Google Benchmark's JSON layout, so the benchmark report reads them beside the others.

#include "../support/DemoSignal.h"
#include "../support/PlainWindow.h"
#include "HostedPlugin.h"
#ifndef VESPERLY_INDEPENDENT_HOST
 #define VESPERLY_INDEPENDENT_HOST 0
#endif
#if ! VESPERLY_INDEPENDENT_HOST
 #include "VesperlyEditor.h"
 #include "VesperlyProcessor.h"
#endif

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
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

constexpr bool independentHost = VESPERLY_INDEPENDENT_HOST != 0;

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

// A harmonic tone over quiet noise through the processor (the program's own or the hosted
// module's) in 512-sample blocks at the pace of a 48 kHz device, on its own thread whose
// CPU time is read separately.
class AudioFeeder
{
public:
    explicit AudioFeeder (juce::AudioProcessor& p) : processor (p)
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

    juce::AudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
    clockid_t clock {};
};

// A host's window with an XEmbed socket filling it, the way the framework's VST3 hosting
// holds a plug-in view. With --baseline window the plain window goes into it as the
// module's editor does: inside an opaque, unscaled wrapper filling with black (the stock
// VST3 client of the framework wraps an editor so), which is a child window of the
// socket's. It stands for a plain plug-in built on the stock framework: a scaled
// (transformed) window in it is filled under on each repaint, which our own client
// spares an opaque editor.
class EmbeddingWindow : public juce::Component
{
public:
    EmbeddingWindow (juce::Component& client, int width, int height)
    {
        setOpaque (true);
        setSize (width, height);
        addAndMakeVisible (socket);
        socket.setBounds (getLocalBounds());
        wrapper.setSize (width, height);
        wrapper.addAndMakeVisible (client);
    }

    ~EmbeddingWindow() override { wrapper.removeFromDesktop(); }

    // Once this window is on the desktop, the socket has a window to embed into.
    void attach()
    {
        wrapper.setTopLeftPosition (0, 0);
        wrapper.addToDesktop (0, reinterpret_cast<void*> (socket.getHostWindowID()));
        wrapper.setVisible (true);
    }

private:
    struct Wrapper : juce::Component
    {
        Wrapper() { setOpaque (true); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    };

    Wrapper wrapper;
    juce::XEmbedComponent socket { true, false };
};

// The independent host's plug-in window: a document window of its own with the
// framework's title bar, the editor (or the plain window's socket) its content, as the
// framework's own plug-in host shows an editor.
class HostWindow : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::Component& content)
        : DocumentWindow ("Vesperly", juce::Colours::darkgrey, minimiseButton | closeButton, false)
    {
        setContentNonOwned (&content, true);
    }

    void closeButtonPressed() override {}
};

#if VESPERLY_INDEPENDENT_HOST
// Only the embedded rows: the program's own processor and editor are not in this build.
struct OwnProgram
{
    static constexpr bool available = false;
    juce::AudioProcessor* processor() { return nullptr; }
    juce::Component* openEditor (int, int, float) { return nullptr; }
    void closeEditor() {}
};
#else
// The program's own processor and editor, for the top-level rows.
struct OwnProgram
{
    static constexpr bool available = true;

    OwnProgram()
    {
        own.setRateAndBufferSizeDetails (sampleRate, blockSize);
        own.prepareToPlay (sampleRate, blockSize);
    }

    juce::AudioProcessor* processor() { return &own; }

    juce::Component* openEditor (int width, int height, float scale)
    {
        own.setEditorSize (width, height);
        editor = std::make_unique<VesperlyEditor> (own);
        if (scale != 1.0f)
            editor->setScaleFactor (scale);
        return editor.get();
    }

    void closeEditor() { editor.reset(); }

    VesperlyProcessor own;
    std::unique_ptr<VesperlyEditor> editor;
};
#endif

enum class Mode
{
    topLevel,
    embedded
};

constexpr Mode modes[] = { Mode::topLevel, Mode::embedded };

std::string prefix (Mode mode)
{
    if (independentHost)
        return "BM_WindowCpuIndependentHost/";
    return mode == Mode::embedded ? "BM_WindowCpuEmbedded/" : "BM_WindowCpu/";
}

struct WindowSize
{
    int width, height;
    float scale;
    std::string name (Mode mode) const
    {
        return prefix (mode) + std::to_string (width) + "/" + std::to_string (height) + "/"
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
// lets it settle (a second by default), then measures.
class Runner : private juce::Timer
{
public:
    Runner (std::vector<WindowSize> windowsToMeasure, std::vector<Mode> modesToMeasure, double secondsEach,
            double settleEach, int repeatsEach, int xServerPid, bool plainAsPlugin)
        : windows (std::move (windowsToMeasure)), seconds (secondsEach), settleSeconds (settleEach),
          repeats (repeatsEach), xPid (xServerPid), plainPlugin (plainAsPlugin)
    {
        // Per mode: the closed editor first, then editor and plain window in turn.
        for (const auto mode : modesToMeasure)
        {
            if (mode == Mode::embedded && HostedPlugin::scan().size() != 1)
            {
                std::fprintf (stderr, "the VST3 module was not found: no embedded rows\n");
                continue;
            }
            if (mode == Mode::embedded && plainPlugin && HostedPlugin::scan (plainBundle()).size() != 1)
            {
                std::fprintf (stderr, "the plain bench plug-in was not found: no embedded rows\n");
                continue;
            }

            for (int r = 0; r < repeats; ++r)
                phases.push_back ({ mode, -1, false, r });
            for (int w = 0; w < static_cast<int> (windows.size()); ++w)
                for (int r = 0; r < repeats; ++r)
                {
                    phases.push_back ({ mode, w, true, r });
                    phases.push_back ({ mode, w, false, r });
                }
            measured.push_back (mode);
        }

        startTimer (100);
    }

    std::string json() const
    {
        std::ostringstream out;
        out << "{\n  \"context\": {\"seconds\": " << seconds << ", \"repeats\": " << repeats << "},\n  \"benchmarks\": [";
        const char* separator = "\n";
        for (const auto mode : measured)
        {
            const auto& f = figures[static_cast<size_t> (mode)];
            out << separator << "    {\"name\": \"" << prefix (mode) << "closed\", \"run_type\": \"iteration\", "
                << "\"iterations\": 1, \"real_time\": 0, \"cpu_time\": 0, \"time_unit\": \"ms\", \"guiPercent\": "
                << median (f.closedGui) << "}";
            separator = ",\n";
            for (size_t w = 0; w < windows.size(); ++w)
            {
                const double withEditor = median (f.editorGui[w]), plain = median (f.plainGui[w]);
                out << separator << "    {\"name\": \"" << windows[w].name (mode) << "\", \"run_type\": \"iteration\", "
                    << "\"iterations\": 1, \"real_time\": 0, \"cpu_time\": 0, \"time_unit\": \"ms\", \"editorPercent\": "
                    << withEditor << ", \"plainPercent\": " << plain
                    << ", \"ratio\": " << (plain > 0.0 ? withEditor / plain : 0.0)
                    << ", \"ratioMin\": " << extremeRatio (f, w, false) << ", \"ratioMax\": " << extremeRatio (f, w, true)
                    << ", \"xEditorPercent\": " << median (f.editorX[w]) << ", \"xPlainPercent\": " << median (f.plainX[w])
                    << "}";
            }
        }
        out << "\n  ]\n}\n";
        return out.str();
    }

    void print() const
    {
        std::printf ("\n%-38s %12s %12s %8s %15s %18s\n", "window", "editor GUI %", "plain GUI %", "ratio", "range",
                     "X editor / plain");
        for (const auto mode : measured)
        {
            const auto& f = figures[static_cast<size_t> (mode)];
            const char* where = independentHost ? "independent host" : mode == Mode::embedded ? "embedded" : "top-level";
            char label[64];
            std::snprintf (label, sizeof (label), "%s, editor closed", where);
            std::printf ("%-38s %12.1f %12s %8s %15s %18s\n", label, median (f.closedGui), "-", "-", "-", "-");
            for (size_t w = 0; w < windows.size(); ++w)
            {
                const double withEditor = median (f.editorGui[w]), plain = median (f.plainGui[w]);
                std::snprintf (label, sizeof (label), "%s, %dx%d at scale %g", where, windows[w].width, windows[w].height,
                               static_cast<double> (windows[w].scale));
                std::printf ("%-38s %12.1f %12.1f %7.2fx %6.2f - %-6.2f %8.1f / %-8.1f\n", label, withEditor, plain,
                             plain > 0.0 ? withEditor / plain : 0.0, extremeRatio (f, w, false), extremeRatio (f, w, true),
                             median (f.editorX[w]), median (f.plainX[w]));
            }
        }
        std::fflush (stdout);
    }

    // Called once the message loop has stopped, never from one of its callbacks. The
    // framework's VST3 hosting forwards a module's descriptors to its editors through a run
    // loop that the last hosted instance owns, and one pass of the message loop runs
    // every descriptor callback that was ready when it polled, even one that an earlier
    // callback of the same pass unregistered (by closing the editor). Deleting the last
    // instance in the pass that closed its editor would leave such a callback to run on
    // the deleted run loop: the host crashed now and then at the end of a run, when a
    // repaint of the plain plug-in was pending beside the last timer tick.
    void releasePlugins()
    {
        hosted.reset();
        plainHosted.reset();
    }

private:
    struct Phase
    {
        Mode mode;
        int window; // -1: the editor closed
        bool editor;
        int repeat;
    };

    struct ModeFigures
    {
        explicit ModeFigures (size_t numWindows)
            : editorGui (numWindows), plainGui (numWindows), editorX (numWindows), plainX (numWindows)
        {
        }

        std::vector<double> closedGui;
        std::vector<std::vector<double>> editorGui, plainGui, editorX, plainX;
    };

    // The lowest or highest of the repeats' ratios, each repeat's editor against the plain
    // window measured right after it.
    static double extremeRatio (const ModeFigures& f, size_t w, bool highest)
    {
        double result = 0.0;
        const auto n = std::min (f.editorGui[w].size(), f.plainGui[w].size());
        for (size_t r = 0; r < n; ++r)
            if (f.plainGui[w][r] > 0.0)
            {
                const double ratio = f.editorGui[w][r] / f.plainGui[w][r];
                if (r == 0 || (highest ? ratio > result : ratio < result))
                    result = ratio;
            }
        return result;
    }

    void timerCallback() override
    {
        const double now = wallSeconds();

        if (current < 0)
        {
            if (phases.empty())
                finish();
            else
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
        auto& f = figures[static_cast<size_t> (phase.mode)];
        if (phase.window < 0)
            f.closedGui.push_back (gui);
        else if (phase.editor)
        {
            f.editorGui[static_cast<size_t> (phase.window)].push_back (gui);
            f.editorX[static_cast<size_t> (phase.window)].push_back (x);
        }
        else
        {
            f.plainGui[static_cast<size_t> (phase.window)].push_back (gui);
            f.plainX[static_cast<size_t> (phase.window)].push_back (x);
        }
    }

    static juce::File plainBundle() { return HostedPlugin::bundleOf (juce::File (VESPERLY_PLAIN_VST3_SO)); }

    static std::unique_ptr<juce::AudioPluginInstance> loadPrepared (const juce::File& bundle)
    {
        auto instance = HostedPlugin::load (sampleRate, blockSize, bundle);
        if (instance != nullptr)
            instance->prepareToPlay (sampleRate, blockSize);
        return instance;
    }

    void closeWindows()
    {
        host.reset();
        shown.reset();
        program.closeEditor();
        hostedEditor.reset();
        frame.reset();
    }

    void begin (int index, double now)
    {
        closeWindows();

        current = index;
        measuring = false;
        phaseStart = now;

        const auto& phase = phases[static_cast<size_t> (index)];

        // The module is loaded only for the embedded rows (they come last), so its threads
        // and the host's timers for it weigh on those rows alone.
        if (phase.mode == Mode::embedded && hosted == nullptr)
        {
            hosted = loadPrepared (HostedPlugin::bundle());
            if (plainPlugin)
                plainHosted = loadPrepared (plainBundle());
            if (hosted == nullptr || (plainPlugin && plainHosted == nullptr))
            {
                std::fprintf (stderr, "the VST3 module or the plain bench plug-in did not load\n");
                finish();
                return;
            }
        }

        // The hosted instance whose editor this phase shows, if any: it is also the one fed.
        juce::AudioPluginInstance* shownInstance = nullptr;
        if (phase.window >= 0 && phase.mode == Mode::embedded && (phase.editor || plainPlugin))
            shownInstance = phase.editor ? hosted.get() : plainHosted.get();
        juce::AudioProcessor& fed = shownInstance != nullptr ? *shownInstance
                                  : phase.mode == Mode::embedded ? *hosted
                                                                 : *program.processor();

        // The size a host restores travels in the module's state, set while no audio runs.
        feeder.reset();
        if (shownInstance != nullptr)
        {
            const auto& w = windows[static_cast<size_t> (phase.window)];
            const auto state = phase.editor ? HostedPlugin::hostStateWithEditorSize (*shownInstance, w.width, w.height)
                                            : HostedPlugin::plainBenchStateWithSize (*shownInstance, w.width, w.height);
            if (state.isEmpty())
                std::fprintf (stderr, "the hosted state had no room for the editor's size\n");
            shownInstance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }
        feeder = std::make_unique<AudioFeeder> (fed);

        if (phase.window < 0)
            return;

        const auto& w = windows[static_cast<size_t> (phase.window)];
        juce::Component* window = nullptr;
        if (shownInstance != nullptr)
        {
            // The framework's VST3 plug-in window: an XEmbed socket the view attaches to.
            hostedEditor.reset (shownInstance->createEditor());
            if (w.scale != 1.0f)
                hostedEditor->setScaleFactor (w.scale);
            window = hostedEditor.get();
        }
        else if (phase.editor)
            window = program.openEditor (w.width, w.height, w.scale);
        else
        {
            shown = std::make_unique<PlainWindow>();
            shown->setSize (w.width, w.height);
            if (w.scale != 1.0f)
                shown->setTransform (juce::AffineTransform::scale (w.scale));
            window = shown.get();

            if (phase.mode == Mode::embedded)
            {
                const auto bounds = shown->getBoundsInParent();
                host = std::make_unique<EmbeddingWindow> (*shown, bounds.getWidth(), bounds.getHeight());
                window = host.get();
            }
        }

        if (independentHost)
        {
            frame = std::make_unique<HostWindow> (*window);
            frame->setTopLeftPosition (0, 0);
            frame->addToDesktop();
            frame->setVisible (true);
        }
        else
        {
            window->setTopLeftPosition (0, 0);
            window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            window->setVisible (true);
        }
        if (host != nullptr)
            host->attach();
    }

    void finish()
    {
        stopTimer();
        closeWindows();
        feeder.reset();
        // The instances themselves are deleted once the loop has stopped (releasePlugins).
        for (auto* instance : { &hosted, &plainHosted })
            if (*instance != nullptr)
                (*instance)->releaseResources();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    std::vector<WindowSize> windows;
    double seconds, settleSeconds;
    int repeats;
    int xPid;
    bool plainPlugin;

    OwnProgram program;
    std::unique_ptr<juce::AudioPluginInstance> hosted, plainHosted;
    std::unique_ptr<AudioFeeder> feeder;
    std::unique_ptr<juce::AudioProcessorEditor> hostedEditor;
    std::unique_ptr<PlainWindow> shown;
    std::unique_ptr<EmbeddingWindow> host;
    std::unique_ptr<HostWindow> frame;

    std::vector<Phase> phases;
    std::vector<Mode> measured;
    int current = -1;
    bool measuring = false;
    double phaseStart = 0.0, measureStart = 0.0, cpuStart = 0.0, xStart = 0.0;

    ModeFigures figures[std::size (modes)] { ModeFigures (windows.size()), ModeFigures (windows.size()) };
};
} // namespace

int main (int argc, char** argv)
{
    constexpr int fewestRepeats = 5;
    double seconds = 4.0, settle = 1.0;
    int repeats = fewestRepeats;
    std::string outPath, only, mode, baseline = "plugin";
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string flag = argv[i];
        if (flag == "--seconds")
            seconds = std::stod (argv[i + 1]);
        else if (flag == "--settle")
            settle = std::stod (argv[i + 1]);
        else if (flag == "--repeats")
            repeats = std::max (fewestRepeats, std::stoi (argv[i + 1]));
        else if (flag == "--out")
            outPath = argv[i + 1];
        else if (flag == "--only")
            only = argv[i + 1];
        else if (flag == "--mode")
            mode = argv[i + 1];
        else if (flag == "--baseline")
            baseline = argv[i + 1];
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

    std::vector<Mode> measured;
    if (mode != "embedded" && OwnProgram::available)
        measured.push_back (Mode::topLevel);
    if (mode != "top")
        measured.push_back (Mode::embedded);

    Runner runner (windows, measured, seconds, settle, repeats, xPid != nullptr ? std::atoi (xPid) : 0,
                   baseline == "plugin");
    juce::MessageManager::getInstance()->runDispatchLoop();
    runner.releasePlugins();

    runner.print();
    if (! outPath.empty())
        std::ofstream (outPath) << runner.json();
    return 0;
}
