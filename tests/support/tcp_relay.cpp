/*
 * Relays loopback TCP connections through one thread that polls the listener and both ends of
 * every link, passing each chunk read straight through with blocking writes. A link whose either
 * side ends or fails is closed on both sides. freeze() sets a flag that makes the loop poll
 * nothing, and uses the round counter to wait until a round that began after the flag has
 * finished.
 */
#include "tcp_relay.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

bool write_all(int fd, const char *data, ssize_t size) {
    while (size > 0) {
        ssize_t written = send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

struct Link {
    int client;
    int server;
};

// Passes on what `from` has for `to`; false once either end is gone.
bool pass_on(int from, int to) {
    char bytes[65536];
    ssize_t got = recv(from, bytes, sizeof bytes, 0);
    return got > 0 && write_all(to, bytes, got);
}

} // namespace

TcpRelay::TcpRelay(int target_port) : target_port_(target_port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // Binding port 0 lets the kernel choose; getsockname reads the chosen port back, and the
    // thread starts only after port_ is set.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(listener_, 128) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("the relay cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay() {
    // Stopping and joining before closing the listener keeps the thread from polling a closed
    // descriptor.
    stopping_ = true;
    thread_.join();
    close(listener_);
}

void TcpRelay::freeze() {
    frozen_ = true;
    // A round that began before may still pass bytes on; the one after it not.
    unsigned now = rounds_;
    // Two increments: the first may end a round that read frozen_ before it was set; the second
    // ends one that began after.
    while (rounds_ - now < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TcpRelay::run() {
    std::vector<Link> links;
    // rounds_ increases also when the body continues, so a frozen loop still counts a round every
    // 20 ms of poll.
    for (; !stopping_; ++rounds_) {
        std::vector<pollfd> watched;
        if (!frozen_) {
            watched.push_back({listener_, POLLIN, 0});
            for (const Link &link : links) {
                watched.push_back({link.client, POLLIN, 0});
                watched.push_back({link.server, POLLIN, 0});
            }
        }
        // When frozen, watched is empty and poll only sleeps and returns 0, so the indexing below
        // runs only with a full list: listener at 0, link i at 1+2i and 2+2i.
        if (poll(watched.data(), watched.size(), 20) <= 0)
            continue;
        std::vector<Link> kept;
        for (std::size_t i = 0; i < links.size(); ++i) {
            const pollfd &client = watched[1 + 2 * i], &server = watched[2 + 2 * i];
            // A hangup or error also sets revents; recv then returns 0 or fails and the link is
            // dropped.
            bool alive = (!client.revents || pass_on(links[i].client, links[i].server)) &&
                         (!server.revents || pass_on(links[i].server, links[i].client));
            if (alive) {
                kept.push_back(links[i]);
            } else {
                close(links[i].client);
                close(links[i].server);
            }
        }
        if (watched[0].revents) {
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            int server = client >= 0 ? connect_to(target_port_) : -1;
            if (server >= 0)
                kept.push_back({client, server});
            else if (client >= 0)
                close(client);
        }
        links.swap(kept);
    }
    for (const Link &link : links) {
        close(link.client);
        close(link.server);
    }
}
