#include "node_slabs.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "JSONValue.h"

namespace node_slabs {

namespace {

// A slab is one block from malloc. Slabs are not aligned to their size (that
// alignment left gaps in malloc's heap that grew with every parse), so each
// node is preceded by a pointer to its slab: a cell of 64 bytes, one cache
// line, holds the pointer and the node.
const std::size_t kBlockBytes = 65536;
const std::size_t kCellBytes = 64;

struct alignas(kCellBytes) Slab {
    // Alive nodes cut from the slab. While the slab is a thread's current one
    // this also counts the cells still to be cut, plus one for the thread, so
    // that cutting a node needs no atomic operation.
    std::atomic<long> references;
    void *block; // what malloc returned
};

struct Cell {
    Slab *slab;
    alignas(JSONValue) unsigned char node[sizeof(JSONValue)];
};
static_assert(sizeof(Cell) <= kCellBytes, "a node and its slab pointer fit a cell");

// The header goes at the first cell boundary of the block; malloc's blocks
// are aligned to 16 bytes at least.
const long kCellsPerSlab = (kBlockBytes - (kCellBytes - 16) - sizeof(Slab)) / kCellBytes;

Cell *cell_of(Slab *slab, long index) {
    return reinterpret_cast<Cell *>(reinterpret_cast<char *>(slab + 1) + index * kCellBytes);
}

void release(Slab *slab, long references) {
    if (slab->references.fetch_sub(references, std::memory_order_acq_rel) == references) {
        void *block = slab->block;
        slab->~Slab();
        std::free(block);
    }
}

// The slab this thread cuts nodes from, and how many cells it has cut.
// Trivial, so reaching it costs no more than reaching a plain variable.
struct Current {
    Slab *slab;
    long cut;
};
thread_local Current current;

// Nodes given back during a Deletion but not yet counted off their slab:
// count nodes of slab. depth counts the Deletions alive.
struct Pending {
    int depth;
    Slab *slab;
    long count;
};
thread_local Pending pending;

void settle_pending() {
    if (pending.slab != nullptr)
        release(pending.slab, pending.count);
    pending.slab = nullptr;
    pending.count = 0;
}

// Lets go of the thread's current slab when the thread ends.
struct ThreadEnd {
    bool touched = false;
    ~ThreadEnd() {
        if (current.slab != nullptr)
            release(current.slab, 1 + kCellsPerSlab - current.cut);
        current.slab = nullptr;
    }
};
thread_local ThreadEnd thread_end;

Slab *new_slab() {
    void *block = std::malloc(kBlockBytes);
    if (block == nullptr)
        throw std::bad_alloc();
    std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
    address = (address + kCellBytes - 1) & ~static_cast<std::uintptr_t>(kCellBytes - 1);
    Slab *slab = new (reinterpret_cast<void *>(address)) Slab;
    slab->references.store(1 + kCellsPerSlab, std::memory_order_relaxed);
    slab->block = block;
    thread_end.touched = true; // so that the thread lets go of it at its end
    return slab;
}

} // namespace

void *cut() {
    Current &own = current;
    if (own.slab != nullptr &&
        own.slab->references.load(std::memory_order_acquire) == 1 + kCellsPerSlab - own.cut) {
        // Every node cut so far has been deleted: start the slab over while
        // its memory is still in the cache.
        own.slab->references.store(1 + kCellsPerSlab, std::memory_order_relaxed);
        own.cut = 0;
    } else if (own.slab == nullptr || own.cut == kCellsPerSlab) {
        Slab *full = own.slab;
        own.slab = new_slab();
        own.cut = 0;
        if (full != nullptr)
            release(full, 1);
    }
    Cell *cell = cell_of(own.slab, own.cut++);
    cell->slab = own.slab;
    return cell->node;
}

void give_back(void *node) {
    Cell *cell =
        reinterpret_cast<Cell *>(static_cast<unsigned char *>(node) - offsetof(Cell, node));
    if (pending.depth == 0) {
        release(cell->slab, 1);
        return;
    }
    // The children of a node mostly lie one after another in one slab.
    if (cell->slab != pending.slab) {
        settle_pending();
        pending.slab = cell->slab;
    }
    ++pending.count;
}

Deletion::Deletion() {
    ++pending.depth;
}

Deletion::~Deletion() {
    if (--pending.depth == 0)
        settle_pending();
}

} // namespace node_slabs
