#include "PluginState.h"

#include <juce_data_structures/juce_data_structures.h>

namespace PluginState
{
namespace
{
const juce::Identifier stateType ("VESPERLY");
const juce::Identifier widthProperty ("editorW");
const juce::Identifier heightProperty ("editorH");

// Mirrors juce::ValueTree::readFromStream's layout, checking bounds instead of trusting them.
class StreamWalker
{
public:
    StreamWalker (const juce::uint8* d, size_t n) : data (d), size (n) {}

    bool tree (int depth)
    {
        // Deeper nesting than this never comes from a real state and would only cost stack.
        if (depth > 32)
            return false;

        if (! nonEmptyString())
            return false;

        int numProperties = 0;
        if (! compressedInt (numProperties) || numProperties < 0)
            return false;

        for (int i = 0; i < numProperties; ++i)
        {
            // The framework skips the value of a nameless property, which misaligns
            // everything after it: no blob of ours has one.
            if (! nonEmptyString() || ! value (0))
                return false;
        }

        int numChildren = 0;
        if (! compressedInt (numChildren) || numChildren < 0)
            return false;

        // Each child takes at least three bytes (empty type name's terminator and two zero counts).
        if (static_cast<size_t> (numChildren) > remaining() / 3)
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;

        return true;
    }

private:
    size_t remaining() const { return size - position; }

    bool skip (size_t n)
    {
        if (n > remaining())
            return false;
        position += n;
        return true;
    }

    bool nonEmptyString()
    {
        return position < size && data[position] != 0 && string();
    }

    // One value record: its length, then a marker and content that must fill exactly
    // that length (the framework reads by marker, not by length).
    bool value (int depth)
    {
        if (depth > 8)
            return false;

        int length = 0;
        if (! compressedInt (length) || length < 0 || static_cast<size_t> (length) > remaining())
            return false;

        if (length == 0)
            return true;

        const size_t end = position + static_cast<size_t> (length);
        const auto marker = data[position++];
        const size_t contentLength = static_cast<size_t> (length) - 1;

        switch (marker)
        {
            case 1: if (contentLength != 4) return false; break;                   // int
            case 2: case 3: case 9: if (contentLength != 0) return false; break;   // true, false, undefined
            case 4: case 6: if (contentLength != 8) return false; break;           // double, int64
            case 5: case 8: break;                                                  // string, binary
            case 7:                                                                 // array
            {
                int numItems = 0;
                if (! compressedInt (numItems) || numItems < 0 || position > end
                    || static_cast<size_t> (numItems) > end - position)
                    return false;

                for (int i = 0; i < numItems; ++i)
                    if (! value (depth + 1) || position > end)
                        return false;

                return position == end;
            }
            default: return false;
        }

        position = end;
        return true;
    }

    // A zero-terminated string; the terminator must be inside the data.
    bool string()
    {
        while (position < size)
            if (data[position++] == 0)
                return true;
        return false;
    }

    bool compressedInt (int& value)
    {
        if (remaining() < 1)
            return false;

        const auto countByte = data[position++];
        const auto numBytes = static_cast<size_t> (countByte & 0x7f);

        if (numBytes > 4 || numBytes > remaining())
            return false;

        juce::uint32 magnitude = 0;
        for (size_t i = 0; i < numBytes; ++i)
            magnitude |= static_cast<juce::uint32> (data[position++]) << (8 * i);

        if (magnitude > 0x7fffffffu)
            return false;

        value = (countByte & 0x80) != 0 ? -static_cast<int> (magnitude) : static_cast<int> (magnitude);
        return true;
    }

    const juce::uint8* data;
    size_t size;
    size_t position = 0;
};
} // namespace

bool isWellFormedValueTreeStream (const void* data, size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes == 0)
        return false;

    StreamWalker walker (static_cast<const juce::uint8*> (data), sizeInBytes);
    return walker.tree (0);
}

void write (juce::MemoryBlock& destination, EditorSize size)
{
    juce::ValueTree tree (stateType);
    tree.setProperty (widthProperty, size.width, nullptr);
    tree.setProperty (heightProperty, size.height, nullptr);

    destination.reset();
    juce::MemoryOutputStream stream (destination, false);
    tree.writeToStream (stream);
}

bool read (const void* data, int sizeInBytes, EditorSize& size)
{
    if (data == nullptr || sizeInBytes <= 0)
        return false;

    if (! isWellFormedValueTreeStream (data, static_cast<size_t> (sizeInBytes)))
        return false;

    const auto tree = juce::ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));

    if (! tree.isValid() || ! tree.hasType (stateType))
        return false;

    const int w = tree.getProperty (widthProperty, defaultWidth);
    const int h = tree.getProperty (heightProperty, defaultHeight);

    size.width = juce::jlimit (minWidth, maxSize, w);
    size.height = juce::jlimit (minHeight, maxSize, h);
    return true;
}
} // namespace PluginState
