#include "http_exchange.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "server_address.h"

namespace {

// What the worker hands back. Shared by the waiting caller and the worker, so
// that a worker still stuck in its exchange when the caller has given up (or
// when the program ends) only ever touches memory it owns a share of.
struct PendingExchange {
    std::mutex mutex;
    std::condition_variable finished_signal;
    bool finished = false;
    HttpOutcome outcome{sf::Http::Response::InvalidResponse, std::string()};
};

// Runs on the worker thread. It reads no global of the game: everything it
// needs is passed in by value.
void run_exchange(std::shared_ptr<PendingExchange> pending, sf::Http::Request request,
                  std::string host, unsigned short port, sf::Time time_limit) {
    sf::Http http;
    http.setHost("http://" + host, port);
    // sf::Http bounds only the connection itself with this limit; the caller
    // bounds the rest by giving up waiting.
    const sf::Http::Response response = http.sendRequest(request, time_limit);
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->outcome = HttpOutcome{response.getStatus(), response.getBody()};
    pending->finished = true;
    pending->finished_signal.notify_one();
}

} // namespace

HttpOutcome exchange(const sf::Http::Request &request) {
    const ServerSettings settings = server_settings;
    if (!settings.usable)
        return HttpOutcome{sf::Http::Response::ConnectionFailed, std::string()};

    auto pending = std::make_shared<PendingExchange>();
    try {
        // sf::Http reads until the server closes the connection, with no limit
        // of its own, so the exchange runs on a thread of its own that the
        // caller can leave behind. A thread left behind ends when its exchange
        // does, or with the program.
        std::thread(run_exchange, pending, request, settings.host, settings.port,
                    settings.time_limit)
            .detach();
    } catch (const std::system_error &) {
        return HttpOutcome{sf::Http::Response::ConnectionFailed, std::string()};
    }

    std::unique_lock<std::mutex> lock(pending->mutex);
    const auto limit = std::chrono::microseconds(settings.time_limit.asMicroseconds());
    if (!pending->finished_signal.wait_for(lock, limit, [&] { return pending->finished; }))
        return HttpOutcome{sf::Http::Response::InvalidResponse, std::string()};
    return pending->outcome;
}
