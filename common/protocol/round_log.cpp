/*
 * Builds, encodes and strictly reads round logs. record_frame grows a RoundLog one frame at a
 * time, encode_round_log writes the version byte, the frame count and one varint of gap * 8 +
 * direction per change, and round_log_text wraps those bytes in base64url unless a cap is passed.
 * Reading runs the other way: read_round_log_text bounds and decodes the text, then
 * decode_round_log drives a LogReader through the version, the frame count and the changes, with
 * read_change checking each change against the log built so far. On any failure the log is left
 * empty and the first reason met is reported.
 */
#include "round_log.h"

#include "base64url.h"

namespace protocol {

namespace {

// Low seven bits first, with the high bit set on every byte but the last: 300 gives 0xAC then
// 0x02.
void append_varint(std::string &bytes, std::uint64_t value) {
    while (value >= 0x80) {
        bytes += static_cast<char>(0x80 | (value & 0x7F));
        value >>= 7;
    }
    bytes += static_cast<char>(value);
}

// Reads the bytes of a log one part after the other; the first fault met is
// the reason of the refusal.
class LogReader {
  public:
    explicit LogReader(const std::string &bytes) : bytes_(bytes) {}

    bool at_end() const { return at_ == bytes_.size(); }

    bool read_version() {
        if (at_end())
            return fail("log malformed: empty");
        if (static_cast<std::uint8_t>(bytes_[at_++]) != round_log_version)
            return fail("log malformed: unknown format version");
        return true;
    }

    // An unsigned LEB128 number of at most max_varint_bytes bytes.
    bool read_varint(std::uint64_t &value) {
        value = 0;
        // Five bytes carry 35 bits, so the shifts stay inside the 64-bit value; callers check the
        // range.
        for (int i = 0; i < max_varint_bytes; ++i) {
            if (at_end())
                return fail("log malformed: trailing bytes (a number cut off)");
            const auto byte = static_cast<std::uint8_t>(bytes_[at_++]);
            value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
            if ((byte & 0x80) == 0)
                return true;
        }
        return fail("log malformed: a number longer than 5 bytes");
    }

    bool fail(const char *why) {
        reason_ = why;
        return false;
    }
    const std::string &reason() const { return reason_; }

  private:
    const std::string &bytes_;
    std::size_t at_ = 0;
    std::string reason_;
};

// One change as it follows the change before (or the start of the log).
bool read_change(LogReader &reader, RoundLog &log) {
    std::uint64_t value = 0;
    if (!reader.read_varint(value))
        return false;
    // A value of 19 gives distance 2 and direction 3 (left); directions 5 to 7 can be encoded, so
    // they are refused below.
    const std::uint64_t distance = value / 8;
    const int direction = static_cast<int>(value % 8);
    if (direction > highest_log_direction)
        return reader.fail("log malformed: direction out of range");
    // Only the first change may have distance 0, meaning frame 0.
    if (!log.changes.empty() && distance == 0)
        return reader.fail("log malformed: two changes in one frame");
    const std::uint64_t frame = (log.changes.empty() ? 0 : log.changes.back().frame) + distance;
    // frames is already at most max_round_frames, so a frame below it fits the 32-bit cast.
    if (frame >= log.frames)
        return reader.fail("log malformed: a change at or after the last frame");
    if (direction == log.last_direction())
        return reader.fail("log malformed: a change to the direction in force");
    log.changes.push_back({static_cast<std::uint32_t>(frame), direction});
    return true;
}

} // namespace

void record_frame(RoundLog &log, int direction) {
    // Past the cap the changes are freed, and the count stops at UINT32_MAX rather than wrapping
    // to 0.
    if (log.frames >= max_round_frames) {
        if (!log.changes.empty())
            std::vector<DirectionChange>().swap(log.changes);
        if (log.frames != UINT32_MAX)
            ++log.frames;
        return;
    }
    // Only turns are stored, so steering one way for many frames adds nothing.
    if (direction != log.last_direction())
        log.changes.push_back({log.frames, direction});
    ++log.frames;
}

std::string encode_round_log(const RoundLog &log) {
    std::string bytes(1, static_cast<char>(round_log_version));
    append_varint(bytes, log.frames);
    std::uint32_t previous = 0;
    for (const DirectionChange &change : log.changes) {
        // Widened before multiplying so a large gap times 8 cannot overflow 32 bits.
        append_varint(bytes, static_cast<std::uint64_t>(change.frame - previous) * 8 +
                                 static_cast<std::uint64_t>(change.direction));
        previous = change.frame;
    }
    return bytes;
}

std::optional<std::string> round_log_text(const RoundLog &log) {
    if (log.frames > max_round_frames)
        return std::nullopt;
    const std::string bytes = encode_round_log(log);
    if (bytes.size() > max_round_log_bytes)
        return std::nullopt;
    return base64url_encode(bytes);
}

bool decode_round_log(const std::string &bytes, RoundLog &log, std::string &reason) {
    // Reset first so every early return leaves an empty log.
    log = RoundLog();
    if (bytes.size() > max_round_log_bytes) {
        reason = "log malformed: over 64 KiB";
        return false;
    }
    LogReader reader(bytes);
    std::uint64_t frames = 0;
    // A log of the version byte alone gets its own reason rather than the cut-off-number one.
    bool ok = reader.read_version() &&
              (!reader.at_end() || reader.fail("log malformed: no frame count")) &&
              reader.read_varint(frames);
    if (ok && frames > max_round_frames)
        ok = reader.fail("log malformed: more frames than an hour of play");
    if (ok)
        log.frames = static_cast<std::uint32_t>(frames);
    log.changes.reserve(bytes.size()); // a change takes a byte at least: one allocation
    while (ok && !reader.at_end())
        ok = read_change(reader, log);
    if (!ok) {
        reason = reader.reason();
        log = RoundLog();
    }
    return ok;
}

bool read_round_log_text(const std::string &text, RoundLog &log, std::string &reason) {
    log = RoundLog();
    // Bounding the text before decoding keeps oversized input from being decoded at all.
    if (text.size() > base64url_length(max_round_log_bytes)) {
        reason = "log malformed: over 64 KiB";
        return false;
    }
    std::string bytes;
    if (!base64url_decode(text, bytes)) {
        reason = "log malformed: not base64url text";
        return false;
    }
    return decode_round_log(bytes, log, reason);
}

} // namespace protocol
