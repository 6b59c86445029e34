// The round log: the direction the player steered in every frame of a round's
// play, which is all a round's input is. The game records it, the server
// re-plays it; others may read and write it, so its bytes are exact:
//
//   byte 0       the format version, 1;
//   then F       an unsigned LEB128 number: the frames in which the gameplay
//                update ran (a paused frame is not one);
//   then changes one unsigned LEB128 number each, d * 8 + dir: from frame i on
//                (frames counted from 0) the player steers dir, where i is
//                the previous change's frame plus d (the first change's frame
//                is d). Before the first change the direction is none.
//
// Directions are the player's: up 0, down 1, right 2, left 3, none 4. Each
// change names another direction than the one in force and lies before frame
// F; nothing follows the last change. The bytes travel as base64url text
// without padding. A round of more than max_round_frames frames, or whose
// bytes would exceed max_round_log_bytes, cannot be verified.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace protocol {

constexpr std::uint8_t round_log_version = 1;
// One hour of play at 45 frames a second.
constexpr std::uint32_t max_round_frames = 162000;
constexpr std::size_t max_round_log_bytes = 64 * 1024;
// A number of the log takes at most this many bytes.
constexpr int max_varint_bytes = 5;

constexpr int log_direction_none = 4;
constexpr int highest_log_direction = 4;

struct DirectionChange {
    std::uint32_t frame; // from this frame on...
    int direction;       // ...the player steers this way

    bool operator==(const DirectionChange &o) const {
        return frame == o.frame && direction == o.direction;
    }
};

struct RoundLog {
    std::uint32_t frames = 0;
    std::vector<DirectionChange> changes; // in frame order

    // The direction in force in the last frame recorded.
    int last_direction() const {
        return changes.empty() ? log_direction_none : changes.back().direction;
    }
    bool operator==(const RoundLog &o) const { return frames == o.frames && changes == o.changes; }
    bool operator!=(const RoundLog &o) const { return !(*this == o); }
};

// Adds one frame of play in which the player steered `direction`. Past
// max_round_frames only the frames are counted: the round cannot be verified,
// and a round left running for days takes no more memory.
void record_frame(RoundLog &log, int direction);

// The log's bytes. The log must be one record_frame made or the decoder
// accepted.
std::string encode_round_log(const RoundLog &log);

// The log as base64url text, as send_score takes it; none when the round is
// over a cap and goes unverified.
std::optional<std::string> round_log_text(const RoundLog &log);

// Reads a log's bytes strictly. False with a one-line `reason` (starting "log
// malformed") for anything but a log as described above.
bool decode_round_log(const std::string &bytes, RoundLog &log, std::string &reason);

// Reads the base64url text of a log, likewise.
bool read_round_log_text(const std::string &text, RoundLog &log, std::string &reason);

} // namespace protocol
