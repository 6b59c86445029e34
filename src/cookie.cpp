#include "cookie.h"

#include <cstdlib>

namespace {
const int full_radius = 5;
}

Cookie::Cookie(int Type) : x(0), y(0), radius(0), type(Type) {}

void Cookie::flip() {
    radius = 0;
    // x draws before y: x from 3 to 716, y from 18 to 572.
    x = std::rand() % 714 + 3;
    y = std::rand() % 555 + 18;
}

void Cookie::move() {
    if (radius < full_radius)
        radius = radius + 1;
}
