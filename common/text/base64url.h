// base64url (RFC 4648, section 5) without padding: bytes as text that travels
// in a URL or a form field unescaped.
#pragma once

#include <string>

// The text of `bytes`: A-Z, a-z, 0-9, - and _, four characters for every three
// bytes and two or three for a last one or two, no = padding.
std::string base64url_encode(const std::string &bytes);

// The bytes of such a text, read strictly: only the 64 characters, no padding
// or white space, no length that leaves a single character over, and the
// unused low bits of the last character zero, so that every byte string has
// exactly one text. False, with `bytes` unspecified, for anything else.
bool base64url_decode(const std::string &text, std::string &bytes);

// The length of the text of `byte_count` bytes.
std::size_t base64url_length(std::size_t byte_count);
