#pragma once

#include "clap/clap_abi.h"

#include <juce_events/juce_events.h>

#include <optional>
#include <set>

// JUCE's message dispatch inside a CLAP host. The processor needs a running message loop (the asynchronous
// wavetable rebuild, the parameter tree's timer, the editor), and a CLAP host knows nothing of JUCE. One loop
// serves every instance in the process: it starts with the first instance and stops with the last. While any
// instance's host offers timer support (and, better, POSIX file-descriptor support), the host's main thread is
// JUCE's message thread and the host's run loop drives it: JUCE's file descriptors are registered with the
// host, and a timer catches anything the descriptors miss (or, without them, polls them). While none does, the
// loop runs on a thread of its own. The choice is made again as instances come and go, so an instance of a
// host without a run loop (a plug-in scanner's) decides nothing for the instances after it.
namespace kest::clap
{
// One instance's connection to the loop: its host, the host's run-loop extensions, and what it registered.
// Owned by the instance; the loop touches it only between attach and detach, on the host's main thread.
struct MessageLoopClient
{
    const Host* host = nullptr;
    const HostTimerSupport* timerSupport = nullptr;
    const HostPosixFdSupport* fdSupport = nullptr;

    // Filled in by the loop while this client drives it.
    bool driving = false;
    std::optional<Id> timerId;
    std::set<int> registeredFds;

    bool canDrive() const noexcept;   // the host offers timer support
    bool watchesFds() const noexcept; // the host also offers POSIX fd support
};

class MessageLoop
{
public:
    // Main thread, from the instance's init and destroy. The first attach starts the loop (and JUCE's message
    // manager), the last detach stops it again and shuts JUCE's message manager down, so no thread of ours or
    // of JUCE's is left when the host unloads the library.
    static void attach (MessageLoopClient& client);
    static void detach (MessageLoopClient& client);

    // The host's run-loop callbacks for a driving client (main thread).
    static void onTimer (MessageLoopClient& client, Id timerId);
    static void onFd (MessageLoopClient& client, int fd, std::uint32_t flags);

    // True while the loop runs on its own thread (no host drives it).
    static bool runsOwnThread();

    // True while this client's host drives the loop: its main thread is then JUCE's message thread.
    static bool drivenBy (const MessageLoopClient& client);

    // Held by host calls that touch what the message thread also touches (parameter tree, state, preparing,
    // destroying): while the loop runs its own thread, this takes JUCE's message-manager lock, so no message
    // (a wavetable build, the parameter tree's timer) runs at the same time. On the message thread itself, or
    // while the host's main thread is the message thread, it costs nothing.
    class ScopedAccess
    {
    public:
        ScopedAccess();
        ScopedAccess (const ScopedAccess&) = delete;
        ScopedAccess& operator= (const ScopedAccess&) = delete;

    private:
        std::optional<juce::MessageManagerLock> lock;
    };
};
} // namespace kest::clap
