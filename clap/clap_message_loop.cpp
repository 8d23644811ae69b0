#include "clap/clap_message_loop.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace juce
{
// JUCE's Linux dispatch step (juce_linux_Messaging.cpp): runs the callbacks of every ready file descriptor,
// the message queue's among them. With returnIfNoPendingMessages false it waits for the next event first.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kest::clap
{
namespace
{
// The timer drives the loop where the host watches no descriptors, and otherwise backs them up: anything
// posted while a descriptor was not registered yet, or on a descriptor the host refused, runs at this period.
constexpr std::uint32_t timerPeriodMs = 20;
constexpr int maxDispatchesPerTimer = 256;

class LoopState final : private juce::LinuxEventLoopInternal::Listener
{
public:
    ~LoopState() override
    {
        // Only reached when a host unloads the library with instances still alive; never leave a thread behind.
        if (ownThread.joinable())
            stopOwnThread();
    }

    void attach (MessageLoopClient& client)
    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);
        if (std::find (clients.begin(), clients.end(), &client) != clients.end())
            return;

        if (clients.empty())
            juce::initialiseJuce_GUI();

        clients.push_back (&client);
        settle();
    }

    void detach (MessageLoopClient& client)
    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);
        const auto it = std::find (clients.begin(), clients.end(), &client);
        if (it == clients.end())
            return;

        if (client.driving)
            undrive (client);
        clients.erase (it);

        if (clients.empty())
        {
            if (ownThreadMode.load())
                stopOwnThread();
            stopListening();
            juce::shutdownJuce_GUI();
            return;
        }

        // The instance whose host drove the loop is gone: another host takes over, or the loop gets a thread.
        if (! ownThreadMode.load() && std::none_of (clients.begin(), clients.end(), [] (auto* c) { return c->driving; }))
            settle();
    }

    void onTimer (MessageLoopClient& client, Id timerId)
    {
        if (! drivenBy (client) || ! client.timerId || *client.timerId != timerId)
            return;

        claimMessageThread();
        for (int i = 0; i < maxDispatchesPerTimer; ++i)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                break;
    }

    void onFd (MessageLoopClient& client, int fd)
    {
        if (! drivenBy (client) || client.registeredFds.count (fd) == 0)
            return;

        claimMessageThread();
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

    bool runsOwnThread() const { return ownThreadMode.load(); }

    bool drivenBy (const MessageLoopClient& client)
    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);
        return ! ownThreadMode.load() && client.driving
            && std::find (clients.begin(), clients.end(), &client) != clients.end();
    }

private:
    // The host calls its run loop on its main thread; should a host move that thread, follow it.
    static void claimMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm != nullptr && ! mm->isThisTheMessageThread())
            mm->setCurrentThreadAsMessageThread();
    }

    // Decided anew whenever an instance comes or its driver goes, never once for the process: any host that
    // offers its run loop drives the loop from its main thread, even when an instance of a host without one
    // came first (a scanner's throw-away instance, say); only while no host can, the loop runs a thread of its
    // own.
    void settle()
    {
        if (std::any_of (clients.begin(), clients.end(), [] (auto* c) { return c->canDrive(); }))
        {
            if (ownThreadMode.load())
                stopOwnThread();
            startListening();

            for (auto* c : clients)
                if (c->canDrive() && ! c->driving)
                    drive (*c);

            if (std::any_of (clients.begin(), clients.end(), [] (auto* c) { return c->driving; }))
                return;
        }

        // No host drives it (or every one refused the timer).
        stopListening();
        if (! ownThreadMode.load())
            startOwnThread();
    }

    void startListening()
    {
        if (listening)
            return;
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        listening = true;
    }

    void stopListening()
    {
        if (! listening)
            return;
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        listening = false;
    }

    void drive (MessageLoopClient& client)
    {
        Id id = invalidId;
        if (! client.timerSupport->registerTimer (client.host, timerPeriodMs, &id))
            return;

        client.timerId = id;
        client.driving = true;
        syncFds (client);
    }

    void undrive (MessageLoopClient& client)
    {
        if (client.watchesFds())
            for (const auto fd : client.registeredFds)
                client.fdSupport->unregisterFd (client.host, fd);
        client.registeredFds.clear();

        if (client.timerId)
            client.timerSupport->unregisterTimer (client.host, *client.timerId);
        client.timerId.reset();
        client.driving = false;
    }

    // Without descriptor support the timer alone drives the loop: each tick polls every descriptor.
    void syncFds (MessageLoopClient& client)
    {
        if (! client.watchesFds())
            return;

        const auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();

        for (auto it = client.registeredFds.begin(); it != client.registeredFds.end();)
        {
            if (std::find (wanted.begin(), wanted.end(), *it) == wanted.end())
            {
                client.fdSupport->unregisterFd (client.host, *it);
                it = client.registeredFds.erase (it);
            }
            else
            {
                ++it;
            }
        }

        for (const auto fd : wanted)
            if (client.registeredFds.count (fd) == 0 && client.fdSupport->registerFd (client.host, fd, posixFdRead))
                client.registeredFds.insert (fd);
    }

    // JUCE added or removed a descriptor (its message queue, later the display connection of the editor).
    void fdCallbacksChanged() override
    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);
        for (auto* client : clients)
            if (client->driving)
                syncFds (*client);
    }

    void startOwnThread()
    {
        ownThreadMode.store (true);
        stopRequested.store (false);

        juce::WaitableEvent started;
        ownThread = std::thread ([this, &started]
        {
            juce::Thread::setCurrentThreadName ("KestV2 messages");
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            started.signal();

            while (! stopRequested.load())
                juce::dispatchNextMessageOnSystemQueue (false);
        });
        started.wait();
    }

    void stopOwnThread()
    {
        stopRequested.store (true);
        // Wakes the thread out of its wait for the next event.
        juce::MessageManager::callAsync ([] {});
        ownThread.join();
        ownThreadMode.store (false);

        // The host's thread is the message thread again: it finishes the shutdown, or its host drives the loop.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            mm->setCurrentThreadAsMessageThread();
    }

    std::recursive_mutex mutex;
    std::vector<MessageLoopClient*> clients;
    std::atomic<bool> ownThreadMode { false };
    bool listening = false; // registered for JUCE's descriptor changes while hosts drive the loop
    std::atomic<bool> stopRequested { false };
    std::thread ownThread;
};

LoopState& loopState()
{
    static LoopState state;
    return state;
}
} // namespace

bool MessageLoopClient::canDrive() const noexcept
{
    return host != nullptr && timerSupport != nullptr && timerSupport->registerTimer != nullptr
        && timerSupport->unregisterTimer != nullptr;
}

bool MessageLoopClient::watchesFds() const noexcept
{
    return fdSupport != nullptr && fdSupport->registerFd != nullptr && fdSupport->unregisterFd != nullptr;
}

void MessageLoop::attach (MessageLoopClient& client) { loopState().attach (client); }
void MessageLoop::detach (MessageLoopClient& client) { loopState().detach (client); }
void MessageLoop::onTimer (MessageLoopClient& client, Id timerId) { loopState().onTimer (client, timerId); }
void MessageLoop::onFd (MessageLoopClient& client, int fd, std::uint32_t) { loopState().onFd (client, fd); }
bool MessageLoop::runsOwnThread() { return loopState().runsOwnThread(); }
bool MessageLoop::drivenBy (const MessageLoopClient& client) { return loopState().drivenBy (client); }

MessageLoop::ScopedAccess::ScopedAccess()
{
    if (! loopState().runsOwnThread())
        return;

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && ! mm->isThisTheMessageThread())
        lock.emplace();
}
} // namespace kest::clap
