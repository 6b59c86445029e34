#include "reachability.h"

#include <optional>
#include <string>

#include "http_exchange.h"
#include "server_address.h"

namespace {

ReachabilityClock clock_in_use = nullptr;

std::chrono::steady_clock::time_point now() {
    return clock_in_use ? clock_in_use() : std::chrono::steady_clock::now();
}

// The server an outcome was seen with: after the player has chosen another
// one in the Options, what was seen of the old one no longer counts.
std::string server_named() {
    return (server_settings.https ? "https://" : "http://") + server_settings.host + ":" +
           std::to_string(server_settings.port) + (server_settings.usable ? "" : " (unusable)");
}

struct OutOfReach {
    std::string server;
    std::chrono::steady_clock::time_point since;
};
std::optional<OutOfReach> out_of_reach;

} // namespace

void note_exchange_status(int status) {
    if (status == invalid_response || status == connection_failed)
        out_of_reach = OutOfReach{server_named(), now()};
    else
        out_of_reach.reset();
}

bool server_out_of_reach_lately() {
    return out_of_reach && out_of_reach->server == server_named() &&
           now() - out_of_reach->since < out_of_reach_pause;
}

void forget_reachability() {
    out_of_reach.reset();
}

void set_reachability_clock(ReachabilityClock clock) {
    clock_in_use = clock;
}
