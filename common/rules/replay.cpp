/*
 * Sets a generator at a round's origin, steps a round frame by frame against its log, and sums a
 * whole re-play into an outcome and a refusal text. The re-play draws from its own generator in
 * the game's order: first the cookie placement, then in each frame the play and, unless that frame
 * hit, one colour draw.
 */
#include "replay.h"

#include <utility>

// A log direction goes to Player::move as it is, so the log's stand-still value and its highest
// value must both equal dir::none.
static_assert(protocol::log_direction_none == dir::none, "the log counts directions as the player");
static_assert(protocol::highest_log_direction == dir::none,
              "the log counts directions as the player");

GlibcRand generator_at(const RoundOrigin &origin) {
    GlibcRand generator(origin.seed);
    generator.skip(origin.draws_before);
    return generator;
}

RoundReplay::RoundReplay(const RoundOrigin &origin, protocol::RoundLog log)
    : log_(std::move(log)), draws_(generator_at(origin)), direction_(dir::none) {
    round_.cookies = one_cookie_of_each_type();
    start_round(round_, draws_);
}

bool RoundReplay::play_next_frame() {
    // A change takes effect in the frame it names, and the direction then holds until the next
    // change.
    if (next_change_ < log_.changes.size() && log_.changes[next_change_].frame == frames_played_)
        direction_ = log_.changes[next_change_++].direction;
    ++frames_played_;
    hit_ = play_frame(round_, static_cast<char>(direction_), draws_);
    if (!hit_)
        colour_ = draw_popup_color(draws_);
    return hit_;
}

ReplayOutcome replay_round(std::uint32_t seed, const protocol::RoundLog &log, int rules_version) {
    return replay_round(RoundOrigin{seed, 0}, log, rules_version);
}

ReplayOutcome replay_round(const RoundOrigin &origin, const protocol::RoundLog &log,
                           int rules_version) {
    if (rules_version != current_rules_version)
        return {ReplayOutcome::unknown_rules, 0, 0};
    RoundReplay replay(origin, log);
    while (!replay.over())
        replay.play_next_frame();
    ReplayOutcome::Ending ending = ReplayOutcome::not_over;
    // For a 5-frame log, a hit in frame 5 gives hit_on_last_frame. A hit in frame 3 stops with 3
    // frames played and gives hit_before_the_end.
    if (replay.hit())
        ending = replay.frames_played() == log.frames ? ReplayOutcome::hit_on_last_frame
                                                      : ReplayOutcome::hit_before_the_end;
    return {ending, replay.round().score, replay.frames_played()};
}

const char *refusal_reason(ReplayOutcome::Ending ending) {
    switch (ending) {
    case ReplayOutcome::hit_on_last_frame:
        return "";
    case ReplayOutcome::hit_before_the_end:
        return "hit before the end";
    case ReplayOutcome::not_over:
        return "round not over";
    case ReplayOutcome::unknown_rules:
        return "unknown rules version";
    }
    return "";
}
