// Where the Hall of Fame server lives, how long one exchange with it may take
// and which certificates it may show besides those the system trusts. Set once
// at start-up from the environment:
//   GLORBIX_SERVER   http://host[:port] or https://host[:port]
//                    (default http://127.0.0.1:8357)
//   GLORBIX_TIMEOUT  seconds, e.g. 5 or 0.5 (default 5)
//   GLORBIX_CA_FILE  a PEM file of further certificates to trust (optional)
#pragma once

#include <chrono>
#include <string>

struct ServerSettings {
    // False after a malformed address: every exchange then fails at once, as
    // if nothing were listening.
    bool usable = true;
    bool https = false;
    std::string host = "127.0.0.1";
    unsigned short port = 8357; // 0 means the scheme's default, 80 or 443
    // The longest the game waits for one whole exchange: name lookup,
    // connection, TLS handshake, request and answer.
    std::chrono::milliseconds time_limit{5000};
    // The certificates of GLORBIX_CA_FILE, as PEM text; empty when none.
    std::string extra_certificates;
};

extern ServerSettings server_settings;

// Reads "http://host", "https://host", either with ":port", and any of them
// with one trailing slash. The scheme is case-insensitive; the port runs from
// 1 to 65535. Returns false, leaving `settings` alone, for anything else.
bool parse_server_address(const std::string &text, ServerSettings &settings);

// Reads a number of seconds greater than 0 and at most 3600. Returns false,
// leaving limit alone, for anything else.
bool parse_time_limit(const std::string &text, std::chrono::milliseconds &limit);

// Applies an address, a time limit and a file of extra certificates given as
// text; a null pointer or an empty text leaves the default. A malformed value
// gives one line on stderr, which calls the address and the file by
// `address_source` and `certificate_source`: a bad address takes the server
// out of use, a bad time limit keeps 5 s, an unusable certificate file is left
// out (only the system's certificates are trusted).
void configure_server(const char *address, const char *time_limit,
                      const char *certificate_file = nullptr,
                      const char *address_source = "GLORBIX_SERVER",
                      const char *certificate_source = "GLORBIX_CA_FILE");

// Points the client at `address`, or at the default server when it is empty.
// False, changing nothing, for a malformed address.
bool use_server_address(const std::string &address);

// Trusts the certificates of the file at `path` besides the system's, instead
// of any trusted before; an empty path trusts the system's alone. False,
// changing nothing, with `problem` saying why ("cannot be read", "holds no PEM
// certificate"), when the file cannot be used.
bool use_certificate_file(const std::string &path, std::string &problem);

// Whether use_certificate_file would take the file at `path`, changing
// nothing; `problem` says why not.
bool certificate_file_usable(const std::string &path, std::string &problem);

// configure_server with GLORBIX_SERVER, GLORBIX_TIMEOUT and GLORBIX_CA_FILE.
void configure_server_from_environment();
