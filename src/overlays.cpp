// The overlays of the game screen: pause, game over and high-score entry.
#include "screens.h"

void overlay_event() {}

void overlay_step() {}
