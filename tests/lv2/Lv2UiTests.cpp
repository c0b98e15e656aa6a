// The X11 editor of Vesperly.lv2 in a small lilv + suil host on a virtual display:
// it opens at the remembered size, draws, follows the audio and keeps the editor's
// size limits when the host resizes it.

#include "Lv2Host.h"

#include <gtest/gtest.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <suil/suil.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

using namespace lv2test;

namespace
{
// Embeds the plug-in's editor in an X window and drives it from the calling thread. The
// constructor can stop early, leaving `display` or `instance` null, so a test asserts on these
// before it uses the other methods. The editor only gets time inside idleFor(), which idleUntil()
// repeats. Sizes travel both ways: the editor's requests land in `requested`, and hostResize()
// sends the host's wishes to the editor. The features hold pointers to this object's members, so
// it must stay where it was built, and `plugin` must outlive it.
struct Ui
{
    explicit Ui (Instance& pluginIn) : plugin (pluginIn)
    {
        // Like desktop hosts (through their toolkits), do not exit on X errors: a bare
        // virtual display has no window manager, so some of the atoms the editor sets are
        // missing there.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1600, 1000, 0, 0, 0);
        XMapWindow (display, parent);
        // Waits until the server has handled the creation and mapping, so the window id is already
        // valid when the editor gets it.
        XSync (display, False);

        auto& w = World::get();
        auto* uis = lilv_plugin_get_uis (w.plugin);
        const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
        auto* bundle = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
        auto* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);

        // The lambda captures nothing because LV2 wants a plain C function pointer; `this` travels
        // as the handle instead. Returning 0 reports success.
        resizeFeatureData = { this, [] (LV2UI_Feature_Handle self, int width, int height)
        {
            static_cast<Ui*> (self)->requested = { width, height };
            return 0;
        } };
        // The window id itself is stored in the data pointer, not the address of `parent`.
        parentFeature = { LV2_UI__parent, (void*) parent };
        instanceFeature = { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (plugin.instance) };
        resizeFeature = { LV2_UI__resize, &resizeFeatureData };
        idleFeature = { LV2_UI__idleInterface, nullptr };
        // The list ends with a null pointer, as LV2 requires. It must be complete before the
        // instance is created, since the editor may ask for its size while it opens.
        features = { &plugin.mapFeature, &plugin.unmapFeature, &parentFeature, &instanceFeature,
                     &resizeFeature, &idleFeature, nullptr };

        host = suil_host_new ([] (SuilController, uint32_t, uint32_t, uint32_t, const void*) {}, nullptr, nullptr, nullptr);
        // Container and UI type are both X11, so the widget that suil returns is a plain window
        // id, which widget() casts back.
        instance = suil_instance_new (host, this, LV2_UI__X11UI, pluginUri, lilv_node_as_uri (lilv_ui_get_uri (ui)),
                                      LV2_UI__X11UI, bundle, binary, features.data());
        lilv_free (bundle);
        lilv_free (binary);
        // `ui` belongs to this collection and its URI is read in the call above, so the collection
        // is freed only now.
        lilv_uis_free (uis);
        if (instance != nullptr)
            idle = static_cast<const LV2UI_Idle_Interface*> (suil_instance_extension_data (instance, LV2_UI__idleInterface));
    }

    ~Ui()
    {
        // The editor goes first, while its host and its parent window still exist.
        if (instance != nullptr)
            suil_instance_free (instance);
        if (host != nullptr)
            suil_host_free (host);
        if (display != nullptr)
        {
            XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
    }

    void idleFor (std::chrono::milliseconds time)
    {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end)
        {
            if (idle != nullptr)
                idle->idle (suil_instance_get_handle (instance));
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    // Idles until `done` holds, for `limit` at most: a loaded machine takes its time to
    // resize and paint, so the limit is generous, and a pass returns as soon as it holds.
    template <typename Done>
    bool idleUntil (Done&& done, std::chrono::milliseconds limit = std::chrono::seconds (20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The condition is tested before the time, so it gets one last check after the final 20 ms
        // of idling. On a timeout the callers that ignore the result still fail, in the EXPECT
        // that follows, which prints the actual values.
        while (! done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            idleFor (std::chrono::milliseconds (20));
        }
        return true;
    }

    Window widget() const { return (Window) suil_instance_get_widget (instance); }

    std::pair<int, int> widgetSize() const
    {
        // Zeroed because X errors are ignored here: a failed query then reads as 0 x 0.
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, widget(), &attributes);
        return { attributes.width, attributes.height };
    }

    // The widget's pixels, packed.
    std::vector<unsigned long> capture() const
    {
        const auto [width, height] = widgetSize();
        std::vector<unsigned long> pixels;
        if (auto* image = XGetImage (display, widget(), 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
        {
            // Every second pixel in both directions is enough to notice a change: 1100 x 640 gives
            // 550 x 320 = 176000 samples.
            for (int y = 0; y < height; y += 2)
                for (int x = 0; x < width; x += 2)
                    pixels.push_back (XGetPixel (image, x, y));
            XDestroyImage (image);
        }
        return pixels;
    }

    void hostResize (int width, int height)
    {
        const auto* resize = static_cast<const LV2UI_Resize*> (suil_instance_extension_data (instance, LV2_UI__resize));
        // A failed assertion leaves only this method; the calling test runs on.
        ASSERT_NE (resize, nullptr);
        resize->ui_resize (suil_instance_get_handle (instance), width, height);
    }

    Instance& plugin;
    Display* display = nullptr;
    Window parent = 0;
    SuilHost* host = nullptr;
    SuilInstance* instance = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    LV2UI_Resize resizeFeatureData {};
    LV2_Feature parentFeature {}, instanceFeature {}, resizeFeature {}, idleFeature {};
    std::vector<const LV2_Feature*> features;
    std::pair<int, int> requested { 0, 0 };
};

// Runs the plug-in with a 440 Hz tone on its own thread, as a host's audio thread would.
struct ToneThread
{
    explicit ToneThread (Instance& plugin)
        : thread ([this, &plugin]
          {
              double phase = 0.0;
              while (! stop)
              {
                  // The phase carries on from block to block, so the tone has no jumps at the
                  // block borders.
                  for (int i = 0; i < 512; ++i, phase += 2.0 * M_PI * 440.0 / 48000.0)
                      plugin.in[0][(size_t) i] = plugin.in[1][(size_t) i] = (float) (0.5 * std::sin (phase));
                  plugin.run (512);
                  // 512 frames at 48 kHz last about 10.7 ms, so this sleep keeps the tone near
                  // real time.
                  std::this_thread::sleep_for (std::chrono::milliseconds (10));
              }
          })
    {
    }

    ~ToneThread()
    {
        // Must come before join(), which would otherwise wait for a loop that never ends.
        stop = true;
        thread.join();
    }

    // Declared before `thread`, so it is initialised by the time the new thread reads it.
    std::atomic<bool> stop { false };
    std::thread thread;
};
} // namespace

TEST (Lv2Editor, OpensAtTheRestoredSizeDrawsAndFollowsTheAudio)
{
    ASSERT_NE (World::get().plugin, nullptr);
    Instance plugin (48000.0, 512);
    auto turtle = plugin.saveStateText();
    const auto literal = Instance::stateLiteral (turtle);
    // Swaps the saved state's literal for one holding 1100 x 640. This has to be restored before
    // the editor is created, because it opens at the size found in the state.
    turtle.replace (turtle.find (literal), literal.size(), encodeStateText (stateBlob (1100, 640)));
    ASSERT_TRUE (plugin.restoreStateText (turtle));

    Ui ui (plugin);
    ASSERT_NE (ui.display, nullptr) << "no X display";
    ASSERT_NE (ui.instance, nullptr);
    ASSERT_NE (ui.idle, nullptr);
    const auto remembered = std::make_pair (1100, 640);
    ui.idleUntil ([&] { return ui.requested == remembered && ui.widgetSize() == remembered; });
    EXPECT_EQ (ui.requested, remembered);
    EXPECT_EQ (ui.widgetSize(), remembered);

    // A blank or single-colour window yields one pixel value, so more than 50 different ones mean
    // real drawing.
    const auto drawn = [&] { const auto p = ui.capture(); return std::set<unsigned long> (p.begin(), p.end()).size() > 50; };
    ASSERT_TRUE (ui.idleUntil (drawn)) << "the editor drew nothing";
    // Gives the opening paint time to finish, since any later difference from `silent` counts as
    // following the audio.
    ui.idleFor (std::chrono::milliseconds (300));
    const auto silent = ui.capture();
    {
        ToneThread tone (plugin);
        EXPECT_TRUE (ui.idleUntil ([&] { return ui.capture() != silent; })) << "the view did not follow the audio";
    }
}

TEST (Lv2Editor, HostResizesKeepTheEditorLimits)
{
    ASSERT_NE (World::get().plugin, nullptr);
    Instance plugin (48000.0, 512);
    Ui ui (plugin);
    ASSERT_NE (ui.instance, nullptr);
    // Nothing was restored here, so the editor asks for its default size.
    ui.idleUntil ([&] { return ui.requested == std::make_pair (980, 560); });
    EXPECT_EQ (ui.requested, std::make_pair (980, 560));

    // The editor stores its size in the state on every resize, within 680..2400 x 420..1400.
    const std::pair<std::pair<int, int>, std::pair<int, int>> cases[] = {
        { { 1200, 700 }, { 1200, 700 } },
        { { 100, 100 }, { 680, 420 } },
        { { 5000, 3000 }, { 2400, 1400 } },
    };
    // Width and height are limited separately. Each expected size differs from the one before it
    // (980 x 560, 1200 x 700, 680 x 420, 2400 x 1400), so the wait cannot end on a state left from
    // the previous step.
    for (const auto& [asked, kept] : cases)
    {
        SCOPED_TRACE (std::to_string (asked.first) + "x" + std::to_string (asked.second));
        ui.hostResize (asked.first, asked.second);
        ui.idleUntil ([&] { return plugin.savedBlob() == stateBlob (kept.first, kept.second); });
        EXPECT_EQ (plugin.savedBlob(), stateBlob (kept.first, kept.second));
    }
}
