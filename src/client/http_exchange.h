// One HTTP exchange with the Hall of Fame server, bounded in time.
#pragma once

#include <SFML/Network/Http.hpp>
#include <string>

struct HttpOutcome {
    // The HTTP status, or the client's own: 1000 for an unreadable answer or
    // one that did not arrive within the time limit, 1001 when no connection
    // could be made.
    int status;
    std::string body;
};

// Sends `request` to the server of server_settings and waits at most its
// time_limit for the whole answer.
HttpOutcome exchange(const sf::Http::Request &request);
