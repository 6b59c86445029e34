// The Hall of Fame's side of an answer: the work a request was found to ask
// for, done against the database.
#pragma once

#include "endpoints.h"
#include "hall_of_fame.h"

namespace scoreserver {

// Does `work` against `hall` and says how it went: 503 with Retry-After when
// the database cannot be reached before `deadline` (at once when it has
// passed), 500 when it failed. Blocks; the server calls it on a database
// worker (for /healthz, on the health checks' thread).
Answer carry_out(HallOfFame &hall, const Work &work, Clock::time_point deadline);

// 503 with Retry-After: the Hall of Fame cannot be reached now.
Answer unavailable();

// The answer for an outcome other than ok: 503 (unavailable) or 500.
Answer failure_answer(Outcome outcome);

// The answer to send_score once its submission's `outcome` is known; a
// failure is logged with `error`.
Answer submission_answer(Outcome outcome, const std::string &error);

} // namespace scoreserver
