// Parse-and-delete of Hall of Fame documents and a large mixed document, and
// writing the big Hall of Fame back out: our JSON classes next to
// nlohmann::json and RapidJSON on the same text, in the same run.
//
// Besides the time, each case reports peak_heap_MB: the most heap the parse
// and the deletion held at once beyond what was in use before, counted at
// malloc level (usable block sizes) so all three libraries are measured alike.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "JSON.h"

#ifdef GLORBIX_COUNT_HEAP
#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
bool counting = false;
long long heap_now = 0;
long long heap_peak = 0;

void *counted(void *block) {
    if (counting && block != nullptr) {
        heap_now += static_cast<long long>(malloc_usable_size(block));
        heap_peak = std::max(heap_peak, heap_now);
    }
    return block;
}

void uncount(void *block) {
    if (counting && block != nullptr)
        heap_now -= static_cast<long long>(malloc_usable_size(block));
}
} // namespace

extern "C" {
void *malloc(size_t size) {
    return counted(__libc_malloc(size));
}
void *calloc(size_t count, size_t size) {
    return counted(__libc_calloc(count, size));
}
void free(void *block) {
    uncount(block);
    __libc_free(block);
}
void *realloc(void *block, size_t size) {
    uncount(block);
    return counted(__libc_realloc(block, size));
}
void *memalign(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}
void *aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}
int posix_memalign(void **block, size_t alignment, size_t size) {
    *block = memalign(alignment, size);
    return *block == nullptr ? 12 /* ENOMEM */ : 0;
}
}

// The peak extra heap, in bytes, while work runs.
long long peak_heap(const std::function<void()> &work) {
    heap_now = 0;
    heap_peak = 0;
    counting = true;
    work();
    counting = false;
    return heap_peak;
}
#else
long long peak_heap(const std::function<void()> &) {
    return 0;
}
#endif

namespace {

// ---- The documents -------------------------------------------------------

void append_hex4(std::string &out, unsigned code) {
    static const char digits[] = "0123456789abcdef";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(code >> shift) & 0xF];
}

// {"scores":[{"name":"...","score":"..."},...]}: names of 3 to 20 printable
// ASCII characters; quotes and backslashes are escaped, and now and then a
// character is written as a \u escape.
std::string hall_of_fame(int entries) {
    std::mt19937 random(20261217);
    std::string text = "{\"scores\":[";
    for (int i = 0; i < entries; i++) {
        if (i > 0)
            text += ',';
        text += "{\"name\":\"";
        int length = 3 + static_cast<int>(random() % 18);
        for (int c = 0; c < length; c++) {
            char letter = static_cast<char>(32 + random() % 95);
            if (letter == '"' || letter == '\\') {
                text += '\\';
                text += letter;
            } else if (random() % 25 == 0) {
                text += "\\u";
                append_hex4(text, static_cast<unsigned char>(letter));
            } else {
                text += letter;
            }
        }
        text += "\",\"score\":\"" + std::to_string(random() % 1000000) + "\"}";
    }
    return text + "]}";
}

class MixedDocument {
  public:
    std::string build(std::size_t bytes) {
        text = "[";
        while (text.size() < bytes) {
            if (text.size() > 1)
                text += ',';
            value(0);
        }
        return text + "]";
    }

  private:
    std::mt19937 random{12345};
    std::string text;

    int pick(int n) { return static_cast<int>(random() % n); }

    void value(int depth) {
        int kind = depth >= 6 ? 2 + pick(6) : pick(8);
        switch (kind) {
        case 0:
            object(depth);
            break;
        case 1:
            array(depth);
            break;
        case 2:
        case 3:
            number();
            break;
        case 4:
        case 5:
            string();
            break;
        case 6:
            text += pick(2) ? "true" : "false";
            break;
        default:
            text += "null";
        }
    }

    void object(int depth) {
        static const char *names[] = {"id",   "title",    "position", "velocity", "colour",
                                      "tags", "children", "score",    "größe",    "note"};
        text += '{';
        int members = 1 + pick(8);
        for (int i = 0; i < members; i++) {
            if (i > 0)
                text += ',';
            text += '"';
            text += names[pick(10)];
            text += std::to_string(i) + "\":";
            value(depth + 1);
        }
        text += '}';
    }

    void array(int depth) {
        text += '[';
        int elements = pick(11);
        for (int i = 0; i < elements; i++) {
            if (i > 0)
                text += ',';
            value(depth + 1);
        }
        text += ']';
    }

    void number() {
        char buffer[64];
        switch (pick(4)) {
        case 0:
            std::snprintf(buffer, sizeof buffer, "%d", pick(2000000) - 1000000);
            break;
        case 1:
            std::snprintf(buffer, sizeof buffer, "%d.%d", pick(20000) - 10000, pick(1000000));
            break;
        case 2:
            std::snprintf(buffer, sizeof buffer, "%d.%de%d", pick(10), pick(1000), pick(60) - 30);
            break;
        default:
            std::snprintf(buffer, sizeof buffer, "-%d.%03dE+%d", pick(10), pick(1000), pick(300));
        }
        text += buffer;
    }

    void string() {
        static const char *pieces[] = {
            "cookie",  " ", "bad guy",        "\\n", "\\t",    "\\\"", "\\\\", "\\/", "é",
            "\\u00e9", "€", "\\uD83D\\uDE00", "12",  "Glorbix"};
        text += '"';
        int count = 1 + pick(8);
        for (int i = 0; i < count; i++)
            text += pieces[pick(14)];
        text += '"';
    }
};

const std::string &document(int which) {
    static const std::string documents[] = {hall_of_fame(10), hall_of_fame(65535),
                                            MixedDocument().build(5 * 1000 * 1000)};
    return documents[which];
}

const char *document_name(int which) {
    static const char *names[] = {"hof_10", "hof_65535", "mixed_5MB"};
    return names[which];
}

// ---- Parse and delete ----------------------------------------------------

void parse_glorbix(const std::string &text) {
    JSONValue *tree = JSON::Parse(text.c_str());
    if (tree == nullptr) {
        std::fprintf(stderr, "our parser refused a generated document\n");
        std::abort();
    }
    benchmark::DoNotOptimize(tree);
    delete tree;
}

void parse_nlohmann(const std::string &text) {
    nlohmann::json tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(tree);
}

void parse_rapidjson(const std::string &text) {
    rapidjson::Document tree;
    tree.Parse(text.c_str(), text.size());
    if (tree.HasParseError()) {
        std::fprintf(stderr, "RapidJSON refused a generated document\n");
        std::abort();
    }
    benchmark::DoNotOptimize(tree);
}

void run_parse(benchmark::State &state, void (*parse)(const std::string &), int which) {
    const std::string &text = document(which);
    long long peak = peak_heap([&] { parse(text); });
    for (auto _ : state)
        parse(text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["doc_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
}

// ---- Writing the big Hall of Fame back out -------------------------------

void stringify_glorbix(benchmark::State &state) {
    std::unique_ptr<JSONValue> tree(JSON::Parse(document(1).c_str()));
    std::size_t length = 0;
    for (auto _ : state) {
        std::wstring text = tree->Stringify();
        length = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["chars"] = static_cast<double>(length);
}

void stringify_nlohmann(benchmark::State &state) {
    nlohmann::json tree = nlohmann::json::parse(document(1));
    std::size_t length = 0;
    for (auto _ : state) {
        std::string text = tree.dump();
        length = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["chars"] = static_cast<double>(length);
}

void stringify_rapidjson(benchmark::State &state) {
    rapidjson::Document tree;
    tree.Parse(document(1).c_str());
    std::size_t length = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        tree.Accept(writer);
        length = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.counters["chars"] = static_cast<double>(length);
}

void register_benchmarks() {
    const struct {
        const char *name;
        void (*parse)(const std::string &);
    } libraries[] = {
        {"glorbix", parse_glorbix},
        {"nlohmann", parse_nlohmann},
        {"rapidjson", parse_rapidjson},
    };
    for (int which = 0; which < 3; which++) {
        for (const auto &library : libraries) {
            std::string name =
                std::string("parse_delete/") + document_name(which) + "/" + library.name;
            benchmark::RegisterBenchmark(name.c_str(), run_parse, library.parse, which)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("stringify/hof_65535/glorbix", stringify_glorbix)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("stringify/hof_65535/nlohmann", stringify_nlohmann)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("stringify/hof_65535/rapidjson", stringify_rapidjson)
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char **argv) {
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
