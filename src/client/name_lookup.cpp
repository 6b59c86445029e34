#include "name_lookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>

namespace {

struct Lookup {
    bool done = false;
    int status = ARES_ENOTFOUND;
    std::vector<std::string> *addresses;
};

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

// Waits for the lookup's sockets until c-ares has an answer or the deadline
// passes; false when it passed.
bool run_until(ares_channel channel, const Lookup &lookup,
               std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    while (!lookup.done) {
        const auto left = duration_cast<microseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            return false;
        timeval longest{static_cast<time_t>(left.count() / 1000000),
                        static_cast<suseconds_t>(left.count() % 1000000)};
        timeval wait;
        fd_set readable, writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        const int descriptors_end = ares_fds(channel, &readable, &writable);
        if (descriptors_end == 0) // nothing to wait for: the answer came without the network
            break;
        select(descriptors_end, &readable, &writable, nullptr,
               ares_timeout(channel, &longest, &wait));
        ares_process(channel, &readable, &writable);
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
    ares_channel channel = nullptr;
    if (!ready || ares_init(&channel) != ARES_SUCCESS)
        return LookupResult::failed;
    Lookup lookup;
    lookup.addresses = &addresses;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ares_getaddrinfo(channel, host.c_str(), nullptr, &hints, take_addresses, &lookup);
    const bool in_time = run_until(channel, lookup, deadline);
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
