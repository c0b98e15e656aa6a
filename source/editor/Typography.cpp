#include "Typography.h"

#include "Fonts.h"

#include <BinaryData.h>

#include <juce_events/juce_events.h>

namespace
{
// Holds the two typefaces from first use until the framework shuts down. A plain
// function-local static Typeface::Ptr would be released during static destruction,
// after the framework's leak detectors and font back-end have gone, and a Debug
// plug-in would then report leaks on unload. As a DeletedAtShutdown object the holder
// is released by the framework's own shutdown (module unload, app quit, or the end of
// a ScopedJuceInitialiser_GUI), in good time.
class EmbeddedTypefaces : private juce::DeletedAtShutdown
{
public:
    EmbeddedTypefaces()
        : display (juce::Typeface::createSystemTypefaceFor (BinaryData::SpaceGroteskVar_ttf,
                                                            static_cast<size_t> (BinaryData::SpaceGroteskVar_ttfSize))),
          ui (juce::Typeface::createSystemTypefaceFor (BinaryData::JetBrainsMonoMedium_ttf,
                                                       static_cast<size_t> (BinaryData::JetBrainsMonoMedium_ttfSize)))
    {
    }

    ~EmbeddedTypefaces() override { clearSingletonInstance(); }

    const juce::Typeface::Ptr display, ui;

    JUCE_DECLARE_SINGLETON (EmbeddedTypefaces, false)
};

JUCE_IMPLEMENT_SINGLETON (EmbeddedTypefaces)
} // namespace

juce::Typeface::Ptr getUiTypeface() { return EmbeddedTypefaces::getInstance()->ui; }
juce::Typeface::Ptr getDisplayTypeface() { return EmbeddedTypefaces::getInstance()->display; }

juce::Font uiFont (float heightInPixels) { return fontWithTypeface (getUiTypeface(), heightInPixels); }
juce::Font displayFont (float heightInPixels) { return fontWithTypeface (getDisplayTypeface(), heightInPixels); }
