/*
 * Runs UpdateCheckService against a LoopbackHttpServer on this machine, which answers each request
 * with a scripted Answer and records request targets and connection counts. checkOnce launches one
 * check and pumps the message loop until the service is idle, then a little longer, so the
 * callback's value lands in an optional. checkAgainst builds a fresh server and service for each
 * answer, so no case inherits another's connections or state. The later tests cover the redirect
 * rule on its own, time-outs and cancellation when a service is destroyed, one service shared by
 * processors, launches that overlap, and base addresses that must send nothing.
 */
#include "processor/plugin_processor.h"
#include "processor/update_check.h"
#include "tests/presets/preset_test_support.h"
#include "tests/support/loopback_http_server.h"
#include "tools/message_pump.h"

#include <gtest/gtest.h>

#include <optional>

// The update check against a real HTTP server on this machine: what it asks, which answers show a later
// version, and that a request never outlives the service that made it.
namespace kest::test
{
namespace
{
using Answer = LoopbackHttpServer::Answer;

// Launches one check and waits for it to end; the later version it reported, if any.
std::optional<juce::String> checkOnce (UpdateCheckService& service)
{
    std::optional<juce::String> heard;
    service.launchUpdateCheck ([&heard] (const juce::String& version) { heard = version; });
    // The five-second deadline turns a check that never ends into a failed expectation instead of
    // a test that hangs.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (service.isBusy() && juce::Time::getMillisecondCounter() < deadline)
        pumpMessages (5);
    pumpMessages (30); // the answer's hand-over to the message thread
    return heard;
}

std::optional<juce::String> checkAgainst (const Answer& answer)
{
    LoopbackHttpServer server ([answer] (const std::string&) { return answer; });
    UpdateCheckService service (server.baseAddress());
    return checkOnce (service);
}
} // namespace

TEST (UpdateCheck, AsksTheVersionFileWithARandomQuery)
{
    LoopbackHttpServer server ([] (const std::string&) { return Answer { 200, "0.9.4" }; });
    UpdateCheckService service (server.baseAddress());
    checkOnce (service);
    checkOnce (service);
    const auto targets = server.targets();
    ASSERT_EQ (targets.size(), 2u);
    for (const auto& target : targets)
    {
        // rfind at position 0 is a starts-with test: the path must begin exactly with the version
        // file and its query name.
        EXPECT_EQ (target.rfind ("/kest/latest_version.txt?r=", 0), 0u) << target;
        EXPECT_NE (juce::String (target).fromFirstOccurrenceOf ("?r=", false, false).getLargeIntValue(), 0) << target;
    }
    // Two checks against the same server must differ in their query, so the value changes from
    // request to request.
    EXPECT_NE (targets[0], targets[1]);
}

TEST (UpdateCheck, RepliesThatNameALaterVersionAreReportedAsSent)
{
    const std::pair<std::string, const char*> cases[] {
        { "0.9.4", nullptr },      { "0.9.5", "0.9.5" },         { "0.10", "0.10" },   { "1.0", "1.0" },
        { "0.9.4.1", "0.9.4.1" },  { "0.9", nullptr },           { "0.9.3", nullptr }, { "0.9.5\n", "0.9.5" },
        { "v1.0", nullptr },       { "1.0.0-beta", "1.0.0-beta" }, { "", nullptr },     { "abc", nullptr },
        { "123456789012345678901234567890", nullptr },           { "nginx/1.18.0", nullptr },
        { std::string ("1.0\0\x01", 5), nullptr },
    };
    for (const auto& [body, reported] : cases)
    {
        const auto heard = checkAgainst ({ 200, body });
        if (reported == nullptr)
            EXPECT_FALSE (heard.has_value()) << "reply \"" << body << "\" reported " << heard.value_or ("").toStdString();
        else
            EXPECT_EQ (heard.value_or ("(nothing)"), reported) << "reply \"" << body << "\"";
    }
}

TEST (UpdateCheck, ErrorPagesRedirectsDownToHttpAndLongBodiesShowNothing)
{
    LoopbackHttpServer target ([] (const std::string&) { return Answer { 200, "9.9" }; });
    // Covers an error status with a version-like body, a 500 carrying a later version, a redirect
    // to plain http, a redirect to ftp, and a 200 whose body is one byte too long.
    const Answer cases[] {
        { 404, "nginx/1.18.0" },
        { 500, "2.0" },
        { 302, "", target.baseAddress() + "/kest/latest_version.txt" },
        { 301, "", "ftp://127.0.0.1/kest/latest_version.txt" },
        { 200, std::string (62, ' ') + "2.0" },   // 65 bytes, though the trimmed text would be a version
    };
    for (const auto& answer : cases)
        EXPECT_FALSE (checkAgainst (answer).has_value()) << answer.status << " " << answer.body.size() << " bytes";
    // The 302 pointed at target, so a connection count of zero shows that the plain-http redirect
    // was never followed.
    EXPECT_EQ (target.connections(), 0); // the plain-http redirect was never followed
    // 61 spaces plus "2.0" makes 64 bytes, which is accepted and trimmed. With 65 bytes in the
    // case above, the size limit falls between 64 and 65.
    EXPECT_EQ (checkAgainst ({ 200, std::string (61, ' ') + "2.0" }).value_or ("(nothing)"), "2.0"); // 64 bytes
}

TEST (UpdateCheck, RedirectsAreFollowedOnlyToHttpsAndAtMostFiveTimes)
{
    // Four earlier hops still allow a redirect, but five refuse it. The scheme is matched without
    // regard to case, and an empty location is refused.
    const std::tuple<int, const char*, bool> cases[] {
        { 0, "https://updates.example.org/kest/latest_version.txt", true },
        { 4, "HTTPS://updates.example.org/v", true },
        { 5, "https://updates.example.org/v", false },
        { 0, "http://updates.example.org/v", false },
        { 0, "ftp://updates.example.org/v", false },
        { 0, "", false },
    };
    for (const auto& [hops, location, allowed] : cases)
        EXPECT_EQ (UpdateCheckService::redirectAllowed (hops, location), allowed) << hops << " " << location;
}

TEST (UpdateCheck, AServerThatNeverAnswersShowsNothingAndDoesNotHoldUpTheService)
{
    LoopbackHttpServer server ([] (const std::string&) { return Answer { 200, "2.0", {}, true }; });
    {
        UpdateCheckService service (server.baseAddress());
        // Both time-outs sit well under checkOnce's five-second deadline, so the check ends
        // through a time-out rather than through the deadline.
        service.setTimeouts (3000, 400);
        EXPECT_FALSE (checkOnce (service).has_value());
    }

    bool heard = false;
    const auto start = juce::Time::getMillisecondCounter();
    {
        UpdateCheckService service (server.baseAddress()); // the default time-outs: seconds
        service.launchUpdateCheck ([&heard] (const juce::String&) { heard = true; });
        // The pause lets the request reach the silent server, so the service is still busy when it
        // goes out of scope.
        juce::Thread::sleep (100);
        EXPECT_TRUE (service.isBusy());
    }
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 600u); // cancelled and joined, not waited out
    pumpMessages (50);
    // Even after the message loop is pumped, the cancelled request must not deliver a callback.
    EXPECT_FALSE (heard);
}

TEST (UpdateCheck, EveryProcessorHoldsTheOneServiceAndTheLastToGoCancelsItsRequest)
{
    TemporaryHome home;
    LoopbackHttpServer server ([] (const std::string&) { return Answer { 200, "2.0", {}, true }; });
    auto first = std::make_unique<KestV2AudioProcessor>();
    auto second = std::make_unique<KestV2AudioProcessor>();
    // Both processors point at the same service object, so the base address set through first
    // applies to second as well.
    ASSERT_EQ (&*first->updateCheck, &*second->updateCheck);
    first->updateCheck->setBaseAddress (server.baseAddress());
    first->updateCheck->launchUpdateCheck ([] (const juce::String&) { ADD_FAILURE() << "no answer was sent"; });
    juce::Thread::sleep (100);

    first.reset();
    // Destroying one holder must leave the shared request running. Only the last holder's
    // destruction, timed below, cancels it.
    EXPECT_TRUE (second->updateCheck->isBusy()); // another instance still holds it: the request goes on

    const auto start = juce::Time::getMillisecondCounter();
    second.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 600u);
    pumpMessages (50);
}

TEST (UpdateCheck, OneRequestAtATimeAndEveryCallerHearsItsAnswer)
{
    LoopbackHttpServer server ([] (const std::string&) { return Answer { 200, "1.2.3", {}, false, 200 }; });
    UpdateCheckService service (server.baseAddress());
    juce::StringArray heard;
    service.launchUpdateCheck ([&heard] (const juce::String& v) { heard.add ("first " + v); });
    service.launchUpdateCheck ([&heard] (const juce::String& v) { heard.add ("second " + v); });
    // checkOnce is a third launch made while the first is still in flight. All three share one
    // request, as the single connection and the single started request show.
    EXPECT_EQ (checkOnce (service), std::optional<juce::String> ("1.2.3"));
    EXPECT_EQ (server.connections(), 1);
    EXPECT_EQ (service.requestsStarted(), 1);
    EXPECT_EQ (heard, juce::StringArray ({ "first 1.2.3", "second 1.2.3" }));
}

TEST (UpdateCheck, AHostThatCannotExistOrNoHostAtAllSendsNoRequest)
{
    for (const auto* base : { "https://updates.kest.example", "https://UPDATES.KEST.EXAMPLE/", "https://version.invalid", "" })
    {
        UpdateCheckService service (base);
        service.launchUpdateCheck ([] (const juce::String&) { ADD_FAILURE() << "an answer without a request"; });
        // The service reports idle right after the launch, so these bases are refused at once,
        // whatever their case and whether or not they end in a slash.
        EXPECT_FALSE (service.isBusy()) << base;
        EXPECT_EQ (service.requestsStarted(), 0) << base;
    }
    // A build configured with the default host is one of these.
    if (UpdateCheckService::builtInBaseAddress() == "https://updates.kest.example")
    {
        UpdateCheckService builtIn;
        builtIn.launchUpdateCheck ([] (const juce::String&) {});
        EXPECT_EQ (builtIn.requestsStarted(), 0);
    }
}
} // namespace kest::test
