/*
 * Runs a loopback HTTP server on one thread. The constructor binds to a system-chosen port and
 * starts serve(), which polls the listener every 20 ms, accepts and reads each request, counts it
 * and queues the socket with a due time delayMs ahead. Due sockets get one fixed JSON answer and
 * are closed; the destructor sets stopping, joins and closes the listener.
 */
#include "tests/host/clap_gui/slow_update_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace kest::test
{
namespace
{
using Clock = std::chrono::steady_clock;

struct Waiting
{
    int socket;
    Clock::time_point answerAt;
};
} // namespace

SlowUpdateServer::SlowUpdateServer (int delay, std::string answerBody) : delayMs (delay), body (std::move (answerBody))
{
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname then reads back which one it picked.
    address.sin_port = 0;
    socklen_t length = sizeof (address);
    if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (listener, 16) != 0
        || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        ::close (listener);
        // On any failure port stays 0, so listening() is false and no thread starts.
        listener = -1;
        return;
    }
    port = ntohs (address.sin_port);
    thread = std::thread ([this] { serve(); });
}

SlowUpdateServer::~SlowUpdateServer()
{
    // serve() sees this within one pass of its loop, which can take about 220 ms while a request
    // read is pending.
    stopping.store (true);
    if (thread.joinable())
        thread.join();
    if (listener >= 0)
        ::close (listener);
}

std::string SlowUpdateServer::url() const
{
    return "http://127.0.0.1:" + std::to_string (port) + "/";
}

void SlowUpdateServer::serve()
{
    std::vector<Waiting> waiting;
    const auto answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                      + std::to_string (body.size()) + "\r\n\r\n" + body;

    while (! stopping.load())
    {
        pollfd incoming { listener, POLLIN, 0 };
        if (::poll (&incoming, 1, 20) > 0 && (incoming.revents & POLLIN) != 0)
        {
            const int client = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
            {
                char request[2048];
                pollfd readable { client, POLLIN, 0 };
                // The request is read once and ignored; it is counted even when nothing arrived
                // within 200 ms.
                if (::poll (&readable, 1, 200) > 0)
                    (void) ::recv (client, request, sizeof (request), 0);
                requests.fetch_add (1);
                waiting.push_back ({ client, Clock::now() + std::chrono::milliseconds (delayMs) });
            }
        }

        const auto now = Clock::now();
        for (auto it = waiting.begin(); it != waiting.end();)
        {
            if (now < it->answerAt)
            {
                ++it;
                continue;
            }
            (void) ::send (it->socket, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close (it->socket);
            // MSG_NOSIGNAL on the send keeps a client that has already gone from raising SIGPIPE.
            it = waiting.erase (it);
        }
    }

    for (const auto& w : waiting)
        ::close (w.socket);
}
} // namespace kest::test
