#include "replay.h"

#include "glibc_rand.h"
#include "round.h"

static_assert(protocol::log_direction_none == dir::none, "the log counts directions as the player");
static_assert(protocol::highest_log_direction == dir::none,
              "the log counts directions as the player");

ReplayOutcome replay_round(std::uint32_t seed, const protocol::RoundLog &log, int rules_version) {
    if (rules_version != current_rules_version)
        return {ReplayOutcome::unknown_rules, 0, 0};
    GlibcRand draws(seed);
    Round round;
    round.cookies = one_cookie_of_each_type();
    start_round(round, draws);

    int direction = dir::none;
    std::size_t next_change = 0;
    for (std::uint32_t frame = 0; frame < log.frames; ++frame) {
        if (next_change < log.changes.size() && log.changes[next_change].frame == frame)
            direction = log.changes[next_change++].direction;
        if (play_frame(round, static_cast<char>(direction), draws)) {
            const bool last = frame + 1 == log.frames;
            return {last ? ReplayOutcome::hit_on_last_frame : ReplayOutcome::hit_before_the_end,
                    round.score, frame + 1};
        }
        draw_popup_color(draws);
    }
    return {ReplayOutcome::not_over, round.score, log.frames};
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
