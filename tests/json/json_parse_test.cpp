// Reading JSON text, narrow (UTF-8) and wide, into trees.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "JSON.h"

namespace {

using Tree = std::unique_ptr<JSONValue>;

// The same text as wide characters, byte by byte (for ASCII text).
std::wstring widen(const std::string &text) {
    return std::wstring(text.begin(), text.end());
}

// Holding the tree in a unique_ptr frees it at the end of each statement or test. A failed parse
// gives an empty pointer, which the checks compare with nullptr.
Tree parse(const std::string &text) {
    return Tree(JSON::Parse(text.c_str()));
}
// The wchar_t pointer selects the wide overload of JSON::Parse, so the same cases test the second
// reader.
Tree parse_wide(const std::wstring &text) {
    return Tree(JSON::Parse(text.c_str()));
}

// Parses ASCII text through both entry points, which must agree, and gives
// the compact text of the result ("" when the parse failed).
std::wstring reparse_text(const std::string &text) {
    // Both trees are written out even when a parse failed. JSON::Stringify gives "" for nullptr,
    // so two failures agree and give "", while one success against one failure shows up as a
    // mismatch.
    Tree narrow = parse(text);
    Tree wide = parse_wide(widen(text));
    std::wstring narrow_text = JSON::Stringify(narrow.get());
    EXPECT_EQ(narrow_text, JSON::Stringify(wide.get())) << text;
    return narrow_text;
}

// Repeats open, then writes inner, then repeats close, each repeat `levels` times. For example,
// "[" , "" , "]" with levels 2 gives "[[]]", which is two nested arrays.
std::wstring nested(const std::string &open, const std::string &inner, const std::string &close,
                    int levels) {
    std::string text;
    for (int i = 0; i < levels; i++)
        text += open;
    text += inner;
    for (int i = 0; i < levels; i++)
        text += close;
    return widen(text);
}

// The cases check several rules: white space around the value is skipped, true, false and null are
// matched in any letter case, and a repeated key keeps its last value while members come out in
// key order. A number is written back in its own form, so -1.5e3 gives -1500.
TEST(JsonParse, AcceptedTextGivesTheExpectedTree) {
    const struct {
        const char *text;
        const wchar_t *compact;
    } cases[] = {
        {" \r\n\t{} \n", L"{}"},
        {"[ ]", L"[]"},
        {"TRUE", L"true"},
        {"False", L"false"},
        {"nULL", L"null"},
        {"[tRuE,fALSE,Null]", L"[true,false,null]"},
        {"{\"b\":1,\"a\":2,\"b\":3}", L"{\"a\":2,\"b\":3}"},
        {"{ \"a\" : [ 1 , { } ] }", L"{\"a\":[1,{}]}"},
        {"[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", L"[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]"},
        {"\"tab\tinside\"", L"\"tab\\tinside\""},
        {"\"\\u0000\\u001f\\u0041\"", L"\"\\u0000\\u001FA\""},
        {"{\"\":\"\"}", L"{\"\":\"\"}"},
        {"[[[]],{\"x\":{\"y\":[-1.5e3]}}]", L"[[[]],{\"x\":{\"y\":[-1500]}}]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reparse_text(c.text), c.compact) << c.text;
}

// The exact equality pins down the arithmetic. "0.3" must give 0.30000000000000004, not the double
// nearest 0.3, so digits are accumulated one by one rather than rounded once. An exponent too
// large for any type saturates to infinity, unless the mantissa is zero. 2^53+1 lands on 2^53.
TEST(JsonParse, NumbersAreComputedDigitByDigit) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"0", 0.0},
        {"42", 42.0},
        {"-7", -7.0},
        {"1E+2", 100.0},
        {"2.5e-1", 0.25},
        {"0.3", 0.30000000000000004},
        {"0.7", 0.7000000000000001},
        {"0.456", 0.456},
        {"1e007", 10000000.0},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"1e99999999999999999999", inf},
        {"0e99999999999999999999", 0.0},
        {"9007199254740993", 9007199254740992.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Tree tree = parse(c.text);
        // An ASSERT failure returns from the whole test, so AsNumber is never called on a null
        // tree.
        ASSERT_TRUE(tree && tree->IsNumber());
        EXPECT_EQ(tree->AsNumber(), c.value);
    }
}

// -0.0 == 0.0 holds, so only signbit shows that the minus sign reached the double.
TEST(JsonParse, MinusZeroIsNegativeZero) {
    Tree tree = parse("-0");
    ASSERT_TRUE(tree && tree->IsNumber());
    EXPECT_EQ(tree->AsNumber(), 0.0);
    EXPECT_TRUE(std::signbit(tree->AsNumber()));
}

TEST(JsonParse, MalformedTextGivesNull) {
    const char *cases[] = {
        // nothing there, or something after the value
        "",
        "  \n ",
        "1 2",
        "{}}",
        "truex",
        "[true x]",
        "nul",
        "fals",
        // values that start wrongly
        "+1",
        ".5",
        "'a'",
        "}",
        "]",
        ",",
        // numbers
        "01",
        "[01]",
        "-",
        "-a",
        "1.",
        "1.e5",
        "1e",
        "1e+",
        "1E-x",
        // arrays and objects
        "[1,]",
        "[,1]",
        "[1 2]",
        "[",
        "[1",
        "[1,",
        "{",
        "{\"a\"",
        "{\"a\":",
        "{\"a\":1",
        "{\"a\":1,}",
        "{,\"a\":1}",
        "{a:1}",
        "{\"a\" 1}",
        "{\"a\":1 \"b\":2}",
        "{1:2}",
        // strings
        "\"abc",
        "\"a\nb\"",
        "\"a\x01\"",
        "\"\\x\"",
        "\"\\B\"",
        "\"\\U0041\"",
        "\"\\u12\"",
        "\"\\u00e\"",
        "\"\\u00g0\"",
        "\"\\",
        "\"\\u",
    };
    for (const char *text : cases) {
        EXPECT_EQ(parse(text), nullptr) << text;
        EXPECT_EQ(parse_wide(widen(text)), nullptr) << text;
    }
}

// The std::string holds all 12 chars, but parse hands over c_str(). The narrow reader stops at the
// zero byte and sees only "[1]"; read further, the garbage would fail the parse as "1 2" does.
TEST(JsonParse, NarrowTextEndsAtTheFirstZeroByte) {
    std::string text("[1]\0 garbage", 12);
    Tree tree = parse(text);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->Stringify(), L"[1]");
}

TEST(JsonParse, UnicodeEscapeGivesOneCharacterAndPairsStayApart) {
    Tree lower = parse("\"\\u00e9\"");
    Tree upper = parse("\"\\u00E9\"");
    Tree pair = parse("\"\\uD83D\\uDE00\"");
    ASSERT_TRUE(lower && upper && pair);
    EXPECT_EQ(lower->AsString(), std::wstring(1, 0xE9));
    EXPECT_EQ(upper->AsString(), std::wstring(1, 0xE9));
    EXPECT_EQ(pair->AsString(), (std::wstring{0xD83D, 0xDE00}));
}

// Wide text is taken code by code without decoding. The code made from -5 fails the parse, while
// 0x7FFFFFFF is stored as it is. Inserting at index 2 places each code between the quotes.
TEST(JsonParse, WideTextRefusesNegativeCodesAndKeepsLargeOnes) {
    std::wstring negative = L"\"a\"";
    negative.insert(2, 1, static_cast<wchar_t>(-5));
    EXPECT_EQ(parse_wide(negative), nullptr);

    std::wstring large = L"\"a\"";
    large.insert(2, 1, static_cast<wchar_t>(0x7FFFFFFF));
    Tree tree = parse_wide(large);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->AsString(), (std::wstring{L'a', static_cast<wchar_t>(0x7FFFFFFF)}));
}

// Lookups ignore the members the client does not use ("x", "extra"). Scores are strings. The
// escaped solidus reads as "/" and is written back as "\/".
TEST(JsonParse, HallOfFameDocumentReadsAsTheClientDoes) {
    Tree tree = parse("{\"scores\":[{\"name\":\"A\\\"b/\",\"score\":\"42\",\"x\":1},"
                      "{\"name\":\"Zed\",\"score\":\"7\"}],\"extra\":true}");
    ASSERT_TRUE(tree && tree->IsObject());
    const JSONValue *scores = tree->AsObject().at(L"scores");
    ASSERT_TRUE(scores->IsArray());
    ASSERT_EQ(scores->AsArray().size(), 2u);
    const JSONObject &first = scores->AsArray()[0]->AsObject();
    EXPECT_EQ(first.at(L"name")->Stringify(), L"\"A\\\"b\\/\"");
    EXPECT_EQ(first.at(L"score")->AsString(), L"42");
    EXPECT_EQ(scores->AsArray()[1]->AsObject().at(L"name")->AsString(), L"Zed");
}

// Narrow text is UTF-8: each well-formed sequence is one wide character.
TEST(JsonParseUtf8, WellFormedSequencesGiveOneCharacterEach) {
    // The cases take the lowest and highest code point of each sequence length from two to four
    // bytes, and the neighbours of the surrogate range, 0xD7FF and 0xE000.
    const struct {
        const char *text;
        wchar_t code_point;
    } cases[] = {
        {"\"\xC2\x80\"", 0x80},
        {"\"\xC3\xA9\"", 0xE9},
        {"\"\xDF\xBF\"", 0x7FF},
        {"\"\xE0\xA0\x80\"", 0x800},
        {"\"\xE2\x82\xAC\"", 0x20AC},
        {"\"\xED\x9F\xBF\"", 0xD7FF},
        {"\"\xEE\x80\x80\"", 0xE000},
        {"\"\xEF\xBF\xBF\"", 0xFFFF},
        {"\"\xF0\x90\x80\x80\"", 0x10000},
        {"\"\xF0\x9F\x98\x80\"", 0x1F600},
        {"\"\xF4\x8F\xBF\xBF\"", 0x10FFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code_point);
        Tree tree = parse(c.text);
        ASSERT_TRUE(tree && tree->IsString());
        EXPECT_EQ(tree->AsString(), std::wstring(1, c.code_point));
    }
    // Two multi-byte sequences in a row, inside an object member, become exactly two characters
    // after "Ren".
    Tree name = parse("{\"name\":\"Ren\xC3\xA9\xE2\x82\xAC\"}");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->AsObject().at(L"name")->AsString(), L"Ren\xE9\x20AC");
}

// Any malformed sequence fails the whole parse, whether it is inside a string or not.
// PrintToString prints the bytes escaped in failure messages.
TEST(JsonParseUtf8, MalformedSequencesGiveNull) {
    const char *cases[] = {
        // overlong forms
        "\"\xC0\x80\"",
        "\"\xC1\xBF\"",
        "\"\xE0\x80\x80\"",
        "\"\xE0\x9F\xBF\"",
        "\"\xF0\x80\x80\x80\"",
        "\"\xF0\x8F\xBF\xBF\"",
        // encoded surrogates
        "\"\xED\xA0\x80\"",
        "\"\xED\xBF\xBF\"",
        "\"\xED\xA0\xBD\xED\xB8\x80\"",
        // cut short: by the closing quote, by the end of the text, by ASCII
        "\"\xC3\"",
        "\"\xE2\x82\"",
        "\"\xF0\x9F\x98\"",
        "\"\xE2\x82",
        "\"\xF0\x9F",
        "\"\xC3",
        "\"\xE2x\xAC\"",
        // stray continuation bytes
        "\"\x80\"",
        "\"\xBF\"",
        "\"\xC3\xA9\xA9\"",
        // beyond U+10FFFF, and bytes that never occur
        "\"\xF4\x90\x80\x80\"",
        "\"\xF5\x80\x80\x80\"",
        "\"\xF7\xBF\xBF\xBF\"",
        "\"\xFE\"",
        "\"\xFF\"",
        // a malformed sequence outside any string
        "[1]\xC3",
        "[\xC3\xA9]",
    };
    for (const char *text : cases)
        EXPECT_EQ(parse(text), nullptr) << ::testing::PrintToString(text);
}

// The limit counts arrays and objects alike: 512 levels parse and 513 fail. With "[{\"k\":" each
// repeat adds two levels, so 256 repeats reach exactly 512, and the "[]" at the core makes 513.
TEST(JsonParseDepth, FiveHundredTwelveLevelsAreReadAndOneMoreIsRefused) {
    EXPECT_NE(parse_wide(nested("[", "", "]", 512)), nullptr);
    EXPECT_EQ(parse_wide(nested("[", "", "]", 513)), nullptr);
    EXPECT_NE(parse_wide(nested("{\"k\":", "1", "}", 512)), nullptr);
    EXPECT_EQ(parse_wide(nested("{\"k\":", "1", "}", 513)), nullptr);
    EXPECT_NE(parse_wide(nested("[{\"k\":", "1", "}]", 256)), nullptr);
    EXPECT_EQ(parse_wide(nested("[{\"k\":", "[]", "}]", 256)), nullptr);
}

// 100000 levels are far past the 512 limit. Closed and never-closed text must both fail without
// exhausting the stack, through the wide reader and through the narrow one.
TEST(JsonParseDepth, HundredThousandNestedBracketsNeitherCrashNorParse) {
    const int levels = 100000;
    for (const char *open : {"[", "{\"a\":"}) {
        // The first char of open tells arrays from objects, and so picks the closer to match.
        std::wstring closed = nested(open, "0", *open == '[' ? "]" : "}", levels);
        std::wstring unclosed = nested(open, "", "", levels);
        EXPECT_EQ(parse_wide(closed), nullptr);
        EXPECT_EQ(parse_wide(unclosed), nullptr);
        EXPECT_EQ(parse(std::string(closed.begin(), closed.end())), nullptr);
    }
}

} // namespace
