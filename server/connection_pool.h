// Database connections shared by the worker threads: at most `capacity`
// open, each opened when first needed, and one that broke is dropped and
// replaced by a new one on demand, so the pool reconnects by itself once the
// database is back.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "metrics.h"
#include "storage.h"

namespace scoreserver {

// Connection needs `bool still_usable()`, asked before an idle connection
// is handed out again.
template <typename Connection> class ConnectionPool {
  public:
    using Opener = std::function<Outcome(
        Clock::time_point deadline, std::unique_ptr<Connection> &connection, std::string &error)>;

    ConnectionPool(int capacity, Opener open) : capacity_(capacity), open_(std::move(open)) {}
    ConnectionPool(const ConnectionPool &) = delete;
    ConnectionPool &operator=(const ConnectionPool &) = delete;

    // One connection for one caller; back to the pool when the lease ends,
    // unless it was discarded.
    class Lease {
      public:
        Lease() = default;
        Lease(Lease &&other) noexcept { *this = std::move(other); }
        Lease &operator=(Lease &&other) noexcept {
            end();
            pool_ = other.pool_;
            connection_ = std::move(other.connection_);
            other.pool_ = nullptr;
            return *this;
        }
        ~Lease() { end(); }
        Connection &operator*() const { return *connection_; }
        Connection *operator->() const { return connection_.get(); }
        // The connection broke: it is closed instead of going back.
        void discard() { connection_.reset(); }

      private:
        friend class ConnectionPool;
        void end() {
            if (pool_)
                pool_->give_back(std::move(connection_));
            pool_ = nullptr;
        }
        ConnectionPool *pool_ = nullptr;
        std::unique_ptr<Connection> connection_;
    };

    // Waits until `deadline` at most for a free place, then hands out an idle
    // connection or opens a new one.
    Outcome acquire(Clock::time_point deadline, Lease &lease, std::string &error) {
        lease = Lease(); // before the lock: giving a connection back takes it
        std::unique_ptr<Connection> connection;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                while (!idle_.empty()) {
                    connection = std::move(idle_.back());
                    idle_.pop_back();
                    if (connection->still_usable())
                        return hand_out(lease, std::move(connection));
                    connection.reset();
                    --open_count_;
                    ++broken_;
                }
                if (open_count_ < capacity_)
                    break;
                if (freed_.wait_until(lock, deadline) == std::cv_status::timeout) {
                    error = "every database connection is busy";
                    return Outcome::unavailable;
                }
            }
            ++open_count_; // the place is taken while the connection opens
        }
        Outcome outcome = open_(deadline, connection, error);
        if (outcome != Outcome::ok) {
            give_back(nullptr, false);
            return outcome;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (broken_ > 0) { // this one replaces one that broke
                --broken_;
                metrics::count_reconnect();
            }
        }
        return hand_out(lease, std::move(connection));
    }

  private:
    Outcome hand_out(Lease &lease, std::unique_ptr<Connection> connection) {
        lease.pool_ = this;
        lease.connection_ = std::move(connection);
        return Outcome::ok;
    }

    // Null when the connection was discarded (`broken`) or could not be opened.
    void give_back(std::unique_ptr<Connection> connection, bool broken = true) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connection)
            idle_.push_back(std::move(connection));
        else
            --open_count_;
        if (!connection && broken)
            ++broken_;
        freed_.notify_one();
    }

    const int capacity_;
    const Opener open_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Connection>> idle_;
    int open_count_ = 0; // idle, leased or being opened
    int broken_ = 0;     // connections that broke and are not yet replaced
};

} // namespace scoreserver
