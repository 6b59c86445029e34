// Who frees which node, in what order, and that a failed parse leaves nothing
// behind. The global operator new and delete are replaced here to watch.
// (Nodes may come from slabs instead; in the sanitizer build they do not, and
// there LeakSanitizer watches them too.)
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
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

// A node's own memory may come from a slab rather than from operator new, so
// the order in which nodes die is read from their strings' buffers, which
// are freed by operator delete as each node is destroyed.
const void *buffer_of(const JSONValue *string_node) {
    return string_node->AsString().data();
}

std::vector<const void *> buffers_freed_among(const std::vector<const void *> &buffers) {
    std::vector<const void *> order;
    for (std::size_t i = 0; i < freed_count; i++) {
        for (const void *buffer : buffers) {
            if (freed[i] == buffer)
                order.push_back(buffer);
        }
    }
    return order;
}

TEST(JsonOwnership, ArrayFreesItsElementsFirstToLast) {
    JSONValue *first = new JSONValue(L"first element");
    JSONValue *second = new JSONValue(L"second element");
    JSONValue *nested = new JSONValue(L"nested in the third element");
    JSONArray children = {first, second, new JSONValue(JSONArray{nested})};
    JSONValue *array = new JSONValue(children);
    // The node shares the pointers; the caller's container still holds them.
    EXPECT_EQ(children, array->AsArray());
    std::vector<const void *> buffers = {buffer_of(first), buffer_of(second), buffer_of(nested)};

    start_watching();
    delete array;
    stop_watching();
    EXPECT_EQ(buffers_freed_among(buffers), buffers);
}

TEST(JsonOwnership, ObjectFreesMemberValuesInKeyOrder) {
    JSONValue *b = new JSONValue(L"value of b");
    JSONValue *a = new JSONValue(L"value of a");
    JSONValue *upper_b = new JSONValue(L"value of B");
    JSONObject members;
    members[L"b"] = b;
    members[L"a"] = a;
    members[L"B"] = upper_b;
    JSONValue *object = new JSONValue(members);
    const void *buffer_b = buffer_of(b), *buffer_a = buffer_of(a),
               *buffer_upper_b = buffer_of(upper_b);

    start_watching();
    delete object;
    stop_watching();
    EXPECT_EQ(buffers_freed_among({buffer_b, buffer_a, buffer_upper_b}),
              (std::vector<const void *>{buffer_upper_b, buffer_a, buffer_b}));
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

// Thousands of nodes, so they span many slabs, built on one thread and
// deleted on another, both ways round.
TEST(JsonOwnership, TreesMayBeDeletedOnAnotherThread) {
    std::string text = "[";
    for (int i = 0; i < 3000; i++)
        text += "{\"name\":\"player number " + std::to_string(i) + "\",\"score\":\"1\"},";
    text += "null]";

    start_watching();
    JSONValue *built_here = JSON::Parse(text.c_str());
    JSONValue *built_there = nullptr;
    std::thread([&] {
        built_there = JSON::Parse(text.c_str());
        delete built_here;
    }).join();
    std::size_t entries = built_there ? built_there->AsArray().size() : 0;
    delete built_there;
    long left = live_blocks;
    stop_watching();
    EXPECT_NE(built_here, nullptr);
    EXPECT_EQ(entries, 3001u);
    EXPECT_EQ(left, 0);
}

} // namespace
