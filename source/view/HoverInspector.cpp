#include "AuraView.h"

#include "Palette.h"
#include "ReadoutText.h"
#include "Typography.h"
#include "VesperlyProcessor.h"

#include <algorithm>
#include <cmath>

void AuraView::drawHoverInspector (juce::Graphics& g, float width, float height) const
{
    if (! hovering)
        return;

    const float mx = mousePosition.x;
    if (mx < 0.0f || mx > width)
        return;

    const double frequency = xToFrequency (mx);

    const auto& engine = processor.getSpectralEngine();
    const auto& levels = engine.getBinMagnitudeDb();
    float levelDb = levelFloorDb;

    if (levels.size() >= 2 && engine.getFftSize() > 0)
    {
        const double binWidth = engine.getSampleRate() / engine.getFftSize();

        if (binWidth > 0.0)
        {
            const auto last = static_cast<long> (levels.size()) - 1;
            const long idx = std::clamp (std::lround (frequency / binWidth), 1L, last);
            levelDb = std::max (levels[static_cast<std::size_t> (idx)], levelFloorDb);
        }
    }

    g.setColour (Palette::gridStrong.brighter (0.3f));
    g.drawVerticalLine (juce::roundToInt (mx), 0.0f, height);

    const auto text = ReadoutText::hover (frequency, levelDb);
    g.setFont (uiFont (10.0f));

    float bx = mx + 6.0f;
    bx = bx < 2.0f ? 2.0f : std::min (std::max (width - 152.0f, 2.0f), bx);

    g.setColour (Palette::panel.withAlpha (0.92f));
    g.fillRect (juce::Rectangle<float> (bx, 4.0f, 150.0f, 15.0f));

    g.setColour (Palette::textBright);
    g.drawText (text, juce::Rectangle<int> (juce::roundToInt (bx + 4.0f), 4, 142, 15), juce::Justification::left, true);
}
