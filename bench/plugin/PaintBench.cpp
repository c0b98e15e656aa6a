// One full paint of the editor with the software renderer, on a real signal, as a
// share of the view's 33 ms frame budget; and a tick with the repaint of the regions it
// names, as the window pays it. The same run also times a plain fill of the
// same image as a baseline, so the ratio carries over between machines. Both are
// measured in the thread's CPU time: the machines are shared, and waiting for a core
// is not painting.

#include "../support/DemoSignal.h"
#include "VesperlyEditor.h"
#include "VesperlyProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#if defined(__unix__) || defined(__APPLE__)
 #include <time.h>
#endif

namespace
{
constexpr double frameBudgetSeconds = 1.0 / 30.0;

// Two seconds of a harmonic tone over quiet noise through the processor, with the
// view ticked at the audio's pace so its arrays and readings are those of a live signal.
void feedRealSignal (VesperlyProcessor& processor, AuraView& view)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (7);
    double sinceTick = 0.0;
    for (long long position = 0; position < static_cast<long long> (2 * rate); position += block)
    {
        fillDemoBlock (buffer, position, rate, random);
        processor.processBlock (buffer, midi);
        for (sinceTick += block; sinceTick >= rate / 30.0; sinceTick -= rate / 30.0)
            view.tick();
    }
}

// A processor prepared at 48 kHz with its editor at w x h, fed two seconds of the tone.
struct FedEditor
{
    FedEditor (int w, int h)
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        processor.setEditorSize (w, h);
        editor = std::make_unique<VesperlyEditor> (processor);
        feedRealSignal (processor, editor->getView());
    }

    VesperlyProcessor processor;
    std::unique_ptr<VesperlyEditor> editor;
};

double threadSeconds()
{
#if defined(__unix__) || defined(__APPLE__)
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1.0e-9;
#else
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

template <typename Fn>
double secondsPerCall (Fn&& fn, int calls)
{
    const double start = threadSeconds();
    for (int i = 0; i < calls; ++i)
        fn();
    return (threadSeconds() - start) / calls;
}

void BM_EditorPaint (benchmark::State& state)
{
    const int w = static_cast<int> (state.range (0)), h = static_cast<int> (state.range (1));

    FedEditor fed (w, h);
    auto& editor = *fed.editor;

    // Pointer over the plot: the hover inspector is part of the frame.
    editor.getView().mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                                  { w * 0.4f, h * 0.4f }, {}, 1.0f, 0, 0, 0, 0, &editor.getView(),
                                                  &editor.getView(), juce::Time(), { w * 0.4f, h * 0.4f }, juce::Time(), 1, false));

    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    const auto paintOnce = [&]
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
    };
    const auto fillOnce = [&]
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
    };

    paintOnce();
    double paintSeconds = 0.0;
    long long paints = 0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        paintOnce();
        paintSeconds += threadSeconds() - start;
        ++paints;
        benchmark::DoNotOptimize (image.getPixelAt (w / 2, h / 2));
    }

    const double fillSeconds = secondsPerCall (fillOnce, 200);
    const double meanPaint = paintSeconds / static_cast<double> (paints);

    state.counters["budgetPercent"] = meanPaint / frameBudgetSeconds * 100.0;
    state.counters["vsPlainFill"] = meanPaint / fillSeconds;
}
} // namespace

BENCHMARK (BM_EditorPaint)->Args ({ 980, 560 })->Args ({ 2400, 1400 })->Unit (benchmark::kMillisecond);

namespace
{
// A tick as the window sees it: the view analyses, asks for the regions that changed,
// and only those are painted over the frame before (the editor's own paint of a region,
// as the window's peer calls it, at scale 2 clipped in the image's pixels and then
// scaled into). Against a plain fill of the whole image per tick.
void BM_EditorTick (benchmark::State& state)
{
    const int w = static_cast<int> (state.range (0)), h = static_cast<int> (state.range (1));
    const int scale = static_cast<int> (state.range (2));

    FedEditor fed (w, h);
    auto& processor = fed.processor;
    auto& editor = *fed.editor;
    auto& view = editor.getView();

    juce::Image image (juce::Image::ARGB, w * scale, h * scale, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (static_cast<float> (scale)));
        editor.paintEntireComponent (g, false);
    }

    // One tick's worth (1/30 s) of the same tone, fed between the timed ticks.
    constexpr int block = 400;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (8);
    long long position = 2 * 48000;
    const auto feed = [&]
    {
        for (int b = 0; b < 4; ++b, position += block)
        {
            fillDemoBlock (buffer, position, 48000.0, random);
            processor.processBlock (buffer, midi);
        }
    };

    double tickSeconds = 0.0;
    long long ticks = 0;
    const auto viewOrigin = view.getBoundsInParent().getPosition();
    for (auto _ : state)
    {
        feed();
        const double start = threadSeconds();
        view.tick();
        auto region = view.getLastRepaintRegion();
        region.offsetAll (viewOrigin.x, viewOrigin.y);
        region.scaleAll (scale);
        {
            juce::Graphics g (image);
            if (! region.isEmpty())
                g.reduceClipRegion (region);
            g.addTransform (juce::AffineTransform::scale (static_cast<float> (scale)));
            editor.paintEntireComponent (g, false);
        }
        tickSeconds += threadSeconds() - start;
        ++ticks;
        benchmark::DoNotOptimize (image.getPixelAt (w * scale / 2, h * scale / 2));
    }

    const double fillSeconds = secondsPerCall ([&] { juce::Graphics g (image); g.fillAll (juce::Colours::black); }, 200);
    state.counters["vsPlainFill"] = tickSeconds / static_cast<double> (ticks) / fillSeconds;
    state.counters["msPerTick"] = tickSeconds / static_cast<double> (ticks) * 1000.0;
}
} // namespace

BENCHMARK (BM_EditorTick)
    ->Args ({ 680, 420, 1 })
    ->Args ({ 980, 560, 1 })
    ->Args ({ 2400, 1400, 1 })
    ->Args ({ 980, 560, 2 })
    ->Iterations (300)
    ->Unit (benchmark::kMillisecond);

namespace
{
// Dragging the corner from the smallest to the largest window: each step resizes the
// editor and paints it whole, re-drawing what is cached per size. The slowest step
// must stay within one 33 ms frame.
void BM_ResizeDrag (benchmark::State& state)
{
    FedEditor fed (680, 420);
    auto& editor = *fed.editor;

    constexpr int steps = 60;
    double slowest = 0.0, total = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i <= steps; ++i)
        {
            const int w = 680 + (2400 - 680) * i / steps, h = 420 + (1400 - 420) * i / steps;
            juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
            const double start = threadSeconds();
            editor.setSize (w, h);
            {
                juce::Graphics g (image);
                editor.paintEntireComponent (g, false);
            }
            const double seconds = threadSeconds() - start;
            slowest = std::max (slowest, seconds);
            total += seconds;
            benchmark::DoNotOptimize (image.getPixelAt (w / 2, h / 2));
        }
        editor.setSize (680, 420);
    }

    state.counters["slowestFrameMs"] = slowest * 1000.0;
    state.counters["meanFrameMs"] = total * 1000.0 / (static_cast<double> (state.iterations()) * (steps + 1));
}
} // namespace

BENCHMARK (BM_ResizeDrag)->Iterations (3)->Unit (benchmark::kMillisecond);
