#include "cookie.h"

#include "geometry.h"

namespace {
// A new cookie's centre keeps 3 pixels from the playfield's top and left
// edges and 4 from its right and bottom edges.
const int leftmost = 3;
const int rightmost = geometry::window_width - 4;
const int topmost = geometry::status_bar_height + 3;
const int bottommost = geometry::window_height - 4;
} // namespace

Cookie::Cookie(int Type) : x(0), y(0), radius(0), type(Type) {}

void Cookie::flip(RandomDraws &draws) {
    radius = 0;
    // x draws before y: x from 3 to 716, y from 18 to 572.
    x = draws.next() % (rightmost - leftmost + 1) + leftmost;
    y = draws.next() % (bottommost - topmost + 1) + topmost;
}
