// One client connection: requests read one at a time under a deadline,
// answered in order. A fresh board is answered on the connection's own
// thread from the page every connection shares; submissions wait in the
// group commit's line; the rest of the database work is done on the
// database workers.
#pragma once

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <string>

#include "board_reads.h"
#include "client_address.h"
#include "connections.h"
#include "hall_of_fame.h"
#include "health_checks.h"
#include "name_denylist.h"
#include "rate_limiter.h"
#include "round_checks.h"
#include "settings.h"

namespace scoreserver {

// What every connection shares; it outlives them all.
struct ServerParts {
    const Settings &settings;
    HallOfFame &hall;
    boost::asio::thread_pool &db_workers;
    BoardReads &board_reads;
    HealthChecks &health_checks;
    RateLimiter &limiter;
    RateLimiter &round_limiter; // new_round's own bucket, besides `limiter`
    RoundChecks &round_checks;
    const ClientAddresses &addresses;
    Connections &connections;
    const std::atomic<bool> &stopping;
    const NameDenylist &denylist;
};

// Serves `socket`, whose peer `peer` was admitted to `parts.connections`
// under `peer_key`. The socket's event loop must be run by one thread only.
void serve_plain(boost::asio::ip::tcp::socket socket, ServerParts &parts,
                 const boost::asio::ip::address &peer, const std::string &peer_key);
void serve_tls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context &tls,
               ServerParts &parts, const boost::asio::ip::address &peer,
               const std::string &peer_key);

} // namespace scoreserver
