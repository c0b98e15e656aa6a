#include "SpectralEngine.h"

#include <cstddef>

void SpectralEngine::prepare (double rate, int fftOrder, int hop, double fall, int)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    hopSize = hop > 0 ? hop : 512;
    fallDbPerSecond = fall;
    fftSize = 1 << (fftOrder < 0 ? 0 : fftOrder);
    numBins = fftSize / 2 + 1;
    binMagnitudeDb.assign (static_cast<std::size_t> (numBins), -100.0f);
    binAliveness.assign (static_cast<std::size_t> (numBins), 0.0f);
    writeCount.store (0);
}

void SpectralEngine::pushSamples (const float*, int count) noexcept
{
    writeCount.store (writeCount.load (std::memory_order_relaxed) + count, std::memory_order_release);
}

bool SpectralEngine::analyse()
{
    return false;
}
