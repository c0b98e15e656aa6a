#pragma once

#include <juce_core/juce_core.h>

// The plug-in state: a value tree of type "VESPERLY" holding the editor size,
// written in the framework's value-tree stream format (42 bytes).
namespace PluginState
{
// Editor window sizes in pixels, for the state, the editor and the snapshot tool. The
// state keeps any size from the minimum up to maxSize on either side; the editor
// resizes from the minimum up to maxWidth x maxHeight.
constexpr int defaultWidth = 980, defaultHeight = 560;
constexpr int minWidth = 680, minHeight = 420, maxSize = 4096;
constexpr int maxWidth = 2400, maxHeight = 1400;

struct EditorSize
{
    int width = defaultWidth;
    int height = defaultHeight;
};

void write (juce::MemoryBlock& destination, EditorSize size);

// Returns true and fills 'size' (clamped, defaults for missing properties) when the
// blob is a well-formed "VESPERLY" tree; leaves it alone otherwise.
bool read (const void* data, int sizeInBytes, EditorSize& size);

// Walks the value-tree stream without building it and says whether every count and
// length in it fits the bytes that remain. The framework's parser trusts those counts.
bool isWellFormedValueTreeStream (const void* data, size_t sizeInBytes);
} // namespace PluginState
