#include "connections.h"

#include <vector>

namespace scoreserver {

bool Connections::admit(const std::string &peer, bool capped) {
    std::lock_guard<std::mutex> guard(lock_);
    if (open_ >= max_total_)
        return false;
    auto found = per_address_.find(peer);
    std::size_t from_peer = found == per_address_.end() ? 0 : found->second;
    if (capped && from_peer >= max_per_address_)
        return false;
    ++open_;
    per_address_[peer] = from_peer + 1;
    return true;
}

void Connections::enlist(const Closable *who, std::weak_ptr<Closable> connection) {
    std::lock_guard<std::mutex> guard(lock_);
    enlisted_[who] = std::move(connection);
}

void Connections::release(const std::string &peer, const Closable *who) {
    std::lock_guard<std::mutex> guard(lock_);
    enlisted_.erase(who);
    --open_;
    auto found = per_address_.find(peer);
    if (found != per_address_.end() && --found->second == 0)
        per_address_.erase(found);
}

std::size_t Connections::open() const {
    std::lock_guard<std::mutex> guard(lock_);
    return open_;
}

void Connections::close_all() {
    std::vector<std::shared_ptr<Closable>> everyone;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto &entry : enlisted_)
            if (auto connection = entry.second.lock())
                everyone.push_back(std::move(connection));
    }
    // Outside the lock: a connection released meanwhile takes it.
    for (auto &connection : everyone)
        connection->close_for_stop();
}

} // namespace scoreserver
