#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace PluginFormats
{
// A format manager that knows the VST3 format. JUCE 8 takes the format as a unique_ptr
// (its raw-pointer overload is deprecated), JUCE 7 only as a raw pointer.
inline void addVst3 (juce::AudioPluginFormatManager& formats)
{
#if JUCE_MAJOR_VERSION >= 8
    formats.addFormat (std::make_unique<juce::VST3PluginFormat>());
#else
    formats.addFormat (new juce::VST3PluginFormat());
#endif
}
} // namespace PluginFormats
