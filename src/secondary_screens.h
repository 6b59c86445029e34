// What the Hall of Fame remembers between its frames.
#pragma once

// Called when the player chooses Scores on the menu: the Hall of Fame asks the
// server again, even when the last list had no rows.
void forget_hall_of_fame_fetch();
