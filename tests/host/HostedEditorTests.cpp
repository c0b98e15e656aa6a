#include "HostedPlugin.h"

#include <gtest/gtest.h>

// Needs an X display (ctest runs it on one of its own, tests/support/with_xvfb.sh).
namespace
{
void runMessageLoop (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }
} // namespace

// The window a host opens shows the size the project remembered, at the smallest,
// the default and the largest size the editor allows.
TEST (HostedEditor, OpensAtTheRememberedSizeAndCloses)
{
    ASSERT_TRUE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr) << "no X display";

    const struct
    {
        int width, height;
    } sizes[] = { { 680, 420 }, { 980, 560 }, { 2400, 1400 } };

    for (const auto size : sizes)
    {
        SCOPED_TRACE (testing::Message() << size.width << "x" << size.height);

        auto instance = HostedPlugin::load();
        ASSERT_NE (instance, nullptr);

        const auto state = HostedPlugin::hostStateWithEditorSize (*instance, size.width, size.height);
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
