// The Hall of Fame, Help and Credits screens.
#include "screens.h"

void secondary_screen_step() {}
