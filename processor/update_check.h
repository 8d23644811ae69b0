#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kest
{
// Asks the maker's version endpoint, in the background, whether a later release exists. One process-wide
// service: every processor holds it (juce::SharedResourcePointer), so at most one request is under way per
// process, and when the last processor goes the request is cancelled and its thread joined before the code
// that runs it can be unloaded.
//
// A request is an HTTPS GET of "<base>/kest/latest_version.txt?r=<random>" with TLS verification; redirects are
// followed by hand, at most 5, and only to https addresses. Only a status of 200 with a body of at most 64 bytes
// that reads as a version number later than this build's counts; anything else ends the check silently.
class UpdateCheckService
{
public:
    // Hears the later version's text, on the message thread.
    using Callback = std::function<void (const juce::String& version)>;

    // The address the build was configured with ("https://" + the update host); empty when the build has none.
    static juce::String builtInBaseAddress();

    UpdateCheckService();
    explicit UpdateCheckService (const juce::String& baseAddress);
    ~UpdateCheckService(); // cancels a request under way and waits for its thread

    // Starts a request unless one is under way, in which case the callback waits for that one's answer. Does
    // nothing without an address, or for a host under a name reserved never to resolve (".example",
    // ".invalid"), so a build that names no real server contacts none. Message thread.
    void launchUpdateCheck (Callback onNewerVersion);

    // Where requests go from now on ("https://host" or, in tests, "http://127.0.0.1:port"); empty: no check.
    void setBaseAddress (const juce::String& baseAddress);
    // Connection time-out, and the time one exchange (one hop of a redirect chain) may take in all.
    void setTimeouts (int connectMilliseconds, int exchangeMilliseconds);

    bool isBusy() const noexcept { return busy.load(); }
    // How many requests went out since construction.
    int requestsStarted() const noexcept { return started.load(); }

    // Stops a request under way (promptly, even while it connects) and waits for its thread.
    void cancelAndWait();

    // The decision on one redirect: the hop count so far (before this one) and the address it points to.
    static bool redirectAllowed (int hopsSoFar, const juce::String& location);

private:
    void fetchLatestVersion();
    static void postNewerVersion (std::vector<Callback> callbacks, const juce::String& version);

    juce::String base;
    int connectTimeoutMs = 3000, exchangeTimeoutMs = 10000;

    std::mutex lock; // guards `waiting` and `worker`
    std::vector<Callback> waiting;
    std::thread worker;
    std::atomic<bool> busy { false }, cancelled { false };
    std::atomic<int> started { 0 };

    JUCE_DECLARE_NON_COPYABLE (UpdateCheckService)
};
} // namespace kest
