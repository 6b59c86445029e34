// Writes the round files the test of glorbix --watch plays, into the folder
// named by its argument: good.json, a short scripted round that scores,
// and damaged copies of it:
//   truncated.json      the log a frame short of the hit (round not over)
//   extended.json       the log a frame past the hit (hit before the end)
//   bad_version.json    the log's format version byte 2
//   bad_varint.json     the log's frame count as a number of six bytes
//   unknown_rules.json  rules version 2
#include <cstdio>
#include <fstream>
#include <string>

#include "base64url.h"
#include "scripted_player.h"
#include "watchable_round.h"

namespace {

std::string text_of(const WatchableRound &round) {
    std::string text;
    watchable_round_text(round, text);
    return text;
}

// The round's text with its "log" member holding `bytes` instead.
std::string with_log_bytes(const WatchableRound &round, const std::string &bytes) {
    std::string text = text_of(round);
    const std::string log = base64url_encode(protocol::encode_round_log(round.log));
    text.replace(text.find(log), log.size(), base64url_encode(bytes));
    return text;
}

void write(const std::string &folder, const char *name, const std::string &text) {
    std::ofstream(folder + "/" + name, std::ios::binary) << text;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: watch_fixtures FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // A short round that scores, so that the test watches it in a second or
    // so: the shortest of a few greedy players'.
    PlayStyle style;
    style.appetite = 2;
    PlayedRound played;
    for (std::uint32_t choices = 1; choices <= 20; ++choices) {
        const PlayedRound round = play_scripted_round(1234, style, choices);
        if (round.hit && round.score >= 1 && (!played.hit || round.log.frames < played.log.frames))
            played = round;
    }
    WatchableRound round;
    round.name = "Eve";
    round.score = played.score;
    round.origin = RoundOrigin{played.seed, 0};
    round.log = played.log;
    write(folder, "good.json", text_of(round));

    WatchableRound truncated = round, extended = round;
    --truncated.log.frames;
    while (!truncated.log.changes.empty() &&
           truncated.log.changes.back().frame >= truncated.log.frames)
        truncated.log.changes.pop_back();
    ++extended.log.frames;
    write(folder, "truncated.json", text_of(truncated));
    write(folder, "extended.json", text_of(extended));

    std::string bytes = protocol::encode_round_log(round.log);
    std::string version = bytes;
    version[0] = 2;
    write(folder, "bad_version.json", with_log_bytes(round, version));
    // Byte 0, then the frame count's bytes, each with its high bit set but
    // the last: the same count, padded out to six bytes.
    std::size_t count_end = 1;
    while (static_cast<unsigned char>(bytes[count_end]) & 0x80)
        ++count_end;
    std::string padded = bytes.substr(1, count_end - 1);
    padded += static_cast<char>(bytes[count_end] | 0x80);
    while (padded.size() < 5)
        padded += static_cast<char>(0x80);
    padded += '\0';
    write(folder, "bad_varint.json",
          with_log_bytes(round, bytes.substr(0, 1) + padded + bytes.substr(count_end + 1)));

    std::string rules = text_of(round);
    rules.replace(rules.find(R"("rules":"1")"), 11, R"("rules":"2")");
    write(folder, "unknown_rules.json", rules);
    return played.hit ? 0 : 1;
}
