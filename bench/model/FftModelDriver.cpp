// Runs one side of the FFT benchmark (BM_FftVsFftwTakingTurns) a given number of times,
// for bench/dsp/fft_cpu_model.py to count under callgrind: each call of modelOurs or
// modelFftw is what one timed call of the benchmark does (the 16 KB copy of the input,
// then the in-place 2048-point transform).
//
//   fft_model_driver plan WISDOM [sse2]        plan FFTW_MEASURE here, print the plan, save its wisdom
//   fft_model_driver fftw WISDOM CALLS [sse2]  FFTW's transform, replanned from that wisdom
//   fft_model_driver ours CALLS [sse2]         ours, at its best SIMD level or at most SSE2
//
// With sse2, FFTW is told the CPU has no AVX (its check is called through the dynamic
// linker, so the definition below takes its place): it plans with its SSE2 codelets, as
// on a CPU without AVX.
#include "Radix2Fft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace
{
bool fftwWithoutAvx = false;
}

extern "C" int fftwf_have_simd_avx (void)
{
    using Check = int (*) (void);
    static const Check real = reinterpret_cast<Check> (dlsym (RTLD_NEXT, "fftwf_have_simd_avx"));
    return fftwWithoutAvx || real == nullptr ? 0 : real();
}

namespace
{
constexpr int order = 11;
constexpr int size = 1 << order;

void fillFrame (float* data)
{
    for (int i = 0; i < size; ++i)
    {
        data[2 * i] = static_cast<float> (std::sin (0.05 * i) + 0.25 * std::cos (0.31 * i));
        data[2 * i + 1] = 0.0f;
    }
}

// Not inlined: callgrind collects from their entry to their return.
__attribute__ ((noinline)) void modelOurs (const Radix2Fft& fft, const float* input, float* work)
{
    std::copy (input, input + 2 * size, work);
    fft.forward (work);
}

__attribute__ ((noinline)) void modelFftw (fftwf_plan plan, const float* input, float* work)
{
    std::copy (input, input + 2 * size, work);
    fftwf_execute (plan);
}

int usage()
{
    std::fprintf (stderr, "usage: fft_model_driver plan WISDOM [sse2] | fftw WISDOM CALLS [sse2] | ours CALLS [sse2]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const char* const mode = argv[1];
    std::vector<float> input (2 * size);
    fillFrame (input.data());

    if (std::strcmp (mode, "ours") == 0)
    {
        Radix2Fft fft;
        if (argc > 3 && std::strcmp (argv[3], "sse2") == 0)
            fft.setSimdCeiling (SimdLevel::sse2);
        fft.prepare (order);
        std::vector<float> work (2 * size);
        const int calls = std::atoi (argv[2]);
        for (int i = 0; i < calls; ++i)
            modelOurs (fft, input.data(), work.data());
        std::printf ("%s %g\n", simd::nameOf (fft.getSimdLevel()), static_cast<double> (work[2]));
        return 0;
    }

    const bool plan = std::strcmp (mode, "plan") == 0;
    if (! plan && (std::strcmp (mode, "fftw") != 0 || argc < 4))
        return usage();
    fftwWithoutAvx = std::strcmp (argv[argc - 1], "sse2") == 0;
    auto* const work = fftwf_alloc_complex (size);
    unsigned flags = FFTW_MEASURE;
    if (! plan)
    {
        if (! fftwf_import_wisdom_from_filename (argv[2]))
            return std::fprintf (stderr, "cannot read wisdom %s\n", argv[2]), 1;
        flags |= FFTW_WISDOM_ONLY;
    }
    const fftwf_plan p = fftwf_plan_dft_1d (size, work, work, FFTW_FORWARD, flags);
    if (p == nullptr)
        return std::fprintf (stderr, "the wisdom does not give the plan\n"), 1;
    if (plan)
    {
        fftwf_fprint_plan (p, stdout);
        std::printf ("\n");
        if (! fftwf_export_wisdom_to_filename (argv[2]))
            return std::fprintf (stderr, "cannot write wisdom %s\n", argv[2]), 1;
    }
    else
    {
        const int calls = std::atoi (argv[3]);
        for (int i = 0; i < calls; ++i)
            modelFftw (p, input.data(), reinterpret_cast<float*> (work));
        std::printf ("fftw %g\n", static_cast<double> (work[1][0]));
    }
    fftwf_destroy_plan (p);
    fftwf_free (work);
    return 0;
}
