// vesperly-snapshot: runs the real processor and editor offscreen (no display needed)
// on a WAV file or a built-in demo, paints the whole window with the software renderer,
// writes it as a PNG and prints the readings as one line of JSON.

#include "AuraView.h"
#include "ReadoutText.h"
#include "VesperlyEditor.h"
#include "VesperlyProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace
{
// Parses the command line into an Options, then run drives one pass: a Source fills blocks, the
// processor handles them in place, and the editor's view is ticked by audio time instead of a
// timer. Only after the last block is the editor painted, the PNG written and the readings
// printed, so picture and JSON describe the same final state. Problems met on the way are thrown
// as Failure and end in main, which prints them to stderr and returns 1. The JSON goes to stdout
// alone, after the image has been written.
const std::string usage =
    "usage: vesperly-snapshot [INPUT.wav] [-o OUT.png] [--size WxH] [--block N] [--trace FILE]\n"
    "\n"
    "Feeds INPUT.wav (or, without one, a built-in demo: a harmonic tone over quiet noise)\n"
    "through the plug-in in host-sized blocks at the file's rate, ticks the view once per\n"
    "1/30 s of audio, paints the window into OUT.png and prints the readings as JSON.\n"
    "\n"
    "  -o OUT.png     image to write (default vesperly.png)\n"
    "  --size WxH     window size in pixels (default " + std::to_string (PluginState::defaultWidth) + "x"
    + std::to_string (PluginState::defaultHeight) + ")\n"
    "  --block N      samples per processing block (default 512)\n"
    "  --trace FILE   write, for every view tick, the audio time in seconds, the pitch\n"
    "                 shown (0 for \"--\") and the engine's pitch, one tick a line\n"
    "  -h, --help     show this help\n";

// The defaults stand for options that are not given. An empty input selects the demo and an empty
// trace means no trace is written.
struct Options
{
    juce::String input;
    juce::String output = "vesperly.png";
    int width = PluginState::defaultWidth, height = PluginState::defaultHeight;
    int blockSize = 512;
    juce::String trace;
    bool help = false;
};

// Thrown by the parser, the WAV source and run. It does not derive from std::exception, so main
// needs a separate handler for it.
struct Failure
{
    juce::String message;
};

// Accepts plain digits only, so signs, spaces and decimals are refused. The six-character limit
// keeps the number at 999999 or less, which fits an int before the range test. value may already
// be overwritten when the range test returns false, so a caller must not use it then.
bool parsePositive (const juce::String& text, int maxValue, int& value)
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 6)
        return false;
    value = text.getIntValue();
    return value > 0 && value <= maxValue;
}

Options parseArguments (const juce::StringArray& args)
{
    Options options;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Takes the following argument as the value and moves i past it, so the loop does not read
        // it again as an option. It takes the value whatever it looks like, even with a leading
        // dash.
        const auto next = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw Failure { arg + " needs a value" };
            return args[++i];
        };

        if (arg == "-h" || arg == "--help")
            options.help = true;
        else if (arg == "-o")
            options.output = next();
        else if (arg == "--size")
        {
            const auto value = next();
            const int most = PluginState::maxSize;
            // "800x600" splits at the first x, in either case, into 800 and 600. Without an x the
            // second part is empty and is refused, and "800x600x2" fails because "600x2" is not
            // all digits.
            if (! parsePositive (value.upToFirstOccurrenceOf ("x", false, true), most, options.width)
                || ! parsePositive (value.fromFirstOccurrenceOf ("x", false, true), most, options.height))
                throw Failure { "--size wants WxH with each side from 1 to " + juce::String (most) + ", got '" + value + "'" };
        }
        else if (arg == "--block")
        {
            const auto value = next();
            if (! parsePositive (value, 65536, options.blockSize))
                throw Failure { "--block wants a whole number of samples from 1 to 65536, got '" + value + "'" };
        }
        else if (arg == "--trace")
            options.trace = next();
        else if (arg.startsWith ("-") && arg.length() > 1)
            throw Failure { "unknown option '" + arg + "'" };
        else if (options.input.isEmpty())
            options.input = arg;
        else
            throw Failure { "only one input file, got '" + options.input + "' and '" + arg + "'" };
    }
    return options;
}

// Where the audio comes from: a WAV reader, or the demo.
class Source
{
public:
    virtual ~Source() = default;
    virtual double sampleRate() const = 0;
    virtual int numChannels() const = 0;
    virtual juce::int64 lengthInSamples() const = 0;
    // Fills numSamples samples of every channel of buffer, starting at sample start.
    virtual void read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples) = 0;
};

// The constructor throws unless the file opens as WAV with a usable rate, channels and length, so
// the other methods can use reader without checking it.
class WavSource : public Source
{
public:
    explicit WavSource (const juce::File& file)
    {
        if (! file.existsAsFile())
            throw Failure { "cannot open '" + file.getFullPathName() + "': no such file" };

        auto stream = file.createInputStream();
        if (stream == nullptr)
            throw Failure { "cannot open '" + file.getFullPathName() + "': not readable" };

        juce::WavAudioFormat wav;
        // The stream's ownership passes to the reader. The true argument has the stream deleted if
        // no reader can be made, so neither outcome leaks it.
        reader.reset (wav.createReaderFor (stream.release(), true));
        if (reader == nullptr)
            throw Failure { "'" + file.getFullPathName() + "' is not a WAV file" };
        // Written as a negated comparison so that a NaN rate is refused too; the second test
        // catches infinity.
        if (! (reader->sampleRate > 0.0) || ! std::isfinite (reader->sampleRate))
            throw Failure { "'" + file.getFullPathName() + "' has no valid sample rate" };
        if (reader->numChannels < 1)
            throw Failure { "'" + file.getFullPathName() + "' has no audio channels" };
        if (reader->lengthInSamples <= 0)
            throw Failure { "'" + file.getFullPathName() + "' contains no audio" };
    }

    double sampleRate() const override { return reader->sampleRate; }
    int numChannels() const override { return static_cast<int> (reader->numChannels); }
    juce::int64 lengthInSamples() const override { return reader->lengthInSamples; }

    void read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples) override
    {
        // The right channel is asked for only when the buffer has more than one channel.
        reader->read (&buffer, 0, numSamples, start, true, buffer.getNumChannels() > 1);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
};

// Four seconds of a 220 Hz tone with seven partials over quiet noise, faded in.
class DemoSource : public Source
{
public:
    double sampleRate() const override { return 48000.0; }
    int numChannels() const override { return 2; }
    juce::int64 lengthInSamples() const override { return 4 * 48000; }

    // The tone depends only on the sample position, but the noise comes from a running generator,
    // so the same output needs the same blocks read in order. Each channel draws its own noise,
    // while the tone is identical in all of them.
    void read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples) override
    {
        const double twoPi = juce::MathConstants<double>::twoPi;
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = static_cast<double> (start + i) / sampleRate();
            double tone = 0.0;
            // Partial k has the amplitude 0.28 / k, from 0.28 at 220 Hz down to 0.04 at 1540 Hz,
            // and its own starting phase.
            for (int k = 1; k <= 7; ++k)
                tone += std::sin (twoPi * 220.0 * k * t + 0.3 * k) * 0.28 / k;
            // Rises linearly over the first quarter second: at sample 6000, t is 0.125 and the
            // fade is 0.5. It scales the tone but not the noise.
            const double fade = std::min (1.0, t / 0.25);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, static_cast<float> (tone * fade) + (random.nextFloat() * 2.0f - 1.0f) * 0.002f);
        }
    }

private:
    // The fixed seed gives the same noise on every run.
    juce::Random random { 20261221 };
};

// One line of JSON, keys in the order given. Numbers carry the decimals they are
// shown with: the framework's writer prints doubles with all their digits.
class JsonLine
{
public:
    void null (const char* key) { add (key, "null"); }
    void boolean (const char* key, bool value) { add (key, value ? "true" : "false"); }
    void integer (const char* key, int value) { add (key, juce::String (value)); }
    // The JSON writer adds the quotes and escapes, which matters for paths with backslashes.
    void text (const char* key, const juce::String& value) { add (key, juce::JSON::toString (value)); }

    void number (const char* key, double value, int decimals)
    {
        // JSON has no form for NaN or infinity, so these become null and the key stays in the
        // line.
        if (! std::isfinite (value))
            return null (key);
        auto t = juce::String (value, decimals);
        // Zeros are trimmed only after a decimal point, so a whole "100" keeps its own. "1.50"
        // becomes "1.5", and "4.000" becomes "4." and then "4".
        if (t.containsChar ('.'))
            t = t.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        // A small negative value can round to zero and keep its sign: -0.01 with one decimal is
        // "-0.0", trimmed to "-0".
        if (t == "-0")
            t = "0";
        add (key, t);
    }

    // Levels at or below the floor read "--" in the panel, so they have no value here.
    void level (const char* key, float db)
    {
        if (! std::isfinite (db) || ! ReadoutText::hasLevel (db))
            return null (key);
        number (key, static_cast<double> (db), 2);
    }

    juce::String toString() const { return "{" + body + "}"; }

private:
    void add (const char* key, const juce::String& value)
    {
        if (body.isNotEmpty())
            body << ", ";
        // The key is written without escaping, so it must be a plain literal. The value must
        // already be valid JSON text.
        body << "\"" << key << "\": " << value;
    }

    juce::String body;
};

int run (const Options& options)
{
    std::unique_ptr<Source> source;
    if (options.input.isEmpty())
        source = std::make_unique<DemoSource>();
    else
        source = std::make_unique<WavSource> (juce::File::getCurrentWorkingDirectory().getChildFile (options.input));

    // Relative names resolve against the working directory; an absolute path is used as it is.
    const juce::File outputFile = juce::File::getCurrentWorkingDirectory().getChildFile (options.output);

    // Mono files run on a mono layout; anything wider feeds its first two channels.
    const int channels = source->numChannels() == 1 ? 1 : 2;
    const double rate = source->sampleRate();
    const int block = options.blockSize;

    VesperlyProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // The layout has to be settled before prepareToPlay, since the blocks passed later carry
    // exactly this number of channels.
    if (! processor.setBusesLayout (layout))
        throw Failure { "the plug-in refused a " + juce::String (channels) + "-channel layout" };
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
    // Given to the processor before the editor is created from it. The image further down takes
    // its size from the editor itself.
    processor.setEditorSize (options.width, options.height);

    auto editor = std::make_unique<VesperlyEditor> (processor);
    auto& view = editor->getView();

    // The source may have more channels than the layout: read them all, process the first ones.
    juce::AudioBuffer<float> readBuffer (std::max (channels, source->numChannels()), block);
    juce::MidiBuffer midi;
    // The length of one view tick in samples, kept as a double so that rates that do not divide
    // evenly cause no drift. At 48000 Hz and 30 ticks a second it is 1600.
    const double samplesPerTick = rate / AuraView::timerRateHz;
    double sinceTick = 0.0;

    std::unique_ptr<juce::FileOutputStream> trace;
    if (options.trace.isNotEmpty())
    {
        const auto traceFile = juce::File::getCurrentWorkingDirectory().getChildFile (options.trace);
        // A FileOutputStream on an existing file appends to it, so the old trace must go first.
        traceFile.deleteFile();
        trace = std::make_unique<juce::FileOutputStream> (traceFile);
        if (! trace->openedOk())
            throw Failure { "cannot write '" + traceFile.getFullPathName() + "'" };
    }

    const juce::int64 total = source->lengthInSamples();
    for (juce::int64 position = 0; position < total; position += block)
    {
        // The last block is shorter when the length is not a multiple of the block size.
        const int n = static_cast<int> (std::min<juce::int64> (block, total - position));
        readBuffer.clear();
        source->read (readBuffer, position, n);

        // Refers to readBuffer's memory without copying, so the processor overwrites it in place.
        // That is harmless because the next round clears and refills it.
        juce::AudioBuffer<float> hostBlock (readBuffer.getArrayOfWritePointers(), channels, n);
        processor.processBlock (hostBlock, midi);

        // Carries the remainder from block to block. With 512-sample blocks and 1600-sample ticks,
        // the fourth block brings the sum to 2048, which gives one tick and leaves 448. A block
        // longer than a tick runs several ticks in a row, and their trace lines share the time of
        // the block's end.
        for (sinceTick += n; sinceTick >= samplesPerTick; sinceTick -= samplesPerTick)
        {
            view.tick();
            if (trace != nullptr)
                *trace << juce::String (static_cast<double> (position + n) / rate, 4) << " " << juce::String (view.shownPitchHz(), 2) << " "
                       << juce::String (processor.getSpectralEngine().getPitchHz(), 2) << "\n";
        }
    }

    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    {
        // The inner scope ends the Graphics, and with it the drawing, before the image is encoded.
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    }

    // Removed first for the same reason as the trace: new data would otherwise follow the old PNG.
    outputFile.deleteFile();
    {
        // The scope closes the file, flushing it, before its path is reported in the JSON.
        juce::FileOutputStream out (outputFile);
        juce::PNGImageFormat png;
        if (! out.openedOk() || ! png.writeImageToStream (image, out))
            throw Failure { "cannot write '" + outputFile.getFullPathName() + "'" };
    }

    const auto& meters = processor.getMeterSnapshot();
    const double pitch = view.shownPitchHz();
    // A pitch of 0 is what the view gives when it shows "--"; pitchHz and note are then both null.
    const bool showsPitch = pitch > 0.0;

    JsonLine json;
    json.level ("peakDb", meters.peakDb.load());
    json.level ("heldPeakDb", view.getHeldPeakDb());
    json.level ("rmsDb", meters.rmsDb.load());
    json.level ("lufsMomentary", meters.lufsMomentary.load());
    json.level ("lufsShortTerm", meters.lufsShortTerm.load());
    const auto note = showsPitch ? ReadoutText::noteNameFor (pitch) : juce::String();
    if (showsPitch)
        json.number ("pitchHz", pitch, 1);
    else
        json.null ("pitchHz");
    // Tested apart from the pitch, so an empty name gives null even when a pitch is shown.
    if (note.isNotEmpty())
        json.text ("note", note);
    else
        json.null ("note");
    json.number ("alivePercent", static_cast<double> (view.getAlivePercent()), 1);
    json.integer ("numChannels", meters.numChannels.load());
    json.boolean ("clipLatched", meters.clipLatched.load());
    json.number ("sampleRate", rate, 1);
    json.number ("seconds", static_cast<double> (total) / rate, 3);
    json.text ("png", outputFile.getFullPathName());

    std::cout << json.toString().toStdString() << std::endl;

    // view refers into the editor, so every reading from it has to come before this. The editor
    // goes before the processor it was built on.
    editor.reset();
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        const auto options = parseArguments (args);
        // Reached only once the whole command line has parsed, so a bad option next to --help is
        // still an error. Help needs no JUCE start-up.
        if (options.help)
        {
            std::cout << usage;
            return 0;
        }

        // Must outlive every JUCE GUI object that run creates. Those are locals of run, so they
        // are gone before this is destroyed, also when run throws.
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        return run (options);
    }
    catch (const Failure& failure)
    {
        std::cerr << "vesperly-snapshot: " << failure.message.toStdString() << "\n";
        // Picks out command-line mistakes by their wording: "--size wants" matches on the dashes
        // and "unknown option '-x'" on the word. A plain "no such file" message is printed without
        // the usage text.
        if (failure.message.contains ("--") || failure.message.contains ("option"))
            std::cerr << usage;
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "vesperly-snapshot: " << e.what() << "\n";
        return 1;
    }
}
