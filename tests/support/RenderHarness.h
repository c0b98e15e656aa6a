#pragma once

// Shared helpers for tests that look at what the editor and the view actually draw:
// paint a component (with its children) into an image with the software renderer,
// probe pixels, and drive a real processor with real signals.

#include "VesperlyProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace RenderHarness
{
// Paints the component and its visible children at its current size. The component
// need not be on the desktop, so no display is needed.
inline juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()),
                       true, juce::SoftwareImageType());
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

// A mouse event at a position in the component's own coordinates, for calling its
// mouse callbacks directly.
inline juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                             now, position, now, 1, false);
}

inline juce::MouseEvent mouseEventAt (juce::Component& component, int x, int y)
{
    return mouseEventAt (component, juce::Point<float> (static_cast<float> (x), static_cast<float> (y)));
}

inline juce::Colour pixel (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }

// True when every channel of a and b differs by at most tolerance (0..255).
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

inline juce::String describe (juce::Colour c) { return c.toDisplayString (true); }

// Counts pixels of the rectangle (clipped to the image) for which the predicate holds.
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area,
                        const std::function<bool (juce::Colour)>& predicate)
{
    area = area.getIntersection (image.getBounds());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (predicate (image.getPixelAt (x, y)))
                ++count;
    return count;
}

// Sum of red + green + blue over an area: a cheap "how much was drawn here".
inline double brightness (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            sum += c.getRed() + c.getGreen() + c.getBlue();
        }
    return sum;
}

// A harmonic tone (fundamental plus decaying partials) over quiet noise, as a
// function of the sample index; amplitude is the fundamental's peak.
struct HarmonicTone
{
    double sampleRate = 48000.0;
    double fundamentalHz = 220.0;
    float amplitude = 0.25f;
    int partials = 6;
    float noiseAmplitude = 0.001f;
    juce::Random random { 1234 };

    float operator() (long long index)
    {
        double sum = 0.0;
        for (int k = 1; k <= partials; ++k)
            sum += std::sin (2.0 * juce::MathConstants<double>::pi * fundamentalHz * k * static_cast<double> (index) / sampleRate) / k;
        return static_cast<float> (sum) * amplitude + (random.nextFloat() * 2.0f - 1.0f) * noiseAmplitude;
    }
};

// A prepared processor fed in host-sized stereo blocks.
class FedProcessor
{
public:
    explicit FedProcessor (double rate = 48000.0, int block = 512) : sampleRate (rate), blockSize (block)
    {
        processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        buffer.setSize (2, blockSize);
    }

    // Feeds numSamples samples (rounded up to whole blocks) of signal(index) into both channels.
    template <typename Signal>
    void feed (Signal&& signal, int numSamples)
    {
        juce::MidiBuffer midi;
        for (int done = 0; done < numSamples; done += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = signal (position + i);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            position += blockSize;
            processor.processBlock (buffer, midi);
        }
    }

    void feedSilence (int numSamples)
    {
        feed ([] (long long) { return 0.0f; }, numSamples);
    }

    // Samples in one view tick (1/30 s of audio).
    int samplesPerTick() const { return static_cast<int> (std::lround (sampleRate / 30.0)); }

    VesperlyProcessor processor;
    double sampleRate;
    int blockSize;
    long long position = 0;
    juce::AudioBuffer<float> buffer;
};
} // namespace RenderHarness
