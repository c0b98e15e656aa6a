/*
 * Checks how the editor's window size travels through the processor's state blob, from writing it
 * to loading good, odd and damaged data. The helpers build a ValueTree, serialise it and load it
 * into a fresh processor whose size was set beforehand. The resulting size tells the outcomes
 * apart: the starting size means the blob was ignored, 980 x 560 are the defaults, and other
 * values were read and clamped. The last test follows the loaded size into a real editor and back.
 */
#include "PluginState.h"
#include "VesperlyProcessor.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
std::vector<juce::uint8> blobOf (const juce::ValueTree& tree)
{
    // The stream owns the bytes, so they are copied into the vector before it goes out of scope.
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto* d = static_cast<const juce::uint8*> (out.getData());
    return { d, d + out.getDataSize() };
}

std::vector<juce::uint8> sizeBlob (juce::var w, juce::var h, const char* type = "VESPERLY")
{
    // A void argument leaves its property out altogether, which is how a test gets a blob with
    // only one of the two sizes.
    juce::ValueTree t (type);
    if (! w.isVoid())
        t.setProperty ("editorW", w, nullptr);
    if (! h.isVoid())
        t.setProperty ("editorH", h, nullptr);
    return blobOf (t);
}

juce::Point<int> sizeAfterLoading (const std::vector<juce::uint8>& blob, int startW = 1111, int startH = 777)
{
    // The starting size of 1111 x 777 differs from the defaults, so a blob that is ignored cannot
    // be mistaken for one that loaded without its properties.
    VesperlyProcessor p;
    p.setEditorSize (startW, startH);
    p.setStateInformation (blob.data(), static_cast<int> (blob.size()));
    return { p.getEditorWidth(), p.getEditorHeight() };
}
} // namespace

TEST (PluginState, DefaultBlobIsTheDocumentedFortyTwoBytes)
{
    VesperlyProcessor p;
    juce::MemoryBlock block;
    // The block starts out larger than the 42 bytes and filled with other data, so appending to it
    // or failing to shrink it would be caught by the size check.
    block.append ("previous contents that must go", 30);
    block.setSize (100);
    p.getStateInformation (block);

    const juce::uint8 expected[] = {
        'V', 'E', 'S', 'P', 'E', 'R', 'L', 'Y', 0, 1, 2,
        'e', 'd', 'i', 't', 'o', 'r', 'W', 0, 1, 5, 1, 0xD4, 0x03, 0x00, 0x00,
        'e', 'd', 'i', 't', 'o', 'r', 'H', 0, 1, 5, 1, 0x30, 0x02, 0x00, 0x00,
        0
    };
    ASSERT_EQ (block.getSize(), sizeof (expected));
    EXPECT_EQ (std::memcmp (block.getData(), expected, sizeof (expected)), 0);

    // Starting from another size shows that 980 x 560 comes from loading the blob and is not
    // merely what a new processor holds.
    VesperlyProcessor q;
    q.setEditorSize (1200, 700);
    q.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (q.getEditorWidth(), 980);
    EXPECT_EQ (q.getEditorHeight(), 560);
}

TEST (PluginState, RoundTripsAResizedWindow)
{
    VesperlyProcessor p;
    p.setEditorSize (1234, 876);
    juce::MemoryBlock block;
    p.getStateInformation (block);
    // The blob is as long as the default one, because the sizes are stored as integers of fixed
    // width.
    EXPECT_EQ (block.getSize(), 42u);

    VesperlyProcessor q;
    q.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (q.getEditorWidth(), 1234);
    EXPECT_EQ (q.getEditorHeight(), 876);
}

TEST (PluginState, LoadsClampsAndDefaults)
{
    struct Case { std::vector<juce::uint8> blob; int w, h; const char* name; };
    juce::ValueTree extra ("VESPERLY");
    extra.setProperty ("editorW", 1500, nullptr);
    extra.setProperty ("editorH", 900, nullptr);
    extra.setProperty ("somethingNewer", "hello", nullptr);
    extra.appendChild (juce::ValueTree ("CHILD"), nullptr);

    // Width is held to 680..4096 and height to 420..4096, so 4097 x 419 loads as 4096 x 420. A
    // missing width falls back to 980 instead of keeping the 1111 set before. Text is parsed as a
    // number, and 800.7 is cut to 800, not rounded. A tree of another type changes neither value.
    const Case cases[] = {
        { sizeBlob (100, 5000), 680, 4096, "clamped" },
        { sizeBlob (4097, 419), 4096, 420, "clamped at the other ends" },
        { sizeBlob ({}, 700), 980, 700, "only editorH" },
        { sizeBlob (3000, 2000), 3000, 2000, "above the resize limits" },
        { sizeBlob ("1300", 800.7), 1300, 800, "other value kinds convert" },
        // The framework converts a 64-bit value by truncation: 2^40 reads as 0.
        { sizeBlob (juce::int64 (1) << 40, -5), 680, 420, "64-bit and negative" },
        { blobOf (extra), 1500, 900, "extra properties and children" },
        { sizeBlob (1500, 900, "vesperly"), 1111, 777, "type is case-sensitive" },
        { sizeBlob (1500, 900, "OTHERPLUGIN"), 1111, 777, "foreign type" },
    };

    for (const auto& c : cases)
    {
        const auto size = sizeAfterLoading (c.blob);
        EXPECT_EQ (size.x, c.w) << c.name;
        EXPECT_EQ (size.y, c.h) << c.name;
    }
}

TEST (PluginState, EmptyNullAndTruncatedDataAreIgnored)
{
    VesperlyProcessor p;
    p.setEditorSize (1111, 777);
    p.setStateInformation (nullptr, 42);
    // A real address with a size of zero or less isolates the size check from the null check
    // above.
    const juce::uint8 byte = 0;
    p.setStateInformation (&byte, 0);
    p.setStateInformation (&byte, -5);
    EXPECT_EQ (p.getEditorWidth(), 1111);
    EXPECT_EQ (p.getEditorHeight(), 777);

    // Every proper prefix of a valid blob is damaged data.
    const auto blob = sizeBlob (1500, 900);
    // Zero bytes were covered above, and the full length is left out because it would load. Losing
    // just the final byte must already be enough to reject the blob.
    for (size_t n = 1; n < blob.size(); ++n)
    {
        const std::vector<juce::uint8> prefix (blob.begin(), blob.begin() + static_cast<long> (n));
        const auto size = sizeAfterLoading (prefix);
        EXPECT_EQ (size, juce::Point<int> (1111, 777)) << n << " bytes";
    }
}

TEST (PluginState, CountsThatDoNotFitTheDataAreRejectedBeforeParsing)
{
    // Streams like these make the framework's parser loop for billions of
    // iterations or reserve gigabytes; they must be turned away up front.
    const std::vector<juce::uint8> hugeChildCount = { 'V', 'E', 'S', 'P', 'E', 'R', 'L', 'Y', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f };
    const std::vector<juce::uint8> hugeArray = { 'V', 'E', 'S', 'P', 'E', 'R', 'L', 'Y', 0, 1, 1, 'a', 0, 1, 6, 7, 4, 0xff, 0xff, 0xff, 0x7f, 0 };
    const std::vector<juce::uint8> hugePropertyCount = { 'V', 'E', 'S', 'P', 'E', 'R', 'L', 'Y', 0, 4, 0xff, 0xff, 0xff, 0x7f };
    const std::vector<juce::uint8> lengthPastTheEnd = { 'V', 'E', 'S', 'P', 'E', 'R', 'L', 'Y', 0, 1, 1, 'a', 0, 2, 0x10, 0x27, 5, 'x', 0 };

    for (const auto* blob : { &hugeChildCount, &hugeArray, &hugePropertyCount, &lengthPastTheEnd })
    {
        // The check is asked directly first, then through the processor, where a rejected blob
        // must leave the starting size alone.
        EXPECT_FALSE (PluginState::isWellFormedValueTreeStream (blob->data(), blob->size()));
        EXPECT_EQ (sizeAfterLoading (*blob), juce::Point<int> (1111, 777));
    }

    // A valid blob must pass, or a check that refused everything would satisfy the loop above.
    const auto good = sizeBlob (1500, 900);
    EXPECT_TRUE (PluginState::isWellFormedValueTreeStream (good.data(), good.size()));
}

TEST (PluginState, SurvivesRandomAndMutatedBlobs)
{
    // A hang here shows up as the test's timeout; a crash as a crash.
    std::mt19937 rng (20261220);
    // The generator has a fixed seed and its sequence is set by the standard, so a failing round
    // fails again on the next run.
    const auto valid = sizeBlob (1500, 900);
    int accepted = 0;

    for (int round = 0; round < 20000; ++round)
    {
        std::vector<juce::uint8> blob;
        if (round % 2 == 0)
        {
            blob.resize (rng() % 300);
            for (auto& b : blob)
                b = static_cast<juce::uint8> (rng());
            // Half of the random blobs get the right type name, so they reach past the type
            // comparison. Nine bytes are copied because the literal's terminating zero belongs to
            // the name.
            if (round % 4 == 0 && blob.size() >= 9)
                std::memcpy (blob.data(), "VESPERLY", 9);
        }
        else
        {
            blob = valid;
            // One to four single-bit flips keep the blob close to valid. The same bit can be drawn
            // twice, which restores it.
            for (int flips = 1 + int (rng() % 4); --flips >= 0;)
                blob[rng() % blob.size()] ^= static_cast<juce::uint8> (1u << (rng() % 8));
            // About a third of the mutated blobs are also cut short or grown by up to seven bytes
            // of 0xff.
            if (rng() % 3 == 0)
                blob.resize (rng() % (blob.size() + 8), 0xff);
        }

        VesperlyProcessor p;
        p.setStateInformation (blob.data(), static_cast<int> (blob.size()));
        const int w = p.getEditorWidth(), h = p.getEditorHeight();
        // Whatever the bytes were, the size must be the default or lie within the clamped range.
        EXPECT_TRUE (w == 980 || (w >= 680 && w <= 4096));
        EXPECT_TRUE (h == 560 || (h >= 420 && h <= 4096));
        // Only a size that differs from the default proves that a blob was read, so blobs that
        // load as 980 x 560 are not counted.
        accepted += (w != 980 || h != 560) ? 1 : 0;
    }
    EXPECT_GT (accepted, 0); // mutations of the value bytes still load
}

TEST (PluginState, TheNextEditorOpensAtTheLoadedSize)
{
    VesperlyProcessor p;
    const auto blob = sizeBlob (3000, 2000);
    p.setStateInformation (blob.data(), static_cast<int> (blob.size()));

    // createEditor hands over ownership, so the test destroys each editor itself.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    EXPECT_EQ (editor->getWidth(), 3000);
    EXPECT_EQ (editor->getHeight(), 2000);

    // Loading while an editor is open leaves the window alone.
    const auto other = sizeBlob (800, 600);
    p.setStateInformation (other.data(), static_cast<int> (other.size()));
    EXPECT_EQ (editor->getWidth(), 3000);
    // The old editor is destroyed first, as a single reset with the new one would create it while
    // the old one still existed. Closing it must not write its 3000 x 2000 over the size loaded
    // meanwhile.
    editor.reset();

    editor.reset (p.createEditor());
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 600);

    // Resizing the editor writes the new size back to the processor, where the next saved state
    // finds it.
    editor->setSize (1200, 700);
    EXPECT_EQ (p.getEditorWidth(), 1200);
    EXPECT_EQ (p.getEditorHeight(), 700);
}
