#pragma once

#include <atomic>
#include <string>
#include <thread>

// An update server on loopback that takes its time: it accepts every connection at once, reads the request,
// and answers only after `delay` (or closes unanswered when it stops first). A plug-in's update check that
// asks it is still waiting when the test unloads the plug-in. It listens on 127.0.0.1 only, on a port the
// system picks, and its one thread ends with it.
namespace kest::test
{
class SlowUpdateServer
{
public:
    SlowUpdateServer (int delayMs, std::string answerBody);
    ~SlowUpdateServer();
    SlowUpdateServer (const SlowUpdateServer&) = delete;
    SlowUpdateServer& operator= (const SlowUpdateServer&) = delete;

    bool listening() const noexcept { return port != 0; }
    // "http://127.0.0.1:<port>/", the address to hand the update check.
    std::string url() const;
    int requestsSeen() const noexcept { return requests.load(); }

private:
    void serve();

    const int delayMs;
    const std::string body;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> requests { 0 };
    std::thread thread;
};
} // namespace kest::test
