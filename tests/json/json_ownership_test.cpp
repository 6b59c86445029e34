// Who frees which node, in what order, and that a failed parse leaves nothing
// behind. The global operator new and delete are replaced here to watch.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JSON.h"

namespace {

bool watching = false;
long live_blocks = 0;
// Addresses freed while watching, in order; a fixed array, because recording
// must not allocate.
void *freed[4096];
std::size_t freed_count = 0;

void start_watching() {
    live_blocks = 0;
    freed_count = 0;
    watching = true;
}

void stop_watching() {
    watching = false;
}

// The freed addresses that belong to the given nodes, in the order freed.
std::vector<JSONValue *> freed_among(const std::vector<JSONValue *> &nodes) {
    std::vector<JSONValue *> order;
    for (std::size_t i = 0; i < freed_count; i++) {
        for (JSONValue *node : nodes) {
            if (freed[i] == node)
                order.push_back(node);
        }
    }
    return order;
}

} // namespace

void *operator new(std::size_t size) {
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    if (watching)
        live_blocks++;
    return block;
}

namespace {

void release(void *block) {
    if (block == nullptr)
        return;
    if (watching) {
        live_blocks--;
        if (freed_count < sizeof freed / sizeof freed[0])
            freed[freed_count++] = block;
    }
    std::free(block);
}

} // namespace

void operator delete(void *block) noexcept {
    release(block);
}

void operator delete(void *block, std::size_t) noexcept {
    release(block);
}

namespace {

TEST(JsonOwnership, ArrayFreesItsElementsFirstToLast) {
    std::vector<JSONValue *> elements = {new JSONValue(1.0), new JSONValue(L"two"),
                                         new JSONValue(JSONArray{new JSONValue(true)})};
    JSONArray children(elements.begin(), elements.end());
    JSONValue *array = new JSONValue(children);
    // The node shares the pointers; the caller's container still holds them.
    EXPECT_EQ(children, array->AsArray());

    start_watching();
    delete array;
    stop_watching();
    EXPECT_EQ(freed_among(elements), elements);
}

TEST(JsonOwnership, ObjectFreesMemberValuesInKeyOrder) {
    JSONValue *b = new JSONValue(1.0);
    JSONValue *a = new JSONValue(2.0);
    JSONValue *upper_b = new JSONValue(3.0);
    JSONObject members;
    members[L"b"] = b;
    members[L"a"] = a;
    members[L"B"] = upper_b;
    JSONValue *object = new JSONValue(members);

    start_watching();
    delete object;
    stop_watching();
    EXPECT_EQ(freed_among({b, a, upper_b}), (std::vector<JSONValue *>{upper_b, a, b}));
}

TEST(JsonOwnership, ParsedTreeIsFreedWholeByDeletingTheRoot) {
    const char *texts[] = {
        "{\"scores\":[{\"name\":\"a long player name\",\"score\":\"123456\"}]}",
        // the first value of b must be freed when the second replaces it
        "{\"b\":\"a long first value that is replaced\",\"a\":2,\"b\":[3,\"x\"]}",
    };
    for (const char *text : texts) {
        start_watching();
        JSONValue *tree = JSON::Parse(text);
        long blocks_in_tree = live_blocks;
        delete tree;
        long left = live_blocks;
        stop_watching();
        EXPECT_NE(tree, nullptr) << text;
        EXPECT_GT(blocks_in_tree, 0) << text;
        EXPECT_EQ(left, 0) << text;
    }
}

TEST(JsonOwnership, FailedParseLeavesNothingAllocated) {
    std::string deep_with_bad_core;
    for (int i = 0; i < 500; i++)
        deep_with_bad_core += i % 2 ? "[\"some text\"," : "{\"key number one\":";
    deep_with_bad_core += "x";

    const std::string texts[] = {
        deep_with_bad_core,
        "{\"a\":[1,2],\"b\":{\"c\":\"a string long enough to allocate\"},\"d\":tru}",
        "[1,\"two\",[3,{\"four\":4}],\"five\"",
        "{\"b\":\"first\",\"b\":\"second\",\"c\":}",
        std::string(100000, '['),
        "[\"valid string\",\"bad \xC0\x80 string\"]",
        "[\"long enough string to allocate\"] trailing",
    };
    for (const std::string &text : texts) {
        start_watching();
        JSONValue *tree = JSON::Parse(text.c_str());
        long left = live_blocks;
        stop_watching();
        EXPECT_EQ(tree, nullptr) << text.substr(0, 80);
        EXPECT_EQ(left, 0) << text.substr(0, 80);
    }
}

} // namespace
