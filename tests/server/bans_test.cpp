// The bans as the servers and `glorbix-server admin` read them: an address
// ban as an operator writes it, and which clients a list refuses.
#include <gtest/gtest.h>

#include "bans.h"

namespace {

using namespace scoreserver;

TEST(Bans, AnAddressBanIsReadIntoTheFormTheDatabaseKeeps) {
    const std::vector<std::pair<std::string, std::string>> read = {
        {"203.0.113.7", "203.0.113.7"},
        {"203.0.113.7/32", "203.0.113.7"},
        {"203.0.113.7/24", "203.0.113.0/24"},
        {"::ffff:203.0.113.7", "203.0.113.7"},
        {"::ffff:203.0.113.7/24", "203.0.113.0/24"},
        {"2001:DB8:1:2:3:4:5:6/64", "2001:db8:1:2::/64"},
        {"2001:db8::1", "2001:db8::1"},
        {"2001:db8::1/128", "2001:db8::1"},
    };
    for (const auto &[text, kept] : read) {
        std::string canonical, error;
        EXPECT_TRUE(read_address_ban(text, canonical, error)) << text << ": " << error;
        EXPECT_EQ(canonical, kept) << text;
    }
    // Refused: empty, short or out-of-range addresses, IPv4 prefixes other than the /24 and /32
    // shown and IPv6 prefixes other than /64 and /128, an empty or zero-padded prefix, a zone, a
    // host name, a trailing space and two prefixes; each refusal fills the error.
    for (const char *refused :
         {"", "203.0.113", "203.0.113.256", "203.0.113.7/16", "203.0.113.7/", "203.0.113.7/024",
          "203.0.113.7/64", "2001:db8::/48", "2001:db8::/24", "fe80::1%eth0", "example.org",
          "203.0.113.7 ", "203.0.113.7/24/24"}) {
        std::string canonical, error;
        EXPECT_FALSE(read_address_ban(refused, canonical, error)) << refused;
        EXPECT_FALSE(error.empty()) << refused;
    }
}

TEST(Bans, AListRefusesItsNamesInAnyCaseAndTheAddressesOfItsNetworks) {
    const BanList bans({{Ban::Kind::name, "spamking"},
                        {Ban::Kind::address, "203.0.113.7"},
                        {Ban::Kind::address, "198.51.100.0/24"},
                        {Ban::Kind::address, "2001:db8:1:2::/64"}});
    // Names match in any case but only whole: "SpamKing2" and an empty name are not banned.
    EXPECT_TRUE(bans.bans_name("SpamKing"));
    EXPECT_FALSE(bans.bans_name("SpamKing2"));
    EXPECT_FALSE(bans.bans_name(""));
    // IPv4-mapped clients are matched against the IPv4 bans, both ends of the /24 and of the /64
    // are caught, and "::c633:6409", which is not of the ::ffff: form, is not.
    const std::vector<std::pair<const char *, bool>> clients = {
        {"203.0.113.7", true},      {"::ffff:203.0.113.7", true},
        {"203.0.113.8", false},     {"198.51.100.0", true},
        {"198.51.100.255", true},   {"198.51.101.1", false},
        {"2001:db8:1:2::1", true},  {"2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:3::1", false}, {"::ffff:198.51.100.9", true},
        {"::c633:6409", false},
    };
    for (const auto &[client, banned] : clients)
        EXPECT_EQ(bans.bans_address(boost::asio::ip::make_address(client)), banned) << client;
    // An empty list refuses no address.
    EXPECT_FALSE(BanList().bans_address(boost::asio::ip::make_address("203.0.113.7")));
}

} // namespace
