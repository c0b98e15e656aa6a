#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

namespace
{
// The framework installs its X error handlers only inside its own applications; a
// console host has to do it itself, or the first stray error (a window destroyed
// while the plug-in's copy of the framework still talks to it) ends the process.
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

int main (int argc, char** argv)
{
    // Two copies of the framework (ours and the plug-in's) share one Xlib: it must
    // be thread-safe before anyone opens a display.
    XInitThreads();
    XSetErrorHandler (ignoreXError);

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
