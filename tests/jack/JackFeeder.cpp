// A JACK client for the standalone app's tests: feeds a stereo tone into the app's
// input ports, records what comes back from its output ports, and checks that the
// output carries the input bit for bit (after the graph's delay) or is silent.
// Every wait, on the server included, has a time limit: the run fails with a message
// instead of hanging when the server stops calling us or stops answering.
//
// Usage: vesperly_jack_feeder <app client name> <seconds> <expect: same|silent>

#include <jack/jack.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int numChannels = 2;

struct Feeder
{
    jack_client_t* client = nullptr;
    jack_port_t* tone[numChannels] {};
    jack_port_t* capture[numChannels] {};
    std::vector<float> sent[numChannels], received[numChannels];
    std::atomic<size_t> frames { 0 };
    std::atomic<bool> shutDown { false };
    double phase = 0.0;
    double rate = 48000.0;

    // The tone: 440 Hz on the left, 660 Hz on the right, with a quiet pattern mixed in
    // so that every sample is distinct and the delay through the graph can be found.
    int process (jack_nframes_t n)
    {
        const auto start = frames.load (std::memory_order_relaxed);
        float* out[numChannels];
        const float* in[numChannels];
        for (int c = 0; c < numChannels; ++c)
        {
            out[c] = static_cast<float*> (jack_port_get_buffer (tone[c], n));
            in[c] = static_cast<const float*> (jack_port_get_buffer (capture[c], n));
        }
        for (jack_nframes_t i = 0; i < n; ++i)
        {
            const auto index = start + i;
            const double t = (double) index / rate;
            const float left = (float) (0.4 * std::sin (2.0 * M_PI * 440.0 * t) + 1.0e-4 * (double) (index % 997));
            const float right = (float) (0.3 * std::sin (2.0 * M_PI * 660.0 * t) - 1.0e-4 * (double) (index % 991));
            out[0][i] = left;
            out[1][i] = right;
            if (index < sent[0].size())
                for (int c = 0; c < numChannels; ++c)
                {
                    sent[c][index] = out[c][i];
                    received[c][index] = in[c][i];
                }
        }
        frames.store (start + n, std::memory_order_relaxed);
        return 0;
    }
};

bool sameBits (const float* a, const float* b, size_t n)
{
    return std::memcmp (a, b, n * sizeof (float)) == 0;
}

// The last resort for a call into libjack that never returns (a server that hangs):
// the whole run has a deadline, after which the feeder fails with a message.
const char* volatile stage = "starting";

extern "C" void onDeadline (int)
{
    char message[160];
    const int n = std::snprintf (message, sizeof message, "FAIL: the feeder did not finish in time (hung while %s)\n", stage);
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, (size_t) std::max (0, n));
    ::_exit (1);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s <app client> <seconds> <same|silent>\n", argv[0]);
        return 2;
    }
    const std::string app = argv[1];
    const double seconds = std::atof (argv[2]);
    const bool expectSame = std::string (argv[3]) == "same";

    // Connecting and the run itself get a generous margin for a loaded machine.
    std::signal (SIGALRM, onDeadline);
    alarm ((unsigned) (30.0 + 4.0 * seconds));
    stage = "connecting to the server";

    Feeder feeder;
    jack_status_t status {};
    feeder.client = jack_client_open ("vesperly_feeder", JackNoStartServer, &status);
    if (feeder.client == nullptr)
    {
        std::fprintf (stderr, "FAIL: no JACK server (status 0x%x)\n", (unsigned) status);
        return 1;
    }
    feeder.rate = jack_get_sample_rate (feeder.client);
    const auto total = (size_t) (seconds * feeder.rate);
    for (int c = 0; c < numChannels; ++c)
    {
        feeder.sent[c].assign (total, 0.0f);
        feeder.received[c].assign (total, 0.0f);
        const auto n = std::to_string (c + 1);
        feeder.tone[c] = jack_port_register (feeder.client, ("tone_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        feeder.capture[c] = jack_port_register (feeder.client, ("capture_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback (feeder.client, [] (jack_nframes_t n, void* self) { return static_cast<Feeder*> (self)->process (n); }, &feeder);
    jack_on_info_shutdown (feeder.client, [] (jack_status_t, const char*, void* self) { static_cast<Feeder*> (self)->shutDown = true; }, &feeder);
    if (jack_activate (feeder.client) != 0)
    {
        std::fprintf (stderr, "FAIL: could not activate the feeder\n");
        return 1;
    }

    // The app's ports take only our tone: the device's own capture ports are unplugged,
    // as JACK would otherwise mix them in.
    for (int c = 0; c < numChannels; ++c)
    {
        const auto n = std::to_string (c + 1);
        const auto appIn = app + ":in_" + n, appOut = app + ":out_" + n;
        if (auto* port = jack_port_by_name (feeder.client, appIn.c_str()))
            if (const char** sources = jack_port_get_all_connections (feeder.client, port))
            {
                for (auto** s = sources; *s != nullptr; ++s)
                    jack_disconnect (feeder.client, *s, appIn.c_str());
                jack_free (sources);
            }
        if (jack_connect (feeder.client, jack_port_name (feeder.tone[c]), appIn.c_str()) != 0
            || jack_connect (feeder.client, appOut.c_str(), jack_port_name (feeder.capture[c])) != 0)
        {
            std::fprintf (stderr, "FAIL: could not connect to %s:in_%s/out_%s\n", app.c_str(), n.c_str(), n.c_str());
            return 1;
        }
    }

    // The server must keep calling us at about its own pace: the frames must arrive
    // within twice the run's length plus ten seconds.
    stage = "waiting for frames";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double> (10.0 + 2.0 * seconds);
    while (feeder.frames.load() < total)
    {
        if (feeder.shutDown)
        {
            std::fprintf (stderr, "FAIL: the JACK server shut the feeder down after %zu of %zu frames\n", feeder.frames.load(), total);
            return 1;
        }
        if (std::chrono::steady_clock::now() > limit)
        {
            std::fprintf (stderr, "FAIL: only %zu of %zu frames arrived within %.0f s\n", feeder.frames.load(), total, 10.0 + 2.0 * seconds);
            return 1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    stage = "leaving the server";
    jack_deactivate (feeder.client);
    jack_client_close (feeder.client);
    alarm (0);

    // Judge the last half of the run, after the app has settled on its ports.
    const size_t window = total / 2, maxDelay = 8192;
    bool ok = true;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* got = feeder.received[c].data() + (total - window);
        if (! expectSame)
        {
            const std::vector<float> zeros (window, 0.0f);
            const bool silent = sameBits (got, zeros.data(), window);
            std::printf ("channel %d: %s\n", c + 1, silent ? "silent" : "NOT silent");
            ok = ok && silent;
            continue;
        }
        long delay = -1;
        for (size_t d = 0; d <= maxDelay && delay < 0; ++d)
            if (sameBits (got, feeder.sent[c].data() + (total - window - d), window))
                delay = (long) d;
        if (delay >= 0)
            std::printf ("channel %d: output = input bit for bit over %zu samples, %ld samples later\n", c + 1, window, delay);
        else
        {
            size_t nonZero = 0;
            float largest = 0.0f;
            for (size_t i = 0; i < window; ++i)
            {
                nonZero += got[i] != 0.0f;
                largest = std::fmax (largest, std::fabs (got[i]));
            }
            std::printf ("channel %d: output differs from the input at every delay up to %zu "
                         "(%zu of %zu samples not zero, largest magnitude %g)\n",
                         c + 1, maxDelay, nonZero, window, (double) largest);
        }
        ok = ok && delay >= 0;
    }
    return ok ? 0 : 1;
}
