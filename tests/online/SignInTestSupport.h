#pragma once

#include "online/SystemBrowser.h"

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace online_testing
{
/** Takes the place of the system browser while it lives and keeps every page it was asked to open. */
class BrowserStandIn
{
public:
    BrowserStandIn()
    {
        previous = SystemBrowser::setOpener ([this] (const juce::URL& url)
        {
            const std::lock_guard<std::mutex> sl (lock);
            opened.push_back (url);
            return true;
        });
    }

    ~BrowserStandIn() { SystemBrowser::setOpener (std::move (previous)); }

    std::vector<juce::URL> pages() const
    {
        const std::lock_guard<std::mutex> sl (lock);
        return opened;
    }

    /** The value of a query parameter of the last page opened. */
    juce::String lastParameter (const juce::String& name) const
    {
        const auto all = pages();

        if (all.empty())
            return {};

        const auto& url = all.back();
        const auto index = url.getParameterNames().indexOf (name);
        return index >= 0 ? url.getParameterValues()[index] : juce::String();
    }

private:
    mutable std::mutex lock;
    std::vector<juce::URL> opened;
    SystemBrowser::Opener previous;
};

/** A raw loopback client, as a browser would connect: optionally from another
    loopback address, optionally sending nothing. */
class LoopbackClient
{
public:
    explicit LoopbackClient (int port, const char* fromAddress = "127.0.0.1")
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);

        sockaddr_in local {};
        local.sin_family = AF_INET;
        ::inet_pton (AF_INET, fromAddress, &local.sin_addr);
        ::bind (fd, reinterpret_cast<sockaddr*> (&local), sizeof (local));

        sockaddr_in remote {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons ((uint16_t) port);
        ::inet_pton (AF_INET, "127.0.0.1", &remote.sin_addr);
        connected = ::connect (fd, reinterpret_cast<sockaddr*> (&remote), sizeof (remote)) == 0;
    }

    ~LoopbackClient()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isConnected() const noexcept { return connected; }

    void send (const std::string& text) { [[maybe_unused]] auto sent = ::send (fd, text.data(), text.size(), MSG_NOSIGNAL); }

    void close()
    {
        ::close (fd);
        fd = -1;
    }

    /** Everything the peer sends until it closes (or timeoutMs passes). */
    std::string readAll (int timeoutMs = 3000)
    {
        std::string reply;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (juce::Time::getMillisecondCounter() < end)
        {
            pollfd p { fd, POLLIN, 0 };

            if (::poll (&p, 1, 20) <= 0)
                continue;

            char buffer[2048];
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n <= 0)
                break;

            reply.append (buffer, (size_t) n);
        }

        return reply;
    }

private:
    int fd = -1;
    bool connected = false;
};

/** One browser request line with the given query. */
inline std::string browserRequest (const juce::String& query, const juce::String& method = "GET", const juce::String& path = "/")
{
    return (method + " " + path + "?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n").toStdString();
}

/** Keeps other test processes off the sign-in ports while it lives. */
class ScopedSignInPorts
{
public:
    ScopedSignInPorts() : lock ("BrindlexSignInPortsForTests") { locked = lock.enter (60000); }
    bool isHeld() const noexcept { return locked; }

private:
    juce::InterProcessLock lock;
    bool locked = false;
};
} // namespace online_testing
