#pragma once

#include "PluginFormats.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Loads the built Vesperly.vst3 the way a DAW does: scan the bundle, then have a format
// manager create an instance from the description the scan produced.
namespace HostedPlugin
{
inline juce::File moduleFile() { return juce::File (VESPERLY_VST3_SO); }

// <bundle>/Contents/x86_64-linux/<name>.so
inline juce::File bundleOf (const juce::File& module)
{
    return module.getParentDirectory().getParentDirectory().getParentDirectory();
}

inline juce::File bundle() { return bundleOf (moduleFile()); }

inline juce::OwnedArray<juce::PluginDescription> scan (const juce::File& bundleToScan = bundle())
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundleToScan.getFullPathName());
    return found;
}

inline std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512,
                                                         const juce::File& bundleToLoad = bundle())
{
    const auto found = scan (bundleToLoad);

    if (found.size() != 1)
        return {};

    juce::AudioPluginFormatManager formats;
    PluginFormats::addVst3 (formats);
    juce::String error;
    return formats.createPluginInstance (*found.getFirst(), sampleRate, blockSize, error);
}

// The component state the wrapper hands the host, out of the hosted instance's
// state (the host keeps it base64-encoded in an XML element).
inline juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());

    return component;
}

// A host state with the component part replaced.
inline juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    juce::MemoryBlock result;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* element = xml->getChildByName ("IComponent"))
        {
            element->deleteAllTextElements();
            element->addTextElement (component.toBase64Encoding());
            juce::AudioProcessor::copyXmlToBinary (*xml, result);
        }

    return result;
}

// The processor's own state blob for a given editor size (the value-tree stream of
// a "VESPERLY" tree with "editorW" and "editorH").
inline juce::MemoryBlock processorBlob (int width, int height)
{
    const unsigned char bytes[] = {
        'V', 'E', 'S', 'P', 'E', 'R', 'L', 'Y', 0, 1, 2,
        'e', 'd', 'i', 't', 'o', 'r', 'W', 0, 1, 5, 1,
        (unsigned char) width, (unsigned char) (width >> 8), (unsigned char) (width >> 16), (unsigned char) (width >> 24),
        'e', 'd', 'i', 't', 'o', 'r', 'H', 0, 1, 5, 1,
        (unsigned char) height, (unsigned char) (height >> 8), (unsigned char) (height >> 16), (unsigned char) (height >> 24),
        0
    };
    static_assert (sizeof (bytes) == 42);
    return { bytes, sizeof (bytes) };
}

// The plain bench plug-in's state blob (bench/plain-plugin): width and height as
// little-endian 32-bit integers.
inline juce::MemoryBlock plainBenchBlob (int width, int height)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt (width);
    out.writeInt (height);
    out.flush();
    return blob;
}

// A host state whose component part starts with the given processor blob, with the
// wrapper's own trailer kept as the wrapper wrote it.
inline juce::MemoryBlock hostStateWithBlob (juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);

    auto component = componentState (hostState);

    if (component.getSize() < blob.getSize())
        return {};

    component.copyFrom (blob.getData(), 0, blob.getSize());
    return withComponentState (hostState, component);
}

// A host state whose component part carries the given editor size.
inline juce::MemoryBlock hostStateWithEditorSize (juce::AudioPluginInstance& instance, int width, int height)
{
    return hostStateWithBlob (instance, processorBlob (width, height));
}

// The same for the plain bench plug-in.
inline juce::MemoryBlock plainBenchStateWithSize (juce::AudioPluginInstance& instance, int width, int height)
{
    return hostStateWithBlob (instance, plainBenchBlob (width, height));
}
} // namespace HostedPlugin
