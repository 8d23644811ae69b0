#pragma once

#include "clap/clap_abi.h"
#include "clap/clap_message_loop.h"

#include <memory>

namespace juce
{
class AudioProcessor;
}

// The editor's window as the host's GUI extension ("clap.gui") sees it: X11, embedded in a window of the host's.
// Every instance offers the extension and says which windows it can embed; it makes one only while its own host
// drives the message loop, so that the host's main thread is the framework's message thread.
// Sizes at this boundary are the host's pixels: the editor's own size times the scale the host set.
namespace kest::clap
{
class Gui
{
public:
    Gui (const Host* host, juce::AudioProcessor& processor, const MessageLoopClient& loopClient);
    // Closes the window if the host did not, before the processor goes.
    ~Gui();
    Gui (const Gui&) = delete;
    Gui& operator= (const Gui&) = delete;

    // False off the host's main thread, or while this instance's host does not drive the message loop: every
    // call below but the two questions about window kinds is refused then.
    bool mayRun() const;
    // False when the host's thread check says this is not its main thread.
    bool onHostsMainThread() const;

    bool isApiSupported (const char* api, bool isFloating) const;
    bool create (const char* api, bool isFloating);
    void destroy();
    bool exists() const noexcept { return frame != nullptr; }

    bool setScale (double scale);
    bool getSize (std::uint32_t& width, std::uint32_t& height) const;
    bool getResizeHints (GuiResizeHints& hints) const;
    bool adjustSize (std::uint32_t& width, std::uint32_t& height) const;
    bool setSize (std::uint32_t width, std::uint32_t height);
    bool setParent (const Window* window);
    bool setVisible (bool visible);

private:
    class Frame;

    // The editor changed its own size (a change of view, a fit to the screen, its corner): the host is asked
    // for the new size; when it refuses, the editor takes the host's size again and scales its canvas into it.
    void editorChangedItself();

    const Host* const host;
    const HostGui* const hostGui;
    const HostThreadCheck* const threadCheck;
    juce::AudioProcessor& processor;
    const MessageLoopClient& loopClient;

    std::unique_ptr<Frame> frame;
    float scale = 1.0f;
    bool parented = false;
    GuiResizeHints lastHints {};
};

// The extension record; its functions find an instance's Gui through guiOf (null for no instance).
const PluginGui& guiExtension() noexcept;
Gui* guiOf (const Plugin* plugin) noexcept;
} // namespace kest::clap
