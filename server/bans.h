// Bans on names and addresses, as the operators set them with
// `glorbix-server admin ban`: the list as read from the database, what it
// refuses, and the reading of a ban's address as an operator writes it.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage.h"

namespace scoreserver {

// Reads an address ban: an IPv4 or IPv6 address, alone or followed by /24
// (IPv4) or /64 (IPv6) for its network; /32 and /128 are the address
// alone. `canonical` gets the form the database keeps (a network with its
// host bits cleared, IPv4 written as IPv6 as plain IPv4). False with a
// one-line `error` for anything else.
bool read_address_ban(const std::string &text, std::string &canonical, std::string &error);

// A name ban's value as kept: the name in lower case (names are ASCII).
std::string name_ban_value(const std::string &name);

class BanList {
  public:
    BanList() = default;
    explicit BanList(const std::vector<Ban> &bans);

    bool bans_name(const std::string &name) const;
    bool bans_address(const boost::asio::ip::address &client) const;
    bool empty() const { return names_.empty() && addresses_.empty(); }

  private:
    struct Network {
        boost::asio::ip::address base;
        int prefix = 0; // bits that must match
    };
    std::vector<std::string> names_; // lower case, sorted
    std::vector<Network> addresses_;
};

// The ban list a server checks submissions and tickets against: read from
// the database at most `cache_ms` before it is used, so that a ban reaches
// every server on the database within that time.
class BanCache {
  public:
    explicit BanCache(ScoreStore &store, std::chrono::milliseconds cache_time)
        : store_(store), cache_time_(cache_time) {}

    // The list while it is fresh; null when it must be read again. Never waits.
    std::shared_ptr<const BanList> fresh() const;

    // The list, read from the database unless another reader just did.
    // Blocks (a database worker's call).
    Outcome read(Clock::time_point deadline, std::shared_ptr<const BanList> &list,
                 std::string &error);

  private:
    struct Reading {
        BanList list;
        Clock::time_point read_at;
    };
    bool fresh(const Reading &reading) const {
        return Clock::now() - reading.read_at < cache_time_;
    }

    ScoreStore &store_;
    const std::chrono::milliseconds cache_time_;
    std::timed_mutex read_lock_; // one read at a time; those waiting take its result
    // Read with std::atomic_load, replaced with std::atomic_store.
    std::shared_ptr<const Reading> latest_;
};

} // namespace scoreserver
