#include "client_address.h"

#include <algorithm>

namespace scoreserver {

namespace {

boost::beast::string_view trimmed(boost::beast::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

address plain(const address &peer) {
    if (peer.is_v6() && peer.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6());
    return peer;
}

std::string limit_key(const address &client) {
    address a = plain(client);
    if (a.is_v4())
        return a.to_string();
    auto bytes = a.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

ClientAddresses::ClientAddresses(const std::vector<std::string> &trusted_proxies) {
    for (const std::string &text : trusted_proxies)
        trusted_.push_back(plain(boost::asio::ip::make_address(text)));
}

bool ClientAddresses::trusted(const address &peer) const {
    return std::find(trusted_.begin(), trusted_.end(), plain(peer)) != trusted_.end();
}

address ClientAddresses::client_of(const address &peer, const Request &request) const {
    if (!trusted(peer))
        return plain(peer);
    // Several X-Forwarded-For fields read as one list, in order.
    boost::beast::string_view last;
    auto fields = request.equal_range("X-Forwarded-For");
    for (auto field = fields.first; field != fields.second; ++field) {
        boost::beast::string_view value = field->value();
        auto comma = value.rfind(',');
        last = comma == boost::beast::string_view::npos ? value : value.substr(comma + 1);
    }
    boost::system::error_code bad;
    address client = boost::asio::ip::make_address(std::string(trimmed(last)), bad);
    return bad ? plain(peer) : plain(client);
}

} // namespace scoreserver
