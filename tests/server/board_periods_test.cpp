// get_scores's boards per period and pages of their ranking, against the
// real binary on the store of the run: the day and week boards at their
// edges, pages and around= through ties, the board cache kept per period,
// --verified-only on every period, is_highscore on the board of all, and the
// queries refused with 400.
//
// Entries of set times are written into the database directly, as another
// program would; their times are set around the real clock's day and week,
// so a test that sees the day change while it runs tries again.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "board_periods.h"
#include "server_harness.h"

namespace {

using json = nlohmann::json;

const std::string get_scores = "/games/glorbix/get_scores.php";
const char *const send_score = "/games/glorbix/send_score.php";
const char *const is_highscore = "/games/glorbix/is_highscore.php";

constexpr long long day_ms = 24LL * 3600 * 1000;

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The start of the UTC day, and of the ISO week (Monday), holding `ms`.
long long day_start(long long ms) {
    return ms / day_ms * day_ms;
}
long long week_start(long long ms) {
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return day_start(ms) - (parts.tm_wday + 6) % 7 * day_ms; // tm_wday: Sunday 0
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ", as both stores take a submission time.
std::string stamp(long long ms) {
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32], whole[48];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(whole, sizeof whole, "%s.%03dZ", text, static_cast<int>(ms % 1000));
    return whole;
}

// Whether the day that held `ms` still runs (a test that met midnight
// checks less), and the week.
bool same_day(long long ms) {
    return day_start(now_ms()) == day_start(ms);
}
bool same_week(long long ms) {
    return week_start(now_ms()) == week_start(ms);
}

// A public id: 16 lowercase hexadecimal digits.
std::string public_id(int n) {
    char id[17];
    std::snprintf(id, sizeof id, "%016x", n);
    return id;
}

// What a get_scores answer showed.
struct Shown {
    int status = 0;
    std::string body;
    std::vector<std::string> names; // in order
    long long offset = -1;          // of a page; -1 for a board
};

class BoardPeriods : public ::testing::Test {
  protected:
    // An entry written into the table directly; a verified one gets a round.
    void add(const std::string &name, int score, long long at_ms, int id, bool verified = false) {
        std::string round = verified ? "'" + public_id(id) + public_id(id) + "'" : "NULL";
        database.run("INSERT INTO scores (name, score, submitted_at, public_id, round) VALUES ('" +
                     name + "', " + std::to_string(score) + ", '" + stamp(at_ms) + "', '" +
                     public_id(id) + "', " + round + ")");
    }

    static Shown get(const ChildServer &server, const std::string &query) {
        httplib::Client client = server.client();
        Shown shown;
        auto res = client.Get(get_scores + query);
        if (!res) {
            ADD_FAILURE() << "no answer to " << query;
            return shown;
        }
        shown.status = res->status;
        shown.body = res->body;
        if (res->status != 200)
            return shown;
        json document = json::parse(res->body);
        for (const json &entry : document.at("scores"))
            shown.names.push_back(entry.at("name").get<std::string>());
        if (document.contains("offset"))
            shown.offset = std::stoll(document.at("offset").get<std::string>());
        return shown;
    }

    static std::vector<std::string> names(const ChildServer &server, const std::string &query) {
        Shown shown = get(server, query);
        EXPECT_EQ(shown.status, 200) << query << ": " << shown.body;
        return shown.names;
    }

    TestDatabase database;
    TempDir dir;
};

// Milliseconds since 1970 of "YYYY-MM-DDTHH:MM:SS.mmmZ".
long long ms_of(const std::string &text) {
    std::tm parts{};
    int ms = 0;
    strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
    std::sscanf(text.c_str() + 20, "%3d", &ms);
    return static_cast<long long>(timegm(&parts)) * 1000 + ms;
}

// The starts the server computes, on days the test's own clock cannot pick:
// each day of the week, a week across a year's end, a leap day.
TEST(PeriodStarts, AreTheUtcDayAndTheMondayOfTheIsoWeek) {
    struct Case {
        const char *at, *day, *week;
    };
    for (const Case &c : {
             Case{"2026-12-17T22:30:00.000Z", "2026-12-17T00:00:00.000Z",
                  "2026-12-14T00:00:00.000Z"},
             Case{"2026-12-14T00:00:00.000Z", "2026-12-14T00:00:00.000Z",
                  "2026-12-14T00:00:00.000Z"},
             Case{"2026-12-13T23:59:59.999Z", "2026-12-13T00:00:00.000Z",
                  "2026-12-07T00:00:00.000Z"},
             Case{"2026-12-12T12:00:00.000Z", "2026-12-12T00:00:00.000Z",
                  "2026-12-07T00:00:00.000Z"},
             Case{"2027-01-01T05:00:00.000Z", "2027-01-01T00:00:00.000Z",
                  "2026-12-28T00:00:00.000Z"},
             Case{"2024-02-29T12:00:00.000Z", "2024-02-29T00:00:00.000Z",
                  "2024-02-26T00:00:00.000Z"},
             Case{"1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00.000Z",
                  "1969-12-29T00:00:00.000Z"},
         }) {
        SCOPED_TRACE(c.at);
        const std::chrono::system_clock::time_point at{std::chrono::milliseconds(ms_of(c.at))};
        using scoreserver::Period;
        EXPECT_EQ(scoreserver::utc_timestamp(scoreserver::period_start_ms(Period::day, at)), c.day);
        EXPECT_EQ(scoreserver::utc_timestamp(scoreserver::period_start_ms(Period::week, at)),
                  c.week);
        EXPECT_EQ(scoreserver::period_start_ms(Period::all, at), 0);
    }
}

TEST_F(BoardPeriods, DayAndWeekTakeTheEntriesFromTheirFirstMillisecondOn) {
    ChildServer server(database.location(), dir.file("server.log"), {"--board-cache-ms", "0"});
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 3) << "the day kept changing under the test";
        database.run("DELETE FROM scores");
        const long long now = now_ms(), today = day_start(now), monday = week_start(now);
        // Each at one edge; their scores rank them in this order.
        struct Placed {
            const char *name;
            long long at;
        };
        const std::vector<Placed> placed = {
            {"DayFirst", today},        {"DayBefore", today - 1},           {"WeekFirst", monday},
            {"WeekBefore", monday - 1}, {"LongAgo", monday - 400 * day_ms}, {"Now", now}};
        for (std::size_t i = 0; i < placed.size(); ++i)
            add(placed[i].name, 100 - static_cast<int>(i), placed[i].at, static_cast<int>(i + 1));
        std::vector<std::string> day, week, all;
        for (const Placed &p : placed) {
            all.push_back(p.name);
            if (p.at >= monday)
                week.push_back(p.name);
            if (p.at >= today)
                day.push_back(p.name);
        }
        const Shown shown_day = get(server, "?period=day"),
                    shown_week = get(server, "?period=week"),
                    shown_all = get(server, "?period=all"), shown_plain = get(server, "");
        if (day_start(now_ms()) != today)
            continue; // midnight passed meanwhile: the edges moved
        EXPECT_EQ(shown_day.names, day) << shown_day.body;
        EXPECT_EQ(shown_week.names, week) << shown_week.body;
        EXPECT_EQ(shown_all.names, all) << shown_all.body;
        // The board of all is the one the game reads, with or without the query.
        EXPECT_EQ(shown_plain.body, shown_all.body);
        EXPECT_EQ(shown_day.offset, -1);
        // Nothing is deleted at a period's end.
        EXPECT_EQ(database.rows().size(), placed.size());
        break;
    }
}

TEST_F(BoardPeriods, PagesAndAroundFollowTheRankingThroughTies) {
    // A board of 10 over 12 entries of today; ties are ranked by who came first.
    ChildServer server(database.location(), dir.file("server.log"));
    const long long start = std::max(day_start(now_ms()), now_ms() - 60 * 1000);
    const int scores[] = {5, 40, 10, 40, 50, 30, 10, 40, 10, 30, 20, 10};
    for (int i = 0; i < 12; ++i)
        add("R" + std::to_string(i), scores[i], start + i, i + 1);
    // The ranking: 50, the 40s, the 30s, 20, the 10s, 5.
    const std::vector<std::string> ranking = {"R4",  "R1", "R3", "R7", "R5",  "R9",
                                              "R10", "R2", "R6", "R8", "R11", "R0"};
    auto slice = [&](std::size_t from, std::size_t count) {
        return std::vector<std::string>(ranking.begin() + from,
                                        ranking.begin() + std::min(ranking.size(), from + count));
    };
    const std::string around_r6 = "around=" + public_id(7); // R6: the 2nd of four 10s, at 8

    struct Case {
        std::string query;
        long long offset;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"?offset=0&limit=3", 0, slice(0, 3)},
        {"?offset=2&limit=4", 2, slice(2, 4)},          // starts and ends inside ties
        {"?offset=10&limit=5", 10, slice(10, 2)},       // past the end: what there is
        {"?offset=12", 12, {}},                         // nothing left
        {"?offset=3", 3, slice(3, 10)},                 // a board's size
        {"?limit=100", 0, ranking},                     // past the board of 10
        {"?" + around_r6 + "&limit=1", 8, {"R6"}},      // its place among equal scores
        {"?" + around_r6 + "&limit=5", 6, slice(6, 5)}, // in the middle
        {"?" + around_r6 + "&limit=4", 7, slice(7, 4)}, // the first of two middles
        {"?" + around_r6, 2, slice(2, 10)},             // a board's size, held in by the end
        {"?around=" + public_id(5) + "&limit=5", 0, slice(0, 5)}, // R4, the best
        {"?around=" + public_id(1) + "&limit=5", 7, slice(7, 5)}, // R0, the last
        {"?period=day&offset=1&limit=2", 1, slice(1, 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        Shown shown = get(server, c.query);
        if (c.query.find("period=day") != std::string::npos && !same_day(start))
            continue; // midnight passed: the day's board is another one
        ASSERT_EQ(shown.status, 200) << shown.body;
        EXPECT_EQ(shown.offset, c.offset) << shown.body;
        EXPECT_EQ(shown.names, c.names) << shown.body;
    }
    // The board as the game reads it: the best 10, no offset.
    Shown board = get(server, "");
    EXPECT_EQ(board.names, slice(0, 10));
    EXPECT_EQ(board.offset, -1);

    // An id that is no entry's, or not one of that period's, is 404 with one line.
    add("Old", 99, day_start(now_ms()) - 8 * day_ms, 99);
    for (const std::string &query :
         {"?around=" + public_id(1000), "?period=week&around=" + public_id(99) + "&limit=3"}) {
        SCOPED_TRACE(query);
        Shown shown = get(server, query);
        EXPECT_EQ(shown.status, 404);
        EXPECT_EQ(shown.body, "no entry with this id on this board\n");
    }
    EXPECT_EQ(get(server, "?around=" + public_id(99) + "&limit=1").names,
              (std::vector<std::string>{"Old"}));
}

TEST_F(BoardPeriods, EachPeriodIsCachedOnItsOwnAndANewEntryShowsInAllOfThemAtOnce) {
    // A minute of cache: only this server's own commits make it read again.
    ChildServer server(database.location(), dir.file("server.log"), {"--board-cache-ms", "60000"});
    const long long start = now_ms();
    add("Before", 50, start, 1);
    ASSERT_EQ(names(server, ""), (std::vector<std::string>{"Before"}));
    // Written behind the server's back: the board of all is still the one
    // cached, the day's and the week's are read for the first time now.
    add("Behind", 60, start, 2);
    const std::vector<std::string> both = {"Behind", "Before"};
    EXPECT_EQ(names(server, "?period=all"), (std::vector<std::string>{"Before"}));
    std::vector<std::string> day = names(server, "?period=day");
    std::vector<std::string> week = names(server, "?period=week");
    if (same_day(start)) {
        EXPECT_EQ(day, both);
    }
    if (same_week(start)) {
        EXPECT_EQ(week, both);
    }

    // A score this server stores is on every period's next read.
    httplib::Client client = server.client();
    ASSERT_NO_FATAL_FAILURE(check_status(post_form(client, send_score, "name=New&score=70"), 200));
    const std::vector<std::string> all_three = {"New", "Behind", "Before"};
    day = names(server, "?period=day");
    week = names(server, "?period=week");
    if (same_day(start)) {
        EXPECT_EQ(day, all_three);
    }
    if (same_week(start)) {
        EXPECT_EQ(week, all_three);
    }
    EXPECT_EQ(names(server, ""), all_three);
}

TEST_F(BoardPeriods, EachPeriodsBoardCarriesItsOwnTag) {
    ChildServer server(database.location(), dir.file("server.log"), {"--board-cache-ms", "60000"});
    add("Old", 50, now_ms() - 30 * day_ms, 1);
    add("New", 40, now_ms(), 2);
    httplib::Client client = server.client();
    auto all = client.Get(get_scores);
    auto day = client.Get(get_scores + "?period=day");
    ASSERT_TRUE(all && day);
    const std::string all_tag = all->get_header_value("ETag"),
                      day_tag = day->get_header_value("ETag");
    ASSERT_FALSE(all_tag.empty());
    ASSERT_FALSE(day_tag.empty());
    EXPECT_NE(all_tag, day_tag);
    auto unchanged = client.Get(get_scores + "?period=day", {{"If-None-Match", day_tag}});
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->status, 304);
    auto other = client.Get(get_scores + "?period=day", {{"If-None-Match", all_tag}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    EXPECT_EQ(other->body, day->body);
}

TEST_F(BoardPeriods, VerifiedOnlyRanksVerifiedEntriesOnEveryPeriodAndPage) {
    ChildServer server(database.location(), dir.file("server.log"), {"--verified-only"});
    const long long now = now_ms();
    add("OldVerified", 90, now - 30 * day_ms, 1, true);
    add("OldPlain", 95, now - 30 * day_ms, 2);
    add("NewVerified", 40, now, 3, true);
    add("NewPlain", 80, now, 4);
    const std::vector<std::string> today = {"NewVerified"};
    std::vector<std::string> day = names(server, "?period=day");
    std::vector<std::string> week = names(server, "?period=week");
    if (same_day(now)) {
        EXPECT_EQ(day, today);
    }
    if (same_week(now)) {
        EXPECT_EQ(week, today);
    }
    EXPECT_EQ(names(server, ""), (std::vector<std::string>{"OldVerified", "NewVerified"}));
    EXPECT_EQ(names(server, "?offset=1&limit=5"), today);
    EXPECT_EQ(names(server, "?around=" + public_id(3) + "&limit=1"), today);
    EXPECT_EQ(get(server, "?around=" + public_id(4)).status, 404); // unverified: on no board
}

TEST_F(BoardPeriods, AHiddenEntryIsOnNoPeriodsBoardOrPageAndTakesNoPlace) {
    ChildServer server(database.location(), dir.file("server.log"), {"--board-cache-ms", "0"});
    const long long now = now_ms();
    add("Top", 90, now, 1);
    add("Forged", 80, now, 2);
    add("Honest", 70, now, 3);
    database.run("UPDATE scores SET hidden = 1 WHERE name = 'Forged'");
    const std::vector<std::string> shown = {"Top", "Honest"};
    std::vector<std::string> day = names(server, "?period=day");
    if (same_day(now)) {
        EXPECT_EQ(day, shown);
    }
    EXPECT_EQ(names(server, ""), shown);
    EXPECT_EQ(names(server, "?period=all&limit=5"), shown);
    Shown around = get(server, "?around=" + public_id(3) + "&limit=1");
    EXPECT_EQ(around.names, (std::vector<std::string>{"Honest"}));
    EXPECT_EQ(around.offset, 1) << around.body; // the hidden one takes no place before it
    EXPECT_EQ(get(server, "?around=" + public_id(2)).status, 404);
}

TEST_F(BoardPeriods, IsHighscoreAsksTheBoardOfAll) {
    // A full board of three from last month; today's is empty.
    ChildServer server(database.location(), dir.file("server.log"), {"--top", "3"});
    for (int i = 0; i < 3; ++i)
        add("Old" + std::to_string(i), 100 - i, now_ms() - 30 * day_ms, i + 1);
    ASSERT_EQ(names(server, "?period=week"), std::vector<std::string>{});
    httplib::Client client = server.client();
    for (auto [score, answer] : {std::pair<int, const char *>{50, "false"}, {99, "true"}}) {
        auto res = post_form(client, is_highscore, "score=" + std::to_string(score));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, answer) << score;
    }
}

TEST_F(BoardPeriods, BadQueriesGet400WithOneLine) {
    ChildServer server(database.location(), dir.file("server.log"));
    add("Ann", 5, now_ms(), 1);
    for (const char *query :
         {"?period=month", "?period=", "?period=DAY", "?offset=-1", "?offset=x",
          "?offset=", "?offset=2147483648", "?limit=0", "?limit=101", "?limit=1e2",
          "?around=garbage", "?around=0000000000000001&offset=0", "?around=000000000000000A",
          "?period=day&period=day", "?limit=5&limit=5", "?period=%zz"}) {
        SCOPED_TRACE(query);
        Shown shown = get(server, query);
        EXPECT_EQ(shown.status, 400);
        ASSERT_FALSE(shown.body.empty());
        EXPECT_EQ(shown.body.find('\n'), shown.body.size() - 1) << shown.body;
    }
    // Parameters of the client's own are no concern of the board's, as every
    // query was before the board had parameters of its own.
    for (const char *query : {"?_=1700000000", "?top=5", "?%zz", "?period=week&v=2"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(get(server, query).names, (std::vector<std::string>{"Ann"}));
    }
    // The edges that are taken.
    EXPECT_EQ(get(server, "?offset=2147483647&limit=100").status, 200);
    EXPECT_EQ(get(server, "?limit=1&period=week").names, (std::vector<std::string>{"Ann"}));
    // Nothing was lost.
    EXPECT_EQ(names(server, ""), (std::vector<std::string>{"Ann"}));
}

} // namespace
