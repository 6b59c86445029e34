// The characters a gamepad offers for a name in the high-score entry, in the
// order Up steps through them: A to Z, 0 to 9, the space, a to z, then the
// other printable characters a name may hold (! to ~), and round again.
#pragma once

// The character a new place starts with when Up (a step of 1) or Down (-1)
// first reaches it: A, or the last character offered.
char first_name_letter(int step);

// The character `step` places after `c` (before it for a negative step), round
// the end. For a character that is not offered (a tab typed on the keyboard),
// first_name_letter(step).
char next_name_letter(char c, int step);
