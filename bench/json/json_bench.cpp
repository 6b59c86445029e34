// Parse-and-delete of Hall of Fame documents and a large mixed document, and
// writing the big Hall of Fame back out: our JSON classes next to
// nlohmann::json and RapidJSON on the same text, in the same run.
//
// Besides the time, each case reports peak_heap_MB: the most heap the parse
// and the deletion held at once beyond what was in use before, counted at
// malloc level (usable block sizes) so all three libraries are measured alike.
//
// Then, since single timings on a shared machine move with whatever else
// runs, ours and nlohmann::json are timed alternately in pairs on each
// document and the medians and ranges of the pairs are printed; and each of
// the two parses and deletes the big Hall of Fame again and again in a child
// process of its own, which shows the memory it holds once settled.
//
//   json_bench [--pairs=N] [--cycles=N] [--no_suite] [Google Benchmark flags]
//
// --pairs: pairs per document (default 41, 0 leaves them out); --cycles:
// parse-and-delete cycles per child (default 10, 0 leaves the memory figures
// out); --no_suite: only the pairs and the memory figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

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

// ---- Ours and nlohmann::json in interleaved pairs ------------------------

// The time of one parse and delete, in milliseconds, over reps of them.
double time_parses(void (*parse)(const std::string &), const std::string &text, int reps) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; i++)
        parse(text);
    std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / reps;
}

struct Spread {
    double median, lowest, highest;
};

Spread spread_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    double median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return {median, values.front(), values.back()};
}

std::string format_spread(const Spread &spread) {
    char text[80];
    std::snprintf(text, sizeof text, "%.4g (%.4g-%.4g)", spread.median, spread.lowest,
                  spread.highest);
    return text;
}

// A child process that parses and deletes with one library when told to,
// and answers with the time. Each library gets a process of its own, so
// neither works in a heap the other has just left behind (whatever one
// library's deletion leaves in malloc's free lists changes what the next
// parse costs), while both still run under the same load, one right after
// the other.
class Worker {
  public:
    explicit Worker(void (*parse)(const std::string &)) {
        int commands[2], answers[2];
        if (pipe(commands) != 0)
            return;
        if (pipe(answers) != 0) {
            close(commands[0]);
            close(commands[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(commands[1]);
            close(answers[0]);
            serve(parse, commands[0], answers[1]);
        }
        close(commands[0]);
        close(answers[1]);
        to_ = commands[1];
        from_ = answers[0];
    }

    ~Worker() {
        if (to_ >= 0)
            close(to_); // the worker sees the end of its commands and exits
        if (from_ >= 0)
            close(from_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }

    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // The time of one parse and delete of document which, in milliseconds,
    // over reps of them; negative if the worker is not there.
    double time(int which, int reps) {
        int command[2] = {which, reps};
        double milliseconds = -1;
        if (pid_ <= 0 || write(to_, command, sizeof command) != sizeof command ||
            read(from_, &milliseconds, sizeof milliseconds) != sizeof milliseconds)
            return -1;
        return milliseconds;
    }

  private:
    [[noreturn]] static void serve(void (*parse)(const std::string &), int commands, int answers) {
        int command[2];
        while (read(commands, command, sizeof command) == sizeof command) {
            double milliseconds = time_parses(parse, document(command[0]), command[1]);
            if (write(answers, &milliseconds, sizeof milliseconds) != sizeof milliseconds)
                break;
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

// Each pair times ours and nlohmann's parse and delete of the same text back
// to back, ours first in every other pair, so both meet the same load.
void run_pairs(int pairs) {
    std::printf("\nParse and delete, ours and nlohmann::json alternately, each in a process of\n"
                "its own: %d pairs a document, median (lowest-highest) of the pairs\n",
                pairs);
    std::printf("%-10s %30s %30s %24s\n", "document", "ours ms", "nlohmann ms", "ours / nlohmann");
    Worker glorbix(parse_glorbix), nlohmann(parse_nlohmann);
    for (int which = 0; which < 3; which++) {
        // Small documents are timed many parses at a time, about 5 ms.
        double longest = std::max(glorbix.time(which, 1), nlohmann.time(which, 1));
        int reps = std::max(1, static_cast<int>(5.0 / std::max(longest, 1e-6)));

        std::vector<double> ours, theirs, ratios;
        for (int pair = 0; pair < pairs; pair++) {
            double mine, other;
            if (pair % 2 == 0) {
                mine = glorbix.time(which, reps);
                other = nlohmann.time(which, reps);
            } else {
                other = nlohmann.time(which, reps);
                mine = glorbix.time(which, reps);
            }
            if (mine <= 0 || other <= 0) {
                std::printf("a worker process failed\n");
                return;
            }
            ours.push_back(mine);
            theirs.push_back(other);
            ratios.push_back(mine / other);
        }
        std::printf(
            "%-10s %30s %30s %24s\n", document_name(which), format_spread(spread_of(ours)).c_str(),
            format_spread(spread_of(theirs)).c_str(), format_spread(spread_of(ratios)).c_str());
    }
}

// ---- Memory held once settled --------------------------------------------

// A figure of /proc/self/status in kB ("VmRSS:", "VmHWM:"); -1 if missing.
long status_kb(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, std::strlen(field), field) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// Resident memory beyond what the process held before, in kB: the most during
// the first cycle, the most during all cycles, and what is left after the last.
struct Residence {
    long cold, settled, kept;
};

// Parses and deletes the big Hall of Fame cycles times in a child process, so
// that no library finds memory another one left behind. The same malloc
// serves both libraries; what it keeps counts, as it does in a program.
bool settle(void (*parse)(const std::string &), int cycles, Residence &residence) {
    const std::string &text = document(1);
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        long before = status_kb("VmRSS:");
        parse(text);
        Residence found{status_kb("VmHWM:") - before, 0, 0};
        for (int cycle = 1; cycle < cycles; cycle++)
            parse(text);
        found.settled = status_kb("VmHWM:") - before;
        found.kept = status_kb("VmRSS:") - before;
        bool sent = before >= 0 && write(channel[1], &found, sizeof found) == sizeof found;
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    ssize_t got = child > 0 ? read(channel[0], &residence, sizeof residence) : -1;
    close(channel[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return got == sizeof residence && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void report_settled_memory(int cycles) {
    Residence ours, theirs;
    if (!settle(parse_glorbix, cycles, ours) || !settle(parse_nlohmann, cycles, theirs)) {
        std::printf("Resident memory: not measured (no /proc/self/status?)\n");
        return;
    }
    std::printf("Resident memory of parse and delete of hof_65535, %d cycles in a fresh process\n"
                "for each library, MB beyond what the process held before\n",
                cycles);
    std::printf("%-16s %14s %14s %18s\n", "", "first cycle", "settled", "kept after last");
    auto row = [](const char *name, const Residence &r) {
        std::printf("%-16s %14.1f %14.1f %18.1f\n", name, r.cold / 1024.0, r.settled / 1024.0,
                    r.kept / 1024.0);
    };
    row("ours", ours);
    row("nlohmann::json", theirs);
    std::printf("%-16s %14.2f %14.2f\n\n", "ours / nlohmann",
                static_cast<double>(ours.cold) / theirs.cold,
                static_cast<double>(ours.settled) / theirs.settled);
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

// Takes --name=N out of the arguments; true if it was there.
bool take_count(int &argc, char **argv, const char *name, int &count) {
    std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
            count = std::max(0, std::atoi(argv[i] + length + 1));
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            return true;
        }
    }
    return false;
}

bool take_flag(int &argc, char **argv, const char *name) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], name) == 0) {
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    int pairs = 41;
    int cycles = 10;
    take_count(argc, argv, "--pairs", pairs);
    take_count(argc, argv, "--cycles", cycles);
    bool suite = !take_flag(argc, argv, "--no_suite");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // The documents are made before any child process starts, and the
    // memory is measured before this process has parsed anything.
    document(0);
    if (cycles > 0)
        report_settled_memory(cycles);
    if (suite) {
        register_benchmarks();
        benchmark::RunSpecifiedBenchmarks();
    }
    if (pairs > 0)
        run_pairs(pairs);
    benchmark::Shutdown();
    return 0;
}
