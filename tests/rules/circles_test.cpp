// The circle test in whole numbers against the formula the rules first used
// (a square root of doubles): the same answer over every distance a round
// can hold and at the edges of the whole-number path, so that the game's
// pixels and every re-play stay as they were.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "circles.h"

namespace {

// The rules' first test, as it was written.
bool overlap_by_square_root(int dx_int, int dy_int, int radii) {
    const double dx = dx_int;
    const double dy = dy_int;
    const double distance = std::sqrt(std::pow(dx, 2) + std::pow(dy, 2));
    return static_cast<double>(radii) > distance;
}

// Collects the first differences; the test fails on any.
struct Differences {
    std::vector<std::string> found;
    std::uint64_t compared = 0;
    void compare(int dx, int dy, int radii) {
        ++compared;
        if (circles_overlap(dx, dy, radii) == overlap_by_square_root(dx, dy, radii) ||
            found.size() >= 10)
            return;
        std::ostringstream what;
        what << "dx " << dx << ", dy " << dy << ", radii " << radii << ": whole numbers say "
             << circles_overlap(dx, dy, radii);
        found.push_back(what.str());
    }
    void report() const {
        for (const std::string &difference : found)
            ADD_FAILURE() << difference;
    }
};

// dx * dx + dy * dy, which for the ends of int is past long long.
unsigned long long squared_distance(int dx, int dy) {
    return static_cast<unsigned long long>(static_cast<long long>(dx) * dx) +
           static_cast<unsigned long long>(static_cast<long long>(dy) * dy);
}

// The smallest r with r * r > n.
long long first_radii_over(unsigned long long n) {
    using wide = unsigned __int128;
    long long r = static_cast<long long>(std::sqrt(static_cast<double>(n)));
    while (r > 0 && static_cast<wide>(r) * static_cast<wide>(r) > n)
        --r;
    while (static_cast<wide>(r) * static_cast<wide>(r) <= n)
        ++r;
    return r;
}

// Every centre a round can put near the player (the playfield is 720 by 576
// and nothing strays more than a few pixels past it), each with the radii at
// which the answer turns and beside them, and every radii up to 80 close by.
TEST(CirclesOverlap, AnswersAsTheSquareRootDidOverEveryDistanceOfARound) {
    Differences differences;
    const int reach = 1100;
    for (int dx = -reach; dx <= reach; ++dx)
        for (int dy = -reach; dy <= reach; ++dy) {
            const long long turn = first_radii_over(squared_distance(dx, dy));
            for (long long radii = turn - 2; radii <= turn + 2; ++radii)
                differences.compare(dx, dy, static_cast<int>(radii));
            for (int radii : {INT_MIN, -1, 0, 1, 10, 16, 36})
                differences.compare(dx, dy, radii);
        }
    for (int dx = -90; dx <= 90; ++dx)
        for (int dy = -90; dy <= 90; ++dy)
            for (int radii = -3; radii <= 90; ++radii)
                differences.compare(dx, dy, radii);
    differences.report();
    EXPECT_EQ(differences.found.size(), 0u);
    EXPECT_GT(differences.compared, 50000000u);
}

// Where the whole-number path ends (2^26), at the ends of int, and at random
// over the whole range and near the edge.
TEST(CirclesOverlap, AnswersAsTheSquareRootDidAtTheEdgesOfTheWholeNumberPath) {
    Differences differences;
    const int edge = 1 << 26;
    std::vector<int> values = {0, 1, -1, INT_MAX, INT_MIN, INT_MAX / 2, INT_MIN / 2};
    for (int near : {edge, edge / 2, 46340, 46341}) // 46341^2 > INT_MAX
        for (int offset = -3; offset <= 3; ++offset) {
            values.push_back(near + offset);
            values.push_back(-(near + offset));
        }
    for (int dx : values)
        for (int dy : values)
            for (int radii : values) {
                differences.compare(dx, dy, radii);
                // The radii at which the answer turns, when it is an int.
                const long long turn = first_radii_over(squared_distance(dx, dy));
                for (long long near = turn - 1; near <= turn + 1; ++near)
                    if (near >= INT_MIN && near <= INT_MAX)
                        differences.compare(dx, dy, static_cast<int>(near));
            }
    // The closest calls: with r = 2m^2 + 1, dx = r - 1 and dy = 2m lie at
    // the square root of r^2 - 1, which a double rounds to r itself once r
    // is past about 2^26.3.
    for (long long m = 1; 2 * m * m + 1 < 4LL * edge; ++m) {
        const int r = static_cast<int>(2 * m * m + 1), along = r - 1,
                  across = static_cast<int>(2 * m);
        for (int radii : {r - 1, r, r + 1}) {
            differences.compare(along, across, radii);
            differences.compare(-across, along, radii);
        }
    }
    std::mt19937 draw(2026);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
    std::uniform_int_distribution<int> near_edge(-2 * edge, 2 * edge);
    for (int i = 0; i < 1000000; ++i) {
        differences.compare(any(draw), any(draw), any(draw));
        const int dx = near_edge(draw), dy = near_edge(draw);
        const long long turn = first_radii_over(squared_distance(dx, dy));
        differences.compare(dx, dy, near_edge(draw));
        if (turn <= INT_MAX)
            differences.compare(dx, dy, static_cast<int>(turn - (i % 2)));
    }
    differences.report();
    EXPECT_EQ(differences.found.size(), 0u);
}

} // namespace
