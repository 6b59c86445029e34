// The HTTP side: the three endpoints, the refusals, limits and the request log.
#pragma once

#include <httplib.h>

#include "hall_of_fame.h"
#include "settings.h"

namespace scoreserver {

constexpr const char *is_highscore_path = "/games/glorbix/is_highscore.php";
constexpr const char *send_score_path = "/games/glorbix/send_score.php";
constexpr const char *get_scores_path = "/games/glorbix/get_scores.php";

// Largest request body accepted; a longer one is answered 413. The longest
// good body (a name of 20 escaped characters and a score) is under 100 bytes.
constexpr std::size_t max_body_bytes = 1024;

// Sets up `http` to serve `hall` with the limits of `settings`. Once `http`
// is bound, `listening_socket` is the socket it listens on.
void configure_http(httplib::Server &http, HallOfFame &hall, const Settings &settings,
                    socket_t &listening_socket);

} // namespace scoreserver
