// Text conversions shared by the game's high-score client and the Hall of
// Fame server: form encoding, UTF-8 from wide text, reading an integer.
#pragma once

#include <string>

// The application/x-www-form-urlencoded form of a UTF-8 text, as HTML forms
// send it: letters, digits and * - . _ stay, a space becomes +, every other
// byte becomes % and two upper-case hexadecimal digits.
std::string form_encode(const std::string &text);

// UTF-8 of a wide text. A pair of UTF-16 surrogates (as JSON's \u escapes
// give them) becomes the one character it stands for; a lone surrogate or a
// code outside Unicode becomes U+FFFD.
std::string utf8_from_wide(const std::wstring &text);

// The leading integer of a text, as atoi reads it (white space, an optional
// sign, then digits; none gives 0), except that a value beyond the range of
// int stops at INT_MAX or INT_MIN.
int leading_integer(const std::wstring &text);
