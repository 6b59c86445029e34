// The round log as bytes and as text: exact bytes for a known round, round
// trips, the caps, and a refusal with its reason for every way a log can be
// malformed.
#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base64url.h"
#include "round_log.h"

namespace protocol {
// Shown by GoogleTest when two logs differ.
void PrintTo(const RoundLog &log, std::ostream *out) {
    *out << log.frames << " frames, changes";
    // Each change prints as frame:direction, so a failing comparison shows where two logs first
    // part.
    for (const DirectionChange &change : log.changes)
        *out << " " << change.frame << ":" << change.direction;
}
} // namespace protocol

namespace {

using protocol::RoundLog;

// Builds a byte string from values, so bytes above 0x7F such as 0xCE can be written as plain
// numbers.
std::string bytes(std::initializer_list<int> values) {
    std::string result;
    for (int value : values)
        result += static_cast<char>(value);
    return result;
}

// Records one frame per entry, so a vector of n directions yields a log of n frames.
RoundLog recorded(const std::vector<int> &directions) {
    RoundLog log;
    for (int direction : directions)
        protocol::record_frame(log, direction);
    return log;
}

// ---- base64url ----

TEST(Base64url, EncodesAndDecodesWithoutPadding) {
    struct Case {
        std::string bytes, text;
    };
    // Every three bytes become four characters with no padding, so 1, 2, 3 and 6 bytes make 2, 3,
    // 4 and 8 characters, which is what base64url_length must report.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {bytes({0xFB, 0xFF, 0xBF}), "-_-_"}, // the two characters that differ from base64
        {bytes({0x00, 0x10, 0x83}), "ABCD"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(base64url_encode(c.bytes), c.text);
        std::string decoded;
        EXPECT_TRUE(base64url_decode(c.text, decoded)) << c.text;
        EXPECT_EQ(decoded, c.bytes) << c.text;
        EXPECT_EQ(base64url_length(c.bytes.size()), c.text.size());
    }
}

TEST(Base64url, RefusesAnythingButTheOneTextOfSomeBytes) {
    // Only the one canonical text of some bytes is accepted; "Zm9", like "Zh", differs from "Zm8",
    // the text of "fo", only in unused low bits.
    for (const char *text : {
             "Z",    // a lone character carries no whole byte
             "Zg==", // padding
             "Zg=",  // padding
             "Zh",   // unused bits not zero: "Zg" is the text of "f"
             "Zm9",
             "Zm+v",
             "Zm/v", // base64's + and /, not base64url's - and _
             "Zm9v Zg",
             "Zm9v\n",
             "Zm.v",
         }) {
        std::string decoded;
        EXPECT_FALSE(base64url_decode(text, decoded)) << text;
    }
}

// ---- the log's bytes ----

// none, none, up x3, right x200, then none: changes at frames 2, 5 and 205 of
// 206, one of them 200 frames after the one before (a number of two bytes).
TEST(RoundLog, RecordsAndEncodesTheExactBytes) {
    // In these logs 0 is up, 2 is right and 4 is none, and the first two frames of none change
    // nothing because none is in force at the start.
    std::vector<int> directions = {4, 4, 0, 0, 0};
    directions.insert(directions.end(), 200, 2);
    directions.push_back(4);
    const RoundLog log = recorded(directions);
    ASSERT_EQ(log.frames, 206u);
    ASSERT_EQ(log.changes.size(), 3u);

    // Numbers are seven bits per byte with the high bit set on all but the last; each change is
    // its distance from the change before (the first from frame 0) times 8 plus its direction,
    // e.g. 1604 = 200 * 8 + 4 becomes 0xC4 (68 | 0x80), then 0x0C (1604 >> 7 = 12).
    const std::string expected = bytes({0x01,         // version
                                        0xCE, 0x01,   // 206 frames
                                        0x10,         // 2 * 8 + up
                                        0x1A,         // 3 * 8 + right
                                        0xC4, 0x0C}); // 200 * 8 + none
    EXPECT_EQ(protocol::encode_round_log(log), expected);
    EXPECT_EQ(protocol::round_log_text(log), base64url_encode(expected));

    RoundLog decoded;
    std::string reason;
    // The text reader decodes the base64url and then the bytes, filling reason when it refuses.
    ASSERT_TRUE(protocol::read_round_log_text(base64url_encode(expected), decoded, reason))
        << reason;
    EXPECT_EQ(decoded, log);
}

TEST(RoundLog, AnEmptyRoundAndOneThatNeverSteers) {
    // A round with no changes is just the version and its frame count, since steady none frames
    // record nothing.
    EXPECT_EQ(protocol::encode_round_log(RoundLog()), bytes({0x01, 0x00}));
    EXPECT_EQ(protocol::encode_round_log(recorded(std::vector<int>(3, 4))), bytes({0x01, 0x03}));
}

TEST(RoundLog, RandomRoundsSurviveTheTripThroughText) {
    // A fixed seed makes every run test the same rounds.
    std::mt19937 pick(2024);
    for (int round = 0; round < 300; ++round) {
        std::vector<int> directions;
        const int runs = static_cast<int>(pick() % 200);
        for (int run = 0; run < runs; ++run) {
            // Runs of 1 frame to 20,000: numbers of one to three bytes.
            const unsigned length = pick() % 3 == 0 ? 1 + pick() % 20000 : 1 + pick() % 20;
            directions.insert(directions.end(), length, static_cast<int>(pick() % 5));
        }
        const RoundLog log = recorded(directions);
        const std::optional<std::string> text = protocol::round_log_text(log);
        // Up to 199 runs of up to 20,000 frames can pass the cap, and then no text is given.
        if (log.frames > protocol::max_round_frames) {
            EXPECT_FALSE(text);
            continue;
        }
        ASSERT_TRUE(text);
        RoundLog decoded;
        std::string reason;
        ASSERT_TRUE(protocol::read_round_log_text(*text, decoded, reason)) << reason;
        EXPECT_EQ(decoded, log);
    }
}

// ---- the caps ----

TEST(RoundLog, AnHourOfPlayIsTheLongestRoundVerified) {
    // Changes at frames 0, 1, 100 and 101, then none until the log holds exactly the cap of
    // frames.
    RoundLog log = recorded({2});
    for (std::uint32_t i = 1; i < protocol::max_round_frames; ++i)
        protocol::record_frame(log, i == 100 ? 0 : 4);
    EXPECT_TRUE(protocol::round_log_text(log));
    RoundLog decoded;
    std::string reason;
    EXPECT_TRUE(protocol::decode_round_log(protocol::encode_round_log(log), decoded, reason))
        << reason;

    // One frame past the cap: the count still grows, the text is refused, and the test expects the
    // changes to be dropped.
    protocol::record_frame(log, 3);
    EXPECT_EQ(log.frames, protocol::max_round_frames + 1);
    EXPECT_FALSE(protocol::round_log_text(log));
    EXPECT_TRUE(log.changes.empty()) << "past the cap only frames are counted";
}

// A player who turns in every frame: one byte per change. 65,532 changes in a
// log of 162,000 frames make exactly 64 KiB (version, 3 bytes of frames).
TEST(RoundLog, SixtyFourKibibytesIsTheLargestLogVerified) {
    // Alternating 0 and 1 makes a change every frame, each one byte (at most 1 * 8 + 1 = 9); the
    // padding frames repeat the last direction and add nothing. 162,000 takes three bytes, so 1 +
    // 3 + 65,532 = 65,536.
    auto turning_log = [](std::size_t changes) {
        RoundLog log;
        for (std::size_t i = 0; i < changes; ++i)
            protocol::record_frame(log, static_cast<int>(i % 2));
        while (log.frames < protocol::max_round_frames)
            protocol::record_frame(log, log.last_direction());
        return log;
    };
    const RoundLog largest = turning_log(65532);
    ASSERT_EQ(protocol::encode_round_log(largest).size(), protocol::max_round_log_bytes);
    const std::optional<std::string> text = protocol::round_log_text(largest);
    ASSERT_TRUE(text);
    RoundLog decoded;
    std::string reason;
    EXPECT_TRUE(protocol::read_round_log_text(*text, decoded, reason)) << reason;
    EXPECT_FALSE(protocol::round_log_text(turning_log(65533)));

    // The encoder still writes an oversized log; the size is refused when decoding, and through
    // the text with the same byte-level reason.
    std::string over = protocol::encode_round_log(turning_log(65533));
    EXPECT_FALSE(protocol::decode_round_log(over, decoded, reason));
    EXPECT_EQ(reason, "log malformed: over 64 KiB");
    EXPECT_FALSE(protocol::read_round_log_text(base64url_encode(over), decoded, reason));
    EXPECT_EQ(reason, "log malformed: over 64 KiB");
}

// ---- malformed logs ----

struct Malformed {
    // Label shown on failure and turned into the test's name.
    const char *what;
    std::string bytes;
    // The exact reason both decoders must give.
    const char *reason;
};

// Shows the label rather than raw bytes.
void PrintTo(const Malformed &m, std::ostream *out) {
    *out << m.what;
}

class MalformedLogs : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedLogs, AreRefusedWithTheirReason) {
    // The log starts filled, so a refusal must be seen to reset it.
    RoundLog log = recorded({0, 1, 2});
    std::string reason;
    EXPECT_FALSE(protocol::decode_round_log(GetParam().bytes, log, reason));
    EXPECT_EQ(reason, GetParam().reason);
    EXPECT_EQ(log, RoundLog()) << "nothing of a refused log is kept";
    // The same through the text.
    reason.clear();
    // The same bytes as text must fail with the byte decoder's reason, not the text reason.
    EXPECT_FALSE(protocol::read_round_log_text(base64url_encode(GetParam().bytes), log, reason));
    EXPECT_EQ(reason, GetParam().reason);
}

// Each change byte is distance * 8 + direction: 0x0D is 1 * 8 + 5, 0x28 is a change at frame 5 of
// 5, and 0xD1 0xF1 0x09 is 81 + 113 * 128 + 9 * 16384 = 162,001. The five-byte number 0xF9 ...
// 0x7F is 2^35 - 7, a distance of 2^32 - 1 with direction 1, refused for where it falls.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedLogs,
    testing::Values(
        Malformed{"empty", "", "log malformed: empty"},
        Malformed{"version 2", bytes({0x02, 0x05}), "log malformed: unknown format version"},
        Malformed{"version 0", bytes({0x00, 0x05}), "log malformed: unknown format version"},
        Malformed{"no frame count", bytes({0x01}), "log malformed: no frame count"},
        Malformed{"frame count cut off", bytes({0x01, 0x80}),
                  "log malformed: trailing bytes (a number cut off)"},
        Malformed{"frame count of 6 bytes", bytes({0x01, 0x85, 0x80, 0x80, 0x80, 0x80, 0x00}),
                  "log malformed: a number longer than 5 bytes"},
        Malformed{"over an hour", bytes({0x01, 0xD1, 0xF1, 0x09}), // 162,001
                  "log malformed: more frames than an hour of play"},
        Malformed{"direction 5", bytes({0x01, 0x05, 0x0D}),
                  "log malformed: direction out of range"},
        Malformed{"direction 7", bytes({0x01, 0x05, 0x00, 0x0F}),
                  "log malformed: direction out of range"},
        Malformed{"first change to none", bytes({0x01, 0x05, 0x0C}),
                  "log malformed: a change to the direction in force"},
        Malformed{"up twice", bytes({0x01, 0x05, 0x00, 0x08}),
                  "log malformed: a change to the direction in force"},
        Malformed{"two changes in frame 0", bytes({0x01, 0x05, 0x00, 0x02}),
                  "log malformed: two changes in one frame"},
        Malformed{"change in frame F", bytes({0x01, 0x05, 0x28}),
                  "log malformed: a change at or after the last frame"},
        Malformed{"change beyond F", bytes({0x01, 0x05, 0x00, 0x32}), // up, then right at 6
                  "log malformed: a change at or after the last frame"},
        Malformed{"change in a round of no frames", bytes({0x01, 0x00, 0x00}),
                  "log malformed: a change at or after the last frame"},
        Malformed{"a distance of 2^32 - 1", bytes({0x01, 0x05, 0x00, 0xF9, 0xFF, 0xFF, 0xFF, 0x7F}),
                  "log malformed: a change at or after the last frame"},
        Malformed{"change cut off", bytes({0x01, 0x05, 0x00, 0x81}),
                  "log malformed: trailing bytes (a number cut off)"},
        Malformed{"change of 6 bytes", bytes({0x01, 0x05, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
                  "log malformed: a number longer than 5 bytes"}),
    [](const testing::TestParamInfo<Malformed> &info) {
        // Characters other than letters and digits become '_', since GoogleTest names may hold
        // only those, e.g. "version 2" becomes version_2.
        std::string name;
        for (const char *c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(RoundLog, NumbersOfUpToFiveBytesAreRead) {
    // 5 frames written in five bytes (not the shortest way, but within the
    // limit), then up from frame 2.
    RoundLog log;
    std::string reason;
    // 0x85 followed by three 0x80 and a 0x00 is 5 padded with empty seven-bit groups, still within
    // five bytes; 0x10 is up, 2 frames in.
    ASSERT_TRUE(
        protocol::decode_round_log(bytes({0x01, 0x85, 0x80, 0x80, 0x80, 0x00, 0x10}), log, reason))
        << reason;
    EXPECT_EQ(log, recorded({4, 4, 0, 0, 0}));
}

TEST(RoundLog, TextThatIsNotBase64urlIsRefused) {
    // Padding, base64's +, a space and a lone character are each refused before any byte is read,
    // all with the one text reason.
    for (const char *text : {"AQU=", "AQ+A", "AQU ", "A"}) {
        RoundLog log;
        std::string reason;
        EXPECT_FALSE(protocol::read_round_log_text(text, log, reason)) << text;
        EXPECT_EQ(reason, "log malformed: not base64url text") << text;
    }
}

} // namespace
