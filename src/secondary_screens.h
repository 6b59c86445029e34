// What the Hall of Fame remembers between its frames.
#pragma once

// Called whenever the player leaves for the menu: the next visit of the Hall
// of Fame asks the server again, even when the last list had no rows.
void forget_hall_of_fame_fetch();
