#include "RendererState.h"

#include "ExactlyEqual.h"

// Both known versions keep the state in StackBasedLowLevelGraphicsContext's protected
// `stack` of SoftwareRendererSavedState, with public members image, transform
// (TranslationOrTransform), clip and transparencyLayerAlpha.
//
// JUCE 7.0.5: ClipRegions is a class template over the saved state, its regions nested
// in it; the gradient iterator projects onto the segment p2-p3 (Line::findNearestPointTo).
//
// JUCE 8.0.12: ClipRegions is a namespace of templates over the saved state, the
// constructors take a frame number and glyphs are drawn by the context rather than the
// state, none of which changes what is read here; the gradient iterator projects onto
// the infinite line through p2 and p3 (closestPointOnInfiniteLine). A list of
// rectangles clipped under a scale now becomes a path clip (JUCE 7 kept a list), which
// is not read: such a context gets the framework's paint. Its Linux windows still paint
// through this renderer into an XBitmapImage, clipped to a list before they are scaled.
//
// A new version gets a case here once its juce_RenderingHelpers.h has been read, and
// the composition tests that compare with the framework's own paint pass on it.
#if JUCE_MAJOR_VERSION == 7 || JUCE_MAJOR_VERSION == 8
 #define VESPERLY_KNOWN_RENDERER_LAYOUT 1
#else
 #define VESPERLY_KNOWN_RENDERER_LAYOUT 0
#endif

#if VESPERLY_KNOWN_RENDERER_LAYOUT
namespace
{
using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
using StackContext = juce::RenderingHelpers::StackBasedLowLevelGraphicsContext<SavedState>;
#if JUCE_MAJOR_VERSION == 7
using RectangleListRegion = juce::RenderingHelpers::ClipRegions<SavedState>::RectangleListRegion;
#else
using RectangleListRegion = juce::RenderingHelpers::ClipRegions::RectangleListRegion<SavedState>;
#endif

// A pointer to the protected member, formed where a derived class may name it.
struct StateAccess : juce::LowLevelGraphicsSoftwareRenderer
{
    static auto stackMember() noexcept { return &StateAccess::stack; }
};
} // namespace
#endif

bool RendererState::read (juce::LowLevelGraphicsContext& context, RendererState& state)
{
#if VESPERLY_KNOWN_RENDERER_LAYOUT
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context);
    if (renderer == nullptr)
        return false;

    const auto& saved = *(static_cast<StackContext&> (*renderer).*StateAccess::stackMember());
    const auto* region = dynamic_cast<const RectangleListRegion*> (saved.clip.get());

    state.image = saved.image;
    state.onlyTranslated = saved.transform.isOnlyTranslated;
    state.offset = saved.transform.offset;
    state.transform = saved.transform.getTransformWith ({});
    state.inTransparencyLayer = ! exactlyEqual (saved.transparencyLayerAlpha, 1.0f);
    state.clip = region != nullptr ? &region->clip : nullptr;
    return true;
#else
    juce::ignoreUnused (context, state);
    return false;
#endif
}

juce::Point<float> RendererState::gradientAxisEnd (juce::Point<float> p1, juce::Point<float> p2, juce::Point<float> p3) noexcept
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::RenderingHelpers::closestPointOnInfiniteLine ({ p2, p3 }, p1);
#else
    return juce::Line<float> (p2, p3).findNearestPointTo (p1);
#endif
}
