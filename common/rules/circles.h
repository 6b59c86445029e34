// Whether two circles overlap, the test behind every hit in a round: the
// player against each bad guy and each cookie, every frame. The game's
// pixels and the server's re-plays both depend on it, bit for bit.
#pragma once

#include <cmath>

// Circles whose centres lie `dx` and `dy` apart overlap when the sum of
// their radii, `radii`, is more than the distance between the centres;
// circles that only touch do not.
//
// The rules first asked `double(radii) > sqrt(pow(dx, 2) + pow(dy, 2))`.
// Within the limit below the same answer comes from integers alone, without
// a square root: the squares and their sum are exact in a double, the square
// root is correctly rounded and rounding keeps order, so for a whole number
// radii > 0 the comparison holds exactly when radii * radii > dx * dx + dy * dy.
// (When it holds, the root of the sum is at most sqrt(radii^2 - 1), which is
// more than 1 / (2 radii) below radii, far more than half a double's step
// there while radii < 2^26, so it cannot round up to radii.) Farther apart
// or larger, which no round comes near, the first formula answers itself.
inline bool circles_overlap(int dx, int dy, int radii) {
    const int exact_below = 1 << 26;
    if (-exact_below < dx && dx < exact_below && -exact_below < dy && dy < exact_below &&
        radii < exact_below) {
        const long long sum = static_cast<long long>(dx) * dx + static_cast<long long>(dy) * dy;
        return radii > 0 && static_cast<long long>(radii) * radii > sum;
    }
    const double distance = std::sqrt(std::pow(dx, 2) + std::pow(dy, 2));
    return static_cast<double>(radii) > distance;
}
