/*
 * Checks for a later release on one background thread. launchUpdateCheck queues the callback and,
 * unless a request is running, starts fetchLatestVersion. That method issues GETs through
 * exchangeOnce and follows redirects by hand when redirectAllowed permits. It then takes the
 * queued callbacks and posts them to the message thread, but only with a newer version. `lock`
 * guards the address, the timeouts, the queue and the thread, while busy, cancelled and started
 * are atomics. cancelAndWait raises `cancelled`, which the transfer loop polls every 20 ms, then
 * joins the thread. The destructor runs it before curl_global_cleanup.
 */
#include "processor/update_check.h"

#include "processor/release_version.h"

#include <juce_events/juce_events.h>

#include <curl/curl.h>

#include <algorithm>
#include <optional>
#include <string>

namespace kest
{
namespace
{
constexpr const char* versionPath = "/kest/latest_version.txt";
constexpr size_t maximumReplyBytes = 64;
constexpr int maximumRedirects = 5;
constexpr int cancelPollMilliseconds = 20;

bool isReservedHost (const juce::String& baseAddress)
{
    // Lowercasing and trimming trailing dots make "Host.EXAMPLE." count as reserved too.
    const auto host = juce::URL (baseAddress).getDomain().toLowerCase().trimCharactersAtEnd (".");
    return host.endsWith (".example") || host.endsWith (".invalid") || host == "example" || host == "invalid";
}

struct Exchange
{
    std::string body;
    bool tooLong = false;
};

// This is libcurl's write callback. Returning a count other than `bytes` aborts the transfer with
// an error. For example, 60 stored bytes plus 10 more gives 70 > 64, so it aborts.
size_t collectBody (char* data, size_t size, size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*> (user);
    const auto bytes = size * count;
    if (exchange.body.size() + bytes > maximumReplyBytes)
    {
        exchange.tooLong = true;
        return 0; // ends the transfer
    }
    exchange.body.append (data, bytes);
    return bytes;
}

struct Reply
{
    long status = 0;
    std::string body;
    juce::String redirect; // the absolute address of a redirect, when the reply is one
};

// One GET without following redirects. Nothing when the exchange failed, was too long or was cancelled; the
// multi interface lets the loop look at the cancel flag every few milliseconds, even while connecting.
std::optional<Reply> exchangeOnce (const juce::String& address, int connectMs, int totalMs, const std::atomic<bool>& cancelled)
{
    // `multi` is declared second, so it is cleaned up first. Each return path below removes the
    // easy handle from it before that.
    std::unique_ptr<CURL, decltype (&curl_easy_cleanup)> easy (curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype (&curl_multi_cleanup)> multi (curl_multi_init(), curl_multi_cleanup);
    if (easy == nullptr || multi == nullptr)
        return std::nullopt;

    Exchange exchange;
    const auto url = address.toStdString();
    auto* handle = easy.get();
    curl_easy_setopt (handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt (handle, CURLOPT_HTTPGET, 1L);
    // Redirects are not followed here, so each hop passes through redirectAllowed.
    curl_easy_setopt (handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without this, libcurl may use signals for its timeouts, which a worker thread must avoid.
    curl_easy_setopt (handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (handle, CURLOPT_CONNECTTIMEOUT_MS, (long) connectMs);
    curl_easy_setopt (handle, CURLOPT_TIMEOUT_MS, (long) totalMs);
    curl_easy_setopt (handle, CURLOPT_USERAGENT, ("Kest V2/" + builtInVersion()).toRawUTF8());
    curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt (handle, CURLOPT_WRITEDATA, &exchange);

    curl_multi_add_handle (multi.get(), handle);
    // Starting at 1 makes the loop run curl_multi_perform at least once.
    int running = 1;
    CURLcode result = CURLE_OK;
    while (running > 0)
    {
        // Cancellation is checked before every perform, and the poll below waits at most 20 ms, so
        // a cancel is seen within about that time.
        if (cancelled.load() || curl_multi_perform (multi.get(), &running) != CURLM_OK)
        {
            curl_multi_remove_handle (multi.get(), handle);
            return std::nullopt;
        }
        if (running > 0)
            curl_multi_poll (multi.get(), nullptr, 0, cancelPollMilliseconds, nullptr);
    }
    // A perform that returns OK says nothing about the transfer itself; its outcome comes in the
    // DONE message.
    int queued = 0;
    while (auto* message = curl_multi_info_read (multi.get(), &queued))
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;
    curl_multi_remove_handle (multi.get(), handle);

    if (result != CURLE_OK || exchange.tooLong)
        return std::nullopt;

    Reply reply;
    curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    if (curl_easy_getinfo (handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
        reply.redirect = juce::String::fromUTF8 (location);
    reply.body = std::move (exchange.body);
    return reply;
}

// Printable ASCII and line breaks only: a binary body (a NUL cutting it short included) is no version file.
bool isPlainText (const std::string& body)
{
    // "1.2.3\n" passes; any byte 0x00 or at or above 0x7f fails.
    return std::all_of (body.begin(), body.end(), [] (unsigned char c) {
        return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7f);
    });
}

// A 304 is not a redirect here, so like any other non-200 status it ends the check.
bool isRedirectStatus (long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// The random query value defeats caches between us and the endpoint.
juce::String requestAddress (const juce::String& base)
{
    juce::Random random;
    random.setSeedRandomly();
    return base.trimCharactersAtEnd ("/") + versionPath + "?r=" + juce::String (random.nextInt());
}
} // namespace

juce::String UpdateCheckService::builtInBaseAddress()
{
    const juce::String host (KEST_UPDATE_HOST);
    // A host that is empty or only whitespace gives an empty base, and launchUpdateCheck then does
    // nothing.
    return host.trim().isEmpty() ? juce::String() : "https://" + host.trim();
}

UpdateCheckService::UpdateCheckService() : UpdateCheckService (builtInBaseAddress()) {}

UpdateCheckService::UpdateCheckService (const juce::String& baseAddress) : base (baseAddress)
{
    curl_global_init (CURL_GLOBAL_DEFAULT);
}

UpdateCheckService::~UpdateCheckService()
{
    cancelAndWait();
    curl_global_cleanup();
}

void UpdateCheckService::setBaseAddress (const juce::String& baseAddress)
{
    const std::lock_guard<std::mutex> guard (lock);
    // This takes effect from the next request; a request under way has already copied its address.
    base = baseAddress;
}

void UpdateCheckService::setTimeouts (int connectMilliseconds, int exchangeMilliseconds)
{
    const std::lock_guard<std::mutex> guard (lock);
    connectTimeoutMs = connectMilliseconds;
    exchangeTimeoutMs = exchangeMilliseconds;
}

// hopsSoFar counts the hops already taken, so hops 0 to 4 pass and a sixth redirect ends the
// check. The prefix test ignores case.
bool UpdateCheckService::redirectAllowed (int hopsSoFar, const juce::String& location)
{
    // Never from https down to plain http (or anywhere else): a forged answer would show as an update.
    return hopsSoFar < maximumRedirects && location.startsWithIgnoreCase ("https://");
}

void UpdateCheckService::launchUpdateCheck (Callback onNewerVersion)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (base.isEmpty() || isReservedHost (base))
        return;
    // The callback is queued even while busy, so it hears the answer of the request already
    // running.
    waiting.push_back (std::move (onNewerVersion));
    if (busy.load())
        return;

    // busy drops near the end of fetchLatestVersion, so this join waits at most for that thread's
    // final post.
    if (worker.joinable())
        worker.join(); // the last request has ended; only its thread is left to collect
    busy = true;
    // Resetting the flag keeps an earlier cancelAndWait from stopping this request.
    cancelled = false;
    ++started;
    worker = std::thread ([this] { fetchLatestVersion(); });
}

void UpdateCheckService::fetchLatestVersion()
{
    juce::String address;
    int connectMs = 0, totalMs = 0;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The copies are taken under the lock; the network work runs without it, so the setters
        // and launches never wait on a transfer.
        address = requestAddress (base);
        connectMs = connectTimeoutMs;
        totalMs = exchangeTimeoutMs;
    }

    juce::String newer;
    // The loop ends at a failed exchange, a refused redirect or the first reply that is not a
    // redirect.
    for (int hops = 0;; ++hops)
    {
        const auto reply = exchangeOnce (address, connectMs, totalMs, cancelled);
        if (! reply.has_value())
            break;
        if (isRedirectStatus (reply->status))
        {
            if (! redirectAllowed (hops, reply->redirect))
                break;
            address = reply->redirect;
            continue;
        }
        if (reply->status == 200 && isPlainText (reply->body))
        {
            const auto text = juce::String (reply->body.c_str()).trim();
            if (isVersionText (text) && isNewerVersion (builtInVersion(), text))
                newer = text;
        }
        break;
    }

    std::vector<Callback> callbacks;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Taking the callbacks and clearing busy in one locked step means a later launch starts a
        // new request rather than joining one that has already answered.
        callbacks.swap (waiting);
        busy = false;
    }
    // A cancelled request posts nothing. Without a newer version, the callbacks are dropped
    // uncalled.
    if (newer.isNotEmpty() && ! cancelled.load())
        postNewerVersion (std::move (callbacks), newer);
}

void UpdateCheckService::postNewerVersion (std::vector<Callback> callbacks, const juce::String& version)
{
    juce::MessageManager::callAsync ([callbacks = std::move (callbacks), version] {
        for (const auto& callback : callbacks)
            if (callback)
                callback (version);
    });
}

void UpdateCheckService::cancelAndWait()
{
    cancelled = true;
    std::thread finishing;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Joining outside the lock lets the worker take it for its final step without a deadlock.
        finishing.swap (worker);
    }
    if (finishing.joinable())
        finishing.join();
    const std::lock_guard<std::mutex> guard (lock);
    // Callbacks still queued are dropped, though a fetch that had already finished may have posted
    // its own.
    waiting.clear();
}
} // namespace kest
