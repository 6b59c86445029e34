// The lookup of the server's host name, on the calling thread and within the
// exchange's time limit (with c-ares, which reads the system's hosts file and
// DNS servers). libcurl's own lookup runs on a thread of its own and, when an
// exchange ends, waits for the system's resolver however long that takes;
// given the addresses found here, libcurl looks nothing up.
#pragma once

#include <chrono>
#include <string>
#include <vector>

enum class LookupResult {
    found,       // `addresses` holds them
    not_found,   // no address known in DNS or the hosts file
    failed,      // the name servers could not be asked or gave no answer in their own time
    out_of_time, // the deadline passed first
};

// The IPv4 and IPv6 addresses of `host`, as text ("192.0.2.1", "2001:db8::1").
LookupResult look_up(const std::string &host, std::chrono::steady_clock::time_point deadline,
                     std::vector<std::string> &addresses);

// True for an IPv4 address written as such: nothing to look up.
bool is_numeric_address(const std::string &host);
