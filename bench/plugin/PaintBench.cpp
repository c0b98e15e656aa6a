// One full paint of the editor with the software renderer, on a real signal, as a
// share of the view's 33 ms frame budget. The same run also times a plain fill of the
// same image as a baseline, so the ratio carries over between machines.

#include "VesperlyEditor.h"
#include "VesperlyProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>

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
        for (int i = 0; i < block; ++i)
        {
            const double t = static_cast<double> (position + i) / rate;
            double x = 0.0;
            for (int k = 1; k <= 8; ++k)
                x += std::sin (juce::MathConstants<double>::twoPi * 196.0 * k * t) * 0.25 / k;
            const float noise = (random.nextFloat() * 2.0f - 1.0f) * 0.003f;
            buffer.setSample (0, i, static_cast<float> (x) + noise);
            buffer.setSample (1, i, static_cast<float> (x) - noise);
        }
        processor.processBlock (buffer, midi);
        for (sinceTick += block; sinceTick >= rate / 30.0; sinceTick -= rate / 30.0)
            view.tick();
    }
}

template <typename Fn>
double secondsPerCall (Fn&& fn, int calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        fn();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / calls;
}

void BM_EditorPaint (benchmark::State& state)
{
    const int w = static_cast<int> (state.range (0)), h = static_cast<int> (state.range (1));

    VesperlyProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    processor.setEditorSize (w, h);
    VesperlyEditor editor (processor);
    feedRealSignal (processor, editor.getView());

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
        const auto start = std::chrono::steady_clock::now();
        paintOnce();
        paintSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        ++paints;
        benchmark::DoNotOptimize (image.getPixelAt (w / 2, h / 2));
    }

    const double fillSeconds = secondsPerCall (fillOnce, 200);
    const double meanPaint = paintSeconds / static_cast<double> (paints);

    state.counters["budgetPercent"] = meanPaint / frameBudgetSeconds * 100.0;
    state.counters["vsPlainFill"] = meanPaint / fillSeconds;
}
} // namespace

BENCHMARK (BM_EditorPaint)->Args ({ 980, 560 })->Args ({ 2400, 1400 })->Unit (benchmark::kMillisecond)->UseRealTime();
