#include "name_lookup.h"

#include <algorithm>
#include <ares.h>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>

namespace {

struct Lookup {
    bool done = false;
    int status = ARES_ENOTFOUND;
    std::vector<std::string> *addresses;
};

// The sockets c-ares wants watched, as it reports them. Watched with poll(),
// which, unlike select(), takes descriptors of any number: a game may hold
// more than 1024 files open.
struct WatchedSockets {
    std::vector<pollfd> sockets;
};

void watch_socket(void *watched_pointer, ares_socket_t socket, int readable, int writable) {
    std::vector<pollfd> &sockets = static_cast<WatchedSockets *>(watched_pointer)->sockets;
    const auto same = [socket](const pollfd &watched) { return watched.fd == socket; };
    sockets.erase(std::remove_if(sockets.begin(), sockets.end(), same), sockets.end());
    if (readable || writable)
        sockets.push_back(pollfd{
            socket, static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0});
}

void take_addresses(void *lookup_pointer, int status, int, ares_addrinfo *result) {
    Lookup &lookup = *static_cast<Lookup *>(lookup_pointer);
    lookup.done = true;
    lookup.status = status;
    if (!result)
        return;
    for (const ares_addrinfo_node *node = result->nodes; node; node = node->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        const void *address =
            node->ai_family == AF_INET6
                ? static_cast<const void *>(
                      &reinterpret_cast<const sockaddr_in6 *>(node->ai_addr)->sin6_addr)
                : static_cast<const void *>(
                      &reinterpret_cast<const sockaddr_in *>(node->ai_addr)->sin_addr);
        if (inet_ntop(node->ai_family, address, text, sizeof text))
            lookup.addresses->push_back(text);
    }
    ares_freeaddrinfo(result);
}

// How long to wait for the sockets: until c-ares's next time-out, but not
// past the deadline. Rounded up, so that the wait does not end just before.
int wait_in_milliseconds(ares_channel channel, std::chrono::microseconds left) {
    timeval longest{static_cast<time_t>(left.count() / 1000000),
                    static_cast<suseconds_t>(left.count() % 1000000)};
    timeval shortest;
    const timeval *wait = ares_timeout(channel, &longest, &shortest);
    return static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);
}

// Hands c-ares what happened on its sockets, and its time-outs when nothing
// did.
void process_events(ares_channel channel, const std::vector<pollfd> &polled) {
    bool any = false;
    for (const pollfd &socket : polled) {
        if (!socket.revents)
            continue;
        any = true;
        const bool readable = socket.revents & (POLLIN | POLLERR | POLLHUP);
        const bool writable = socket.revents & (POLLOUT | POLLERR | POLLHUP);
        ares_process_fd(channel, readable ? socket.fd : ARES_SOCKET_BAD,
                        writable ? socket.fd : ARES_SOCKET_BAD);
    }
    if (!any)
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

// Waits for the lookup's sockets until c-ares has an answer or the deadline
// passes; false when it passed.
bool run_until(ares_channel channel, const WatchedSockets &watched, const Lookup &lookup,
               std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    while (!lookup.done) {
        const auto left = duration_cast<microseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            return false;
        // A copy: c-ares changes the list while it processes the events.
        std::vector<pollfd> polled = watched.sockets;
        const int ready = poll(polled.data(), polled.size(), wait_in_milliseconds(channel, left));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready >= 0)
            process_events(channel, polled);
    }
    return true;
}

} // namespace

bool is_numeric_address(const std::string &host) {
    in_addr ignored;
    return inet_pton(AF_INET, host.c_str(), &ignored) == 1;
}

LookupResult look_up(const std::string &host, std::chrono::steady_clock::time_point deadline,
                     std::vector<std::string> &addresses) {
    static const bool ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    WatchedSockets watched; // outlives the channel, which reports its sockets closed
    ares_options options{};
    options.sock_state_cb = watch_socket;
    options.sock_state_cb_data = &watched;
    ares_channel channel = nullptr;
    if (!ready || ares_init_options(&channel, &options, ARES_OPT_SOCK_STATE_CB) != ARES_SUCCESS)
        return LookupResult::failed;
    Lookup lookup;
    lookup.addresses = &addresses;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ares_getaddrinfo(channel, host.c_str(), nullptr, &hints, take_addresses, &lookup);
    const bool in_time = run_until(channel, watched, lookup, deadline);
    ares_destroy(channel); // ends a lookup still under way
    if (!in_time)
        return LookupResult::out_of_time;
    if (lookup.status == ARES_SUCCESS && !addresses.empty())
        return LookupResult::found;
    if (lookup.status == ARES_ENOTFOUND || lookup.status == ARES_ENODATA ||
        lookup.status == ARES_SUCCESS)
        return LookupResult::not_found;
    return LookupResult::failed;
}
