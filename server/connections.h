// The open connections: how many in all and from each address, and the way
// to reach every one of them when the server stops.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace scoreserver {

// A connection as the server's stop sees it.
class Closable {
  public:
    virtual ~Closable() = default;
    // Lets the request being answered finish and closes everything else.
    // Safe from any thread.
    virtual void close_for_stop() = 0;
};

class Connections {
  public:
    Connections(int max_total, int max_per_address)
        : max_total_(static_cast<std::size_t>(max_total)),
          max_per_address_(static_cast<std::size_t>(max_per_address)) {}

    // Counts in a new connection from `peer`; false, counting nothing, when
    // it would pass the limit in all or, when `capped`, the one per address.
    bool admit(const std::string &peer, bool capped);
    // The connection `who` (admitted from `peer`) is open and can be closed
    // at stop.
    void enlist(const Closable *who, std::weak_ptr<Closable> connection);
    // Counts out a connection admitted from `peer` (and enlisted as `who`).
    void release(const std::string &peer, const Closable *who);

    std::size_t open() const;
    // close_for_stop() on every enlisted connection.
    void close_all();

  private:
    const std::size_t max_total_;
    const std::size_t max_per_address_;
    mutable std::mutex lock_;
    std::size_t open_ = 0;
    std::unordered_map<std::string, std::size_t> per_address_;
    std::unordered_map<const Closable *, std::weak_ptr<Closable>> enlisted_;
};

} // namespace scoreserver
