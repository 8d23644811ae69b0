#include "clap/clap_gui.h"

#include "clap/clap_message_loop.h"
#include "clap/clap_x11.h"
#include "editor/plugin_editor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

namespace kest::clap
{
namespace
{
constexpr float smallestScale = 0.5f, largestScale = 4.0f;

// Editor windows open in this process: the display connection closes with the last one.
int openWindows = 0;

// The constrainer's aspect ratio as the smallest whole-number pair that states it (1176 : 1096 as 147 : 137).
std::pair<std::uint32_t, std::uint32_t> ratioAsFraction (double ratio)
{
    if (! (ratio > 0.0) || ! std::isfinite (ratio))
        return { 0, 0 };

    // Continued fractions, stopped once the pair states the ratio to a part in a million or grows too large.
    std::uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double x = ratio;
    for (int step = 0; step < 32; ++step)
    {
        const auto a = static_cast<std::uint64_t> (std::floor (x));
        const auto p2 = a * p1 + p0, q2 = a * q1 + q0;
        if (p2 > 1000000 || q2 > 1000000)
            break;
        p0 = p1; q0 = q1; p1 = p2; q1 = q2;
        if (std::abs (static_cast<double> (p1) / static_cast<double> (q1) - ratio) <= ratio * 1.0e-6 || x - (double) a < 1.0e-12)
            break;
        x = 1.0 / (x - static_cast<double> (a));
    }
    return { static_cast<std::uint32_t> (p1), static_cast<std::uint32_t> (q1) };
}

template <typename Extension>
const Extension* hostExtension (const Host* host, const char* id)
{
    if (host == nullptr || host->getExtension == nullptr)
        return nullptr;
    return static_cast<const Extension*> (host->getExtension (host, id));
}
} // namespace

// The desktop component the host's window holds: the editor is its only child, under the host's scale. The
// frame is in host pixels; the editor in its own units. Sizes the editor gives itself reach the host once the
// editor is done: one change of view sets new limits and a new size in turn, and the host hears only the last.
class Gui::Frame final : public juce::Component, private juce::AsyncUpdater
{
public:
    Frame (juce::AudioProcessor& owner, juce::AudioProcessorEditor* made) : processor (owner), editor (made)
    {
        setOpaque (true);
        addAndMakeVisible (*editor);
        editor->setTopLeftPosition (0, 0);
        followEditor();
        if (auto* ours = dynamic_cast<KestV2AudioProcessorEditor*> (made))
            ours->onViewChanged = [this] { triggerAsyncUpdate(); };
    }

    ~Frame() override
    {
        cancelPendingUpdate();
        juce::PopupMenu::dismissAllActiveMenus();
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    juce::AudioProcessorEditor& getEditor() const noexcept { return *editor; }

    // The editor's size limits and fixed aspect ratio (0 leaves it free), in editor units.
    struct Limits
    {
        float minWidth, maxWidth, minHeight, maxHeight, aspectRatio;
    };
    std::optional<Limits> limits() const
    {
        const auto* constrainer = editor->getConstrainer();
        if (constrainer == nullptr)
            return {};
        return Limits { (float) constrainer->getMinimumWidth(), (float) constrainer->getMaximumWidth(),
                        (float) constrainer->getMinimumHeight(), (float) constrainer->getMaximumHeight(),
                        (float) constrainer->getFixedAspectRatio() };
    }

    juce::Rectangle<float> toEditorUnits (float width, float height) const
    {
        return editor->getLocalArea (this, juce::Rectangle<float> (width, height));
    }

    juce::Point<int> toHostPixels (float width, float height) const
    {
        const auto area = getLocalArea (editor.get(), juce::Rectangle<float> (width, height));
        return { juce::roundToInt (area.getWidth()), juce::roundToInt (area.getHeight()) };
    }

    // The editor's size in host pixels.
    juce::Rectangle<int> editorArea() const { return getLocalArea (editor.get(), editor->getLocalBounds()); }

    // The frame takes the editor's size.
    void followEditor()
    {
        const juce::ScopedValueSetter<bool> quiet (settingSizes, true);
        setSize (editorArea().getWidth(), editorArea().getHeight());
    }

    // The editor takes the frame's size, scaling its canvas into it.
    void fitEditor()
    {
        const juce::ScopedValueSetter<bool> quiet (settingSizes, true);
        editor->setBounds (editor->getLocalArea (this, getLocalBounds()).withPosition (0, 0));
    }

    void setEditorScale (float scale)
    {
        const auto editorBounds = editor->getBounds().withPosition (0, 0);
        {
            const juce::ScopedValueSetter<bool> quiet (settingSizes, true);
            editor->setScaleFactor (scale);
            editor->setBounds (editorBounds);
        }
        followEditor();
    }

    std::function<void()> onEditorChanged;

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    void resized() override { if (! settingSizes) fitEditor(); }

    void childBoundsChanged (juce::Component* child) override
    {
        if (! settingSizes && child == editor.get())
            triggerAsyncUpdate();
    }

private:
    void handleAsyncUpdate() override
    {
        if (onEditorChanged)
            onEditorChanged();
    }

    juce::AudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool settingSizes = false;
};

Gui::Gui (const Host* hostToUse, juce::AudioProcessor& owner, const MessageLoopClient& client)
    : host (hostToUse),
      hostGui (hostExtension<HostGui> (hostToUse, extGui)),
      threadCheck (hostExtension<HostThreadCheck> (hostToUse, extThreadCheck)),
      processor (owner),
      loopClient (client)
{
}

Gui::~Gui()
{
    destroy();
}

bool Gui::mayRun() const
{
    if (! MessageLoop::drivenBy (loopClient) || ! onHostsMainThread())
        return false;
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    return messages != nullptr && messages->isThisTheMessageThread();
}

bool Gui::onHostsMainThread() const
{
    return threadCheck == nullptr || threadCheck->isMainThread == nullptr || threadCheck->isMainThread (host);
}

bool Gui::isApiSupported (const char* api, bool isFloating) const
{
#if JUCE_LINUX || JUCE_BSD
    return api != nullptr && std::strcmp (api, windowApiX11) == 0 && ! isFloating && processor.hasEditor();
#else
    juce::ignoreUnused (api, isFloating);
    return false;
#endif
}

bool Gui::create (const char* api, bool isFloating)
{
    if (frame != nullptr || ! isApiSupported (api, isFloating))
        return false;

    auto* editor = processor.createEditorIfNeeded();
    if (editor == nullptr)
        return false;

    editor->setScaleFactor (scale);
    frame = std::make_unique<Frame> (processor, editor);
    frame->onEditorChanged = [this] { editorChangedItself(); };
    parented = false;
    ++openWindows;
    getResizeHints (lastHints);
    return true;
}

void Gui::destroy()
{
    if (frame == nullptr)
        return;

    frame->removeFromDesktop();
    frame.reset();
    parented = false;

    if (--openWindows == 0)
        closeX11Connection();
}

bool Gui::setScale (double newScale)
{
    if (! std::isfinite (newScale) || newScale < smallestScale || newScale > largestScale)
        return false;

    scale = static_cast<float> (newScale);
    if (frame != nullptr)
        frame->setEditorScale (scale);
    return true;
}

bool Gui::getSize (std::uint32_t& width, std::uint32_t& height) const
{
    if (frame == nullptr)
        return false;
    const auto area = frame->editorArea();
    width = static_cast<std::uint32_t> (area.getWidth());
    height = static_cast<std::uint32_t> (area.getHeight());
    return true;
}

bool Gui::getResizeHints (GuiResizeHints& hints) const
{
    const auto limits = frame != nullptr ? frame->limits() : std::nullopt;
    if (! limits)
        return false;

    const auto [ratioWidth, ratioHeight] = ratioAsFraction (limits->aspectRatio);
    hints.canResizeHorizontally = true;
    hints.canResizeVertically = true;
    hints.preserveAspectRatio = ratioWidth > 0 && ratioHeight > 0;
    hints.aspectRatioWidth = ratioWidth;
    hints.aspectRatioHeight = ratioHeight;
    return true;
}

// The editor's limits and fixed aspect ratio, as the framework's own resizer applies them, in editor units;
// the host's pixels are converted on the way in and out.
bool Gui::adjustSize (std::uint32_t& width, std::uint32_t& height) const
{
    const auto limits = frame != nullptr ? frame->limits() : std::nullopt;
    if (! limits)
        return false;

    const auto [minW, maxW, minH, maxH, ratio] = *limits;
    const auto asked = frame->toEditorUnits ((float) width, (float) height);
    auto w = juce::jlimit (minW, maxW, asked.getWidth());
    auto h = juce::jlimit (minH, maxH, asked.getHeight());

    if (ratio > 0.0f)
    {
        if (w / h > ratio)
        {
            w = h * ratio;
            if (w > maxW || w < minW)
            {
                w = juce::jlimit (minW, maxW, w);
                h = w / ratio;
            }
        }
        else
        {
            h = w / ratio;
            if (h > maxH || h < minH)
            {
                h = juce::jlimit (minH, maxH, h);
                w = h * ratio;
            }
        }
    }

    const auto result = frame->toHostPixels (w, h);
    width = static_cast<std::uint32_t> (result.x);
    height = static_cast<std::uint32_t> (result.y);
    return true;
}

// Any size within the editor's limits is taken as it stands: the canvas scales into it. A size outside them is
// brought inside, and the call says it was not taken as asked.
bool Gui::setSize (std::uint32_t width, std::uint32_t height)
{
    const auto limits = frame != nullptr ? frame->limits() : std::nullopt;
    if (! limits)
        return false;

    const auto low = frame->toHostPixels (limits->minWidth, limits->minHeight);
    const auto high = frame->toHostPixels (limits->maxWidth, limits->maxHeight);
    const auto w = juce::jlimit (low.x, high.x, (int) std::min<std::uint32_t> (width, 1u << 30));
    const auto h = juce::jlimit (low.y, high.y, (int) std::min<std::uint32_t> (height, 1u << 30));

    if (auto* kestEditor = dynamic_cast<KestV2AudioProcessorEditor*> (&frame->getEditor()))
        kestEditor->keepChosenSize();
    frame->setSize (w, h);
    return (std::uint32_t) w == width && (std::uint32_t) h == height;
}

bool Gui::setParent (const Window* window)
{
    if (frame == nullptr || parented || window == nullptr || window->api == nullptr
        || std::strcmp (window->api, windowApiX11) != 0)
        return false;

    // A window id is outside input: an id the server does not know would end the process at the first call on it.
    if (! x11WindowExists (window->x11))
        return false;

    frame->addToDesktop (0, reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (window->x11)));
    parented = frame->isOnDesktop();
    return parented;
}

bool Gui::setVisible (bool visible)
{
    if (frame == nullptr || ! parented)
        return false;
    frame->setVisible (visible);
    if (visible)
        frame->getEditor().grabKeyboardFocus();
    return true;
}

void Gui::editorChangedItself()
{
    const auto wanted = frame->editorArea();

    GuiResizeHints hints {};
    getResizeHints (hints);
    if (hints.aspectRatioWidth != lastHints.aspectRatioWidth || hints.aspectRatioHeight != lastHints.aspectRatioHeight)
    {
        lastHints = hints;
        if (hostGui != nullptr && hostGui->resizeHintsChanged != nullptr)
            hostGui->resizeHintsChanged (host);
    }

    if (wanted == frame->getLocalBounds())
        return;

    const bool accepted = hostGui != nullptr && hostGui->requestResize != nullptr
                       && hostGui->requestResize (host, (std::uint32_t) wanted.getWidth(), (std::uint32_t) wanted.getHeight());
    if (accepted)
        frame->followEditor();
    else
        frame->fitEditor();
}

// ---- The extension record ---------------------------------------------------------------------------------
namespace
{
// The instance's Gui when the call may run now (main thread, its host drives the loop); null otherwise.
Gui* runnable (const Plugin* plugin)
{
    auto* gui = guiOf (plugin);
    return gui != nullptr && gui->mayRun() ? gui : nullptr;
}

// The questions about window kinds have the same answer for every host, run loop or not: a host asks them of
// a throw-away instance to learn whether the plug-in has an editor at all, often with no run loop to offer.
Gui* askable (const Plugin* plugin)
{
    auto* gui = guiOf (plugin);
    return gui != nullptr && gui->onHostsMainThread() ? gui : nullptr;
}

constexpr PluginGui extension {
    [] (const Plugin* p, const char* api, bool isFloating)
    {
        auto* gui = askable (p);
        return gui != nullptr && gui->isApiSupported (api, isFloating);
    },
    [] (const Plugin* p, const char** api, bool* isFloating)
    {
        auto* gui = askable (p);
        if (gui == nullptr || api == nullptr || isFloating == nullptr || ! gui->isApiSupported (windowApiX11, false))
            return false;
        *api = windowApiX11;
        *isFloating = false;
        return true;
    },
    [] (const Plugin* p, const char* api, bool isFloating)
    {
        auto* gui = runnable (p);
        return gui != nullptr && gui->create (api, isFloating);
    },
    [] (const Plugin* p)
    {
        if (auto* gui = runnable (p))
            gui->destroy();
    },
    [] (const Plugin* p, double scale)
    {
        auto* gui = runnable (p);
        return gui != nullptr && gui->setScale (scale);
    },
    [] (const Plugin* p, std::uint32_t* width, std::uint32_t* height)
    {
        auto* gui = runnable (p);
        return gui != nullptr && width != nullptr && height != nullptr && gui->getSize (*width, *height);
    },
    [] (const Plugin* p)
    {
        auto* gui = runnable (p);
        return gui != nullptr && gui->exists();
    },
    [] (const Plugin* p, GuiResizeHints* hints)
    {
        auto* gui = runnable (p);
        return gui != nullptr && hints != nullptr && gui->getResizeHints (*hints);
    },
    [] (const Plugin* p, std::uint32_t* width, std::uint32_t* height)
    {
        auto* gui = runnable (p);
        return gui != nullptr && width != nullptr && height != nullptr && gui->adjustSize (*width, *height);
    },
    [] (const Plugin* p, std::uint32_t width, std::uint32_t height)
    {
        auto* gui = runnable (p);
        return gui != nullptr && gui->setSize (width, height);
    },
    [] (const Plugin* p, const Window* window)
    {
        auto* gui = runnable (p);
        return gui != nullptr && gui->setParent (window);
    },
    // Embedded only: there is no floating window to keep above another.
    [] (const Plugin*, const Window*) { return false; },
    [] (const Plugin*, const char*) {},
    [] (const Plugin* p)
    {
        auto* gui = runnable (p);
        return gui != nullptr && gui->setVisible (true);
    },
    [] (const Plugin* p)
    {
        auto* gui = runnable (p);
        return gui != nullptr && gui->setVisible (false);
    },
};
} // namespace

const PluginGui& guiExtension() noexcept
{
    return extension;
}
} // namespace kest::clap
