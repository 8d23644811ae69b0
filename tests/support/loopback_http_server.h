/*
 * Serves HTTP answers from a single background thread on the loopback interface. The constructor
 * binds to port 0 so the system picks a free port, reads that port back, and only then starts
 * serve(). serve() polls the listener in 20 ms steps so it notices stopping, and accepts and
 * answers one connection at a time, closing each one afterwards. answer() reads the request
 * headers, records the target under the mutex, asks the route for an Answer, and then waits, holds
 * the connection, or replies. If socket setup fails, port stays 0, no thread starts, and
 * isListening() reports false.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

// A tiny HTTP/1.1 server on 127.0.0.1 and a port of the system's choosing, for tests that make real requests:
// one connection at a time, one answer per connection, chosen by a function of the request's target.
namespace kest::test
{
class LoopbackHttpServer
{
public:
    struct Answer
    {
        int status = 200;
        std::string body;
        std::string location;    // sent as a Location header when not empty
        bool neverAnswer = false; // reads the request, then holds the connection open until the server stops
        // The wait runs in 5 ms sleeps, so it can overrun by up to one step, and it ends early
        // once the server is stopping.
        int delayMilliseconds = 0;

        Answer() = default;
        Answer (int statusCode, std::string bodyText = {}, std::string locationHeader = {}, bool holdOpen = false,
                int delay = 0)
            : status (statusCode), body (std::move (bodyText)), location (std::move (locationHeader)),
              neverAnswer (holdOpen), delayMilliseconds (delay)
        {
        }
    };
    using Route = std::function<Answer (const std::string& target)>;

    explicit LoopbackHttpServer (Route routeToUse) : route (std::move (routeToUse))
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // Port 0 asks the system for any free port. getsockname then reports the chosen one, so
        // port is non-zero only when bind, listen and getsockname all succeeded.
        address.sin_port = 0;
        socklen_t length = sizeof (address);
        if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (listener, 8) != 0
            || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            return;
        port = ntohs (address.sin_port);
        thread = std::thread ([this] { serve(); });
    }

    ~LoopbackHttpServer()
    {
        // Setting stopping first lets serve() and any answer() in progress leave their loops. The
        // join can still wait for up to the 2-second read timeout if a client has connected but
        // sent nothing.
        stopping = true;
        if (thread.joinable())
            thread.join();
        ::close (listener);
    }

    // "http://127.0.0.1:<port>", the base address to hand a client.
    std::string baseAddress() const { return "http://127.0.0.1:" + std::to_string (port); }
    bool isListening() const { return port != 0; }

    // The count covers every accepted connection, including ones that closed before sending a
    // complete request.
    int connections() const { return connectionCount.load(); }
    // Returns a copy taken under the lock, so the caller holds a snapshot while the server thread
    // may still append targets.
    std::vector<std::string> targets() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return seenTargets;
    }

private:
    // A positive poll result means the socket is ready; a timeout and an error both give false.
    bool waitReadable (int socket, int milliseconds) const
    {
        pollfd entry { socket, POLLIN, 0 };
        return ::poll (&entry, 1, milliseconds) > 0;
    }

    void serve()
    {
        while (! stopping)
        {
            if (! waitReadable (listener, 20))
                continue;
            const int connection = ::accept (listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            ++connectionCount;
            answer (connection);
            ::close (connection);
        }
    }

    void answer (int connection)
    {
        std::string request;
        char buffer[1024];
        // Reading stops at the blank line that ends the headers, and any body is ignored. A closed
        // or failed connection ends the exchange unanswered. Two seconds of silence end the
        // reading, and the server then answers from whatever has arrived.
        while (request.find ("\r\n\r\n") == std::string::npos && ! stopping && waitReadable (connection, 2000))
        {
            const auto received = ::recv (connection, buffer, sizeof (buffer), 0);
            if (received <= 0)
                return;
            request.append (buffer, (size_t) received);
        }
        const auto firstSpace = request.find (' ');
        const auto secondSpace = request.find (' ', firstSpace + 1);
        // The target is the text between the first two spaces of the request line: "GET /a?b
        // HTTP/1.1" gives "/a?b". With no space at all it is empty, and with only one space it
        // runs to the end of the request.
        const auto target = firstSpace == std::string::npos ? std::string() : request.substr (firstSpace + 1, secondSpace - firstSpace - 1);
        {
            const std::lock_guard<std::mutex> guard (lock);
            seenTargets.push_back (target);
        }

        const auto reply = route (target);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (reply.delayMilliseconds);
        // With neverAnswer this loop runs until the server stops, and the connection is then
        // closed without a reply.
        while ((reply.neverAnswer || std::chrono::steady_clock::now() < until) && ! stopping)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        if (reply.neverAnswer || stopping)
            return;

        // The reason phrase is always "Status", and Connection: close matches closing after one
        // answer. MSG_NOSIGNAL stops a send to a client that has gone away from raising SIGPIPE.
        std::string response = "HTTP/1.1 " + std::to_string (reply.status) + " Status\r\nContent-Type: text/plain\r\nContent-Length: "
                             + std::to_string (reply.body.size()) + "\r\nConnection: close\r\n";
        if (! reply.location.empty())
            response += "Location: " + reply.location + "\r\n";
        response += "\r\n" + reply.body;
        ::send (connection, response.data(), response.size(), MSG_NOSIGNAL);
    }

    Route route;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> connectionCount { 0 };
    // The mutex guards seenTargets only. It is mutable so that the const targets() can lock it.
    mutable std::mutex lock;
    std::vector<std::string> seenTargets;
    std::thread thread;
};
} // namespace kest::test
