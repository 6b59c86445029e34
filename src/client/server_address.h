// Where the Hall of Fame server lives and how long one exchange with it may
// take. Set once at start-up from the environment:
//   GLORBIX_SERVER   http://host[:port]   (default http://127.0.0.1:8357)
//   GLORBIX_TIMEOUT  seconds, e.g. 5 or 0.5 (default 5)
#pragma once

#include <SFML/System/Time.hpp>
#include <string>

struct ServerSettings {
    // False after a malformed address: every exchange then fails at once, as
    // if nothing were listening.
    bool usable = true;
    std::string host = "127.0.0.1";
    unsigned short port = 8357; // 0 means the http default, 80
    // The longest the game waits for one whole exchange, connection included.
    sf::Time time_limit = sf::seconds(5);
};

extern ServerSettings server_settings;

// Reads "http://host", "http://host:port" or either with one trailing slash.
// The scheme is case-insensitive; the port runs from 1 to 65535. Returns false,
// leaving host and port alone, for anything else.
bool parse_server_address(const std::string &text, std::string &host, unsigned short &port);

// Reads a number of seconds greater than 0 and at most 3600. Returns false,
// leaving limit alone, for anything else.
bool parse_time_limit(const std::string &text, sf::Time &limit);

// Applies an address and a time limit given as text; a null pointer or an
// empty text leaves the default. A malformed value gives one line on stderr:
// a bad address takes the server out of use, a bad time limit keeps 5 s.
void configure_server(const char *address, const char *time_limit);

// configure_server with GLORBIX_SERVER and GLORBIX_TIMEOUT.
void configure_server_from_environment();
