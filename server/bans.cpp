/*
 * Reads the bans that operators write and checks clients against them. read_address_ban turns an
 * operator's text into the canonical string the database keeps. BanList parses those stored
 * strings back into networks and lower-case names. BanCache publishes the latest BanList through
 * an atomically swapped shared_ptr: readers take it without locking, while a timed mutex lets only
 * one database read run at a time.
 */
#include "bans.h"

#include <algorithm>
#include <cctype>

namespace scoreserver {

namespace {

using boost::asio::ip::address;

address plain_address(const address &a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    return a;
}

// The address with every bit past the first `prefix` cleared.
address masked(const address &a, int prefix) {
    if (a.is_v4()) {
        auto bytes = a.to_v4().to_bytes();
        for (int bit = prefix; bit < 32; ++bit)
            bytes[bit / 8] &= static_cast<unsigned char>(~(0x80 >> (bit % 8)));
        return boost::asio::ip::address_v4(bytes);
    }
    auto bytes = a.to_v6().to_bytes();
    for (int bit = prefix; bit < 128; ++bit)
        bytes[bit / 8] &= static_cast<unsigned char>(~(0x80 >> (bit % 8)));
    return boost::asio::ip::address_v6(bytes);
}

} // namespace

bool read_address_ban(const std::string &text, std::string &canonical, std::string &error) {
    auto slash = text.find('/');
    boost::system::error_code bad;
    address a = boost::asio::ip::make_address(text.substr(0, slash), bad);
    // An address with a zone, such as fe80::1%eth0, is refused even when make_address accepts it.
    if (bad || text.substr(0, slash).find('%') != std::string::npos) {
        error = "not an IP address: '" + text.substr(0, slash) + "'";
        return false;
    }
    a = plain_address(a);
    const int whole = a.is_v4() ? 32 : 128;
    const std::string network = a.is_v4() ? "24" : "64";
    int prefix = whole;
    if (slash != std::string::npos) {
        std::string bits = text.substr(slash + 1);
        // Only the network size or the full length is accepted. /32 or /128 leaves prefix at
        // whole, so canonical gets no suffix.
        if (bits == network)
            prefix = std::stoi(network);
        else if (bits != std::to_string(whole)) {
            error = "an " + std::string(a.is_v4() ? "IPv4" : "IPv6") + " ban takes /" + network +
                    " or /" + std::to_string(whole) + ", not '/" + bits + "'";
            return false;
        }
    }
    canonical = masked(a, prefix).to_string();
    if (prefix != whole)
        canonical += "/" + std::to_string(prefix);
    return true;
}

std::string name_ban_value(const std::string &name) {
    std::string lower = name;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

BanList::BanList(const std::vector<Ban> &bans) {
    for (const Ban &ban : bans) {
        if (ban.kind == Ban::Kind::name) {
            names_.push_back(name_ban_value(ban.value));
            continue;
        }
        auto slash = ban.value.find('/');
        boost::system::error_code bad;
        address base = boost::asio::ip::make_address(ban.value.substr(0, slash), bad);
        if (bad) // not written by `admin ban`: it bans nothing
            continue;
        int prefix = slash == std::string::npos ? (base.is_v4() ? 32 : 128)
                                                : std::atoi(ban.value.c_str() + slash + 1);
        addresses_.push_back({plain_address(base), prefix});
    }
    // Sorting lets bans_name use binary_search.
    std::sort(names_.begin(), names_.end());
}

bool BanList::bans_name(const std::string &name) const {
    // Both sides are lowered, so a client named "Bob" matches a ban on "BOB".
    return !names_.empty() &&
           std::binary_search(names_.begin(), names_.end(), name_ban_value(name));
}

bool BanList::bans_address(const address &client) const {
    address a = plain_address(client);
    for (const Network &network : addresses_)
        if (network.base.is_v4() == a.is_v4() && masked(a, network.prefix) == network.base)
            return true;
    return false;
}

std::shared_ptr<const BanList> BanCache::fresh() const {
    std::shared_ptr<const Reading> reading = std::atomic_load(&latest_);
    if (!reading || !fresh(*reading))
        return nullptr;
    // The aliasing constructor points at the list while sharing ownership of the whole Reading, so
    // the list outlives any later atomic_store that replaces latest_.
    return std::shared_ptr<const BanList>(reading, &reading->list);
}

Outcome BanCache::read(Clock::time_point deadline, std::shared_ptr<const BanList> &list,
                       std::string &error) {
    // asked is taken before waiting for the lock, so that a read finished by another caller during
    // the wait can count as fresh for this one.
    const Clock::time_point asked = Clock::now();
    std::unique_lock<std::timed_mutex> one_at_a_time(read_lock_, deadline);
    if (!one_at_a_time.owns_lock()) { // another read of a database that hangs
        error = "the bans could not be read in time";
        return Outcome::unavailable;
    }
    // A read that began after this call did, while it waited for the lock,
    // serves it as well as one of its own.
    std::shared_ptr<const Reading> reading = std::atomic_load(&latest_);
    // Only a reading that began after this call arrived is reused. An older one, even if it is
    // still within cache_time_, is read again here.
    if (!reading || reading->read_at < asked) {
        auto read = std::make_shared<Reading>();
        read->read_at = Clock::now();
        std::vector<Ban> bans;
        Outcome outcome = store_.bans(deadline, bans, error);
        // On failure latest_ is left as it was, so fresh() keeps serving the old list until it
        // expires.
        if (outcome != Outcome::ok)
            return outcome;
        read->list = BanList(bans);
        reading = read;
        std::atomic_store(&latest_, reading);
    }
    list = std::shared_ptr<const BanList>(reading, &reading->list);
    return Outcome::ok;
}

} // namespace scoreserver
