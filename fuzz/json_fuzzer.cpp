// Feeds arbitrary bytes to both JSON::Parse entry points. Whatever parses is
// written out, read back and written again: the two texts must agree.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "JSON.h"

namespace {

[[noreturn]] void fail(const char *what, const std::wstring &first, const std::wstring &second) {
    std::fprintf(stderr, "%s\nfirst:  %ls\nsecond: %ls\n", what, first.c_str(), second.c_str());
    std::abort();
}

// Written numbers keep six significant digits, and reading such a text back
// gives the same six digits, except below the smallest normal double, where
// the reader's repeated division by ten loses more than that.
bool is_tiny(double number) {
    return number != 0.0 && std::fabs(number) < DBL_MIN;
}

bool same_number(double first, double second) {
    if (JSONValue(first).Stringify() == JSONValue(second).Stringify())
        return true;
    // For tiny numbers only the sign and the tininess are sure to survive.
    return (is_tiny(first) || is_tiny(second)) && std::fabs(first) < DBL_MIN &&
           std::fabs(second) < DBL_MIN && std::signbit(first) == std::signbit(second);
}

bool has_tiny_number(const JSONValue *tree) {
    if (tree->IsNumber())
        return is_tiny(tree->AsNumber());
    for (const JSONValue *element : tree->AsArray()) {
        if (has_tiny_number(element))
            return true;
    }
    for (const auto &member : tree->AsObject()) {
        if (has_tiny_number(member.second))
            return true;
    }
    return false;
}

bool same_tree(const JSONValue *first, const JSONValue *second) {
    if (first->IsNull())
        return second->IsNull();
    if (first->IsBool())
        return second->IsBool() && first->AsBool() == second->AsBool();
    if (first->IsString())
        return second->IsString() && first->AsString() == second->AsString();
    if (first->IsNumber() && !std::isfinite(first->AsNumber()))
        return second->IsNull(); // infinities are written as null
    if (first->IsNumber())
        return second->IsNumber() && same_number(first->AsNumber(), second->AsNumber());
    if (first->IsArray()) {
        if (!second->IsArray() || first->AsArray().size() != second->AsArray().size())
            return false;
        for (std::size_t i = 0; i < first->AsArray().size(); i++) {
            if (!same_tree(first->AsArray()[i], second->AsArray()[i]))
                return false;
        }
        return true;
    }
    if (!first->IsObject() || !second->IsObject() ||
        first->AsObject().size() != second->AsObject().size())
        return false;
    auto other = second->AsObject().begin();
    for (const auto &member : first->AsObject()) {
        if (member.first != other->first || !same_tree(member.second, other->second))
            return false;
        ++other;
    }
    return true;
}

// Takes the tree; returns its text ("" for null) after checking the round trip.
std::wstring check_round_trip(JSONValue *tree) {
    if (tree == nullptr)
        return L"";
    std::wstring first = tree->Stringify();
    JSONValue *again = JSON::Parse(first.c_str());
    if (again == nullptr)
        fail("written text does not parse", first, L"");
    std::wstring second = again->Stringify();
    // The tree read back must hold the same kinds, strings, keys and values
    // (this also catches two characters written alike), and must be written
    // as the same text.
    if (!same_tree(tree, again))
        fail("written text reads back as a different tree", first, second);
    if (second != first && !has_tiny_number(tree) && !has_tiny_number(again))
        fail("tree read back is written differently", first, second);
    delete tree;
    delete again;
    return first;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Narrow entry point: the bytes as UTF-8 text (up to the first zero byte).
    std::string narrow(reinterpret_cast<const char *>(data), size);
    std::wstring from_narrow = check_round_trip(JSON::Parse(narrow.c_str()));

    // For ASCII text, the wide entry point must give the same tree.
    bool ascii = true;
    std::wstring widened;
    for (const char *c = narrow.c_str(); *c != 0 && ascii; c++) {
        ascii = static_cast<unsigned char>(*c) < 0x80;
        widened += static_cast<wchar_t>(*c);
    }
    if (ascii) {
        std::wstring from_wide = check_round_trip(JSON::Parse(widened.c_str()));
        if (from_wide != from_narrow)
            fail("narrow and wide entry points disagree", from_narrow, from_wide);
    }

    // Wide entry point: the bytes as raw wide characters, any value at all.
    std::vector<wchar_t> wide(size / sizeof(wchar_t) + 1, 0);
    std::memcpy(wide.data(), data, (wide.size() - 1) * sizeof(wchar_t));
    check_round_trip(JSON::Parse(wide.data()));
    return 0;
}
