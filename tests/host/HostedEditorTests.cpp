#include "HostedPlugin.h"

#include <gtest/gtest.h>

// Needs an X display (ctest runs it on one of its own, tests/support/with_xvfb.sh).
namespace
{
void runMessageLoop (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }
} // namespace

namespace
{
struct EditorSize
{
    int width, height;
};

// Opens the hosted editor of the module in bundle at each size, set through the state
// stateWithSize makes, and checks that the window shows that size.
template <typename StateWithSize>
void expectEditorOpensAtSizes (const juce::File& bundle, StateWithSize stateWithSize, std::initializer_list<EditorSize> sizes)
{
    ASSERT_TRUE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr) << "no X display";

    for (const auto size : sizes)
    {
        SCOPED_TRACE (testing::Message() << bundle.getFileName() << " " << size.width << "x" << size.height);

        auto instance = HostedPlugin::load (48000.0, 512, bundle);
        ASSERT_NE (instance, nullptr);

        const auto state = stateWithSize (*instance, size.width, size.height);
        ASSERT_FALSE (state.isEmpty());
        instance->setStateInformation (state.getData(), (int) state.getSize());

        instance->prepareToPlay (48000.0, 512);

        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditor());
        ASSERT_NE (editor, nullptr);

        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        runMessageLoop (300);

        EXPECT_TRUE (editor->isOnDesktop());
        EXPECT_EQ (editor->getWidth(), size.width);
        EXPECT_EQ (editor->getHeight(), size.height);

        editor.reset();
        runMessageLoop (50);
        instance->releaseResources();
    }
}
} // namespace

// The window a host opens shows the size the project remembered, at the smallest,
// the default and the largest size the editor allows.
TEST (HostedEditor, OpensAtTheRememberedSizeAndCloses)
{
    expectEditorOpensAtSizes (HostedPlugin::bundle(), HostedPlugin::hostStateWithEditorSize,
                              { { 680, 420 }, { 980, 560 }, { 2400, 1400 } });
}

#ifdef VESPERLY_PLAIN_VST3_SO
// The window benchmarks' plain plug-in opens at the size its state gives, so its rows
// measure the size they name; a host tells it from Vesperly by its identifiers.
TEST (HostedEditor, PlainBenchPluginOpensAtTheSizeItsStateGives)
{
    const auto plain = HostedPlugin::bundleOf (juce::File (VESPERLY_PLAIN_VST3_SO));
    const auto found = HostedPlugin::scan (plain);
    ASSERT_EQ (found.size(), 1);
    const auto vesperly = HostedPlugin::scan();
    ASSERT_EQ (vesperly.size(), 1);
    EXPECT_NE (found.getFirst()->createIdentifierString(), vesperly.getFirst()->createIdentifierString());
    EXPECT_NE (found.getFirst()->uniqueId, vesperly.getFirst()->uniqueId);

    expectEditorOpensAtSizes (plain, HostedPlugin::plainBenchStateWithSize,
                              { { 680, 420 }, { 1200, 700 }, { 2400, 1400 } });
}
#endif
