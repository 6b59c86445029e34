// Who a request comes from: the peer of the connection, or, when the peer is
// a reverse proxy we trust, the address the proxy put last in
// X-Forwarded-For (earlier hops are the client's own word and are ignored).
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <vector>

#include "endpoints.h"

namespace scoreserver {

using boost::asio::ip::address;

// IPv4 addresses written as IPv6 (::ffff:a.b.c.d) as plain IPv4.
address plain(const address &peer);

// The key under which an address is rate limited: the address itself, or
// for IPv6 its /64 network, which one host usually has all of.
std::string limit_key(const address &client);

class ClientAddresses {
  public:
    // `trusted_proxies` are addresses that make_address accepts.
    explicit ClientAddresses(const std::vector<std::string> &trusted_proxies);

    bool trusted(const address &peer) const;

    // The client `request` was sent for.
    address client_of(const address &peer, const Request &request) const;

  private:
    std::vector<address> trusted_;
};

} // namespace scoreserver
