// Building JSON trees by hand and writing them as compact text.
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "JSON.h"

// These checks run at compile time. Destroying a node frees its children, so a copy holding the
// same child pointers would free them a second time.
static_assert(!std::is_copy_constructible<JSONValue>::value, "a copy would own the children twice");
static_assert(!std::is_copy_assignable<JSONValue>::value, "a copy would own the children twice");

namespace {

// Each helper builds a temporary node and writes it as compact text. The node has no children, so
// nothing else is freed.
std::wstring number_text(double number) {
    return JSONValue(number).Stringify();
}

std::wstring string_text(const std::wstring &str) {
    return JSONValue(str).Stringify();
}

// Numbers are written like printf %g. Six significant digits are kept, so 1234567 gives
// 1.23457e+06 and 999999.5 rounds up to 1e+06. An exponent below -4 switches to exponent form, so
// 0.00001 gives 1e-05. Infinities and NaN, which JSON has no form for, are written as null.
TEST(JsonNumberText, SixSignificantDigitsLikePrintfG) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double number;
        const wchar_t *text;
    } cases[] = {
        {0.0, L"0"},
        {-0.0, L"-0"},
        {150.0, L"150"},
        {-2.5, L"-2.5"},
        {123456.0, L"123456"},
        {1234567.0, L"1.23457e+06"},
        {999999.5, L"1e+06"},
        {12345.678, L"12345.7"},
        {3.14159265, L"3.14159"},
        {0.30000000000000004, L"0.3"},
        {0.0001, L"0.0001"},
        {0.00001, L"1e-05"},
        {1e21, L"1e+21"},
        {-1.5e-300, L"-1.5e-300"},
        {inf, L"null"},
        {-inf, L"null"},
        {std::nan(""), L"null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number_text(c.number), c.text);
    }
}

TEST(JsonStringText, EscapesQuotesBackslashSolidusAndControlCharacters) {
    const struct {
        std::wstring value;
        const wchar_t *text;
    } cases[] = {
        {L"", L"\"\""},
        {L"plain text", L"\"plain text\""},
        {L"/\"\\", L"\"\\/\\\"\\\\\""},
        {L"\b\f\n\r\t", L"\"\\b\\f\\n\\r\\t\""},
        {L"\x01", L"\"\\u0001\""},
        {L"\x1F", L"\"\\u001F\""},
        {L"\x0B", L"\"\\u000B\""},
        {std::wstring(L"a\0b", 3), L"\"a\\u0000b\""},
        {std::wstring(1, static_cast<wchar_t>(-1)), L"\"\\uFFFF\""},
        {std::wstring(1, static_cast<wchar_t>(-0x10000 + 0x1234)), L"\"\\u1234\""},
        {L"\x7F\xE9\x20AC", L"\"\x7F\xE9\x20AC\""},
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), L"\"\U0001F600\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(string_text(c.value), c.text);
    }
}

TEST(JsonStringify, ArrayIsCompactAndInOrder) {
    // The array node owns the four new nodes and frees them when this local goes out of scope.
    JSONValue array(
        JSONArray{new JSONValue(L"x"), new JSONValue(true), new JSONValue(), new JSONValue(1.5)});
    EXPECT_EQ(array.Stringify(), L"[\"x\",true,null,1.5]");
}

// Members are ordered by code unit, not by insertion. "B" (0x42) comes before "a" (0x61), and "a"
// comes before "ab" as its prefix.
TEST(JsonStringify, ObjectMembersInCodeUnitOrderWhateverTheInsertionOrder) {
    JSONObject members;
    members[L"b"] = new JSONValue(1.0);
    members[L"ab"] = new JSONValue(false);
    members[L"a"] = new JSONValue(L"x");
    members[L"B"] = new JSONValue();
    JSONValue object(members);
    EXPECT_EQ(object.Stringify(), L"{\"B\":null,\"a\":\"x\",\"ab\":false,\"b\":1}");
}

TEST(JsonStringify, NestedAndEmptyContainersAndEscapedMemberNames) {
    JSONObject inner;
    inner[L"q\"/"] = new JSONValue(JSONArray{});
    // Member names are escaped as strings are, and empty containers are written as [] and {}.
    JSONValue outer(JSONArray{new JSONValue(inner), new JSONValue(JSONObject{})});
    EXPECT_EQ(outer.Stringify(), L"[{\"q\\\"\\/\":[]},{}]");
}

// A null pointer gives no text at all, while a node of null kind gives the word null.
TEST(JsonStringify, NullPointerGivesEmptyTextNotNull) {
    EXPECT_EQ(JSON::Stringify(nullptr), L"");
    JSONValue null_value;
    EXPECT_EQ(JSON::Stringify(&null_value), L"null");
}

TEST(JsonValue, ConstructorsSetKindAndValue) {
    JSONValue from_text(L"ab\0cd"); // a C string ends at the first code 0
    EXPECT_TRUE(from_text.IsString());
    EXPECT_EQ(from_text.AsString(), L"ab");

    JSONValue from_string(std::wstring(L"ab\0cd", 5));
    EXPECT_EQ(from_string.AsString().size(), 5u);

    // A null C-string pointer still makes a string node, holding the empty string, not a node of
    // null kind.
    JSONValue from_null_pointer(static_cast<const wchar_t *>(nullptr));
    EXPECT_TRUE(from_null_pointer.IsString());
    EXPECT_EQ(from_null_pointer.AsString(), L"");

    JSONValue number(2.5);
    EXPECT_TRUE(number.IsNumber());
    EXPECT_FALSE(number.IsString());
    EXPECT_EQ(number.AsNumber(), 2.5);

    JSONValue boolean(true);
    EXPECT_TRUE(boolean.IsBool());
    EXPECT_TRUE(boolean.AsBool());
    EXPECT_TRUE(JSONValue().IsNull());
}

// Asking for another kind does not fail. It gives "", an empty container, false or 0.
TEST(JsonValue, AccessorsOfAnotherKindGiveEmptyContainers) {
    JSONValue number(7.0);
    JSONValue object(JSONObject{{L"k", new JSONValue(1.0)}});
    JSONValue array(JSONArray{new JSONValue(1.0)});
    EXPECT_EQ(number.AsString(), L"");
    EXPECT_TRUE(object.AsArray().empty());
    EXPECT_TRUE(array.AsObject().empty());
    EXPECT_FALSE(number.AsBool());
    EXPECT_EQ(object.AsNumber(), 0.0);
}

} // namespace
