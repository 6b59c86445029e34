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
// piece cut from a slab is preceded by a pointer to its slab; the pointer and
// the piece make a cell. A node's cell takes 64 bytes, one cache line.
const std::size_t kBlockBytes = 65536;
const std::size_t kHeaderBytes = 64;

struct alignas(kHeaderBytes) Slab {
    // Alive pieces cut from the slab. While the slab is a thread's current
    // one this also counts the cells still to be cut, plus one for the
    // thread, so that cutting a piece needs no atomic operation.
    std::atomic<long> references;
    void *block; // what malloc returned
};

void release(Slab *slab, long references) {
    if (slab->references.fetch_sub(references, std::memory_order_acq_rel) == references) {
        void *block = slab->block;
        slab->~Slab();
        std::free(block);
    }
}

// A slab a thread cuts from, and how many cells it has cut. Trivial, so
// reaching it costs no more than reaching a plain variable.
struct Current {
    Slab *slab;
    long cut;
};

// Pieces given back during a Deletion but not yet counted off their slab:
// count pieces of slab.
struct Pending {
    Slab *slab;
    long count;
};

// The Deletions alive on this thread.
thread_local int deletion_depth;

// Slabs of cells of kCellBytes, each holding a piece of kPieceBytes.
template <std::size_t kCellBytes, std::size_t kPieceBytes> class Pool {
  public:
    static void *cut() {
        Current &own = current;
        if (own.slab != nullptr &&
            own.slab->references.load(std::memory_order_acquire) == 1 + kCellsPerSlab - own.cut) {
            // Every piece cut so far has been deleted: start the slab over
            // while its memory is still in the cache.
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
        return cell->piece;
    }

    static void give_back(void *piece) {
        Cell *cell =
            reinterpret_cast<Cell *>(static_cast<unsigned char *>(piece) - offsetof(Cell, piece));
        if (deletion_depth == 0) {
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

    static void settle_pending() {
        if (pending.slab != nullptr)
            release(pending.slab, pending.count);
        pending.slab = nullptr;
        pending.count = 0;
    }

  private:
    // Cells start 16-byte aligned, so a piece is aligned to 8 bytes, which
    // is all nodes and members need.
    struct Cell {
        Slab *slab;
        unsigned char piece[kPieceBytes];
    };
    static_assert(sizeof(Cell) <= kCellBytes && kCellBytes % 16 == 0,
                  "a piece and its slab pointer fit a cell");

    // The header goes at the first boundary of kHeaderBytes in the block;
    // malloc's blocks are aligned to 16 bytes at least.
    static const long kCellsPerSlab =
        (kBlockBytes - (kHeaderBytes - 16) - sizeof(Slab)) / kCellBytes;

    static Cell *cell_of(Slab *slab, long index) {
        return reinterpret_cast<Cell *>(reinterpret_cast<char *>(slab + 1) + index * kCellBytes);
    }

    static Slab *new_slab() {
        void *block = std::malloc(kBlockBytes);
        if (block == nullptr)
            throw std::bad_alloc();
        std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
        address = (address + kHeaderBytes - 1) & ~static_cast<std::uintptr_t>(kHeaderBytes - 1);
        Slab *slab = new (reinterpret_cast<void *>(address)) Slab;
        slab->references.store(1 + kCellsPerSlab, std::memory_order_relaxed);
        slab->block = block;
        thread_end.touched = true; // so that the thread lets go of it at its end
        return slab;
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

    static thread_local Current current;
    static thread_local Pending pending;
    static thread_local ThreadEnd thread_end;
};

template <std::size_t C, std::size_t P> thread_local Current Pool<C, P>::current;
template <std::size_t C, std::size_t P> thread_local Pending Pool<C, P>::pending;
template <std::size_t C, std::size_t P>
thread_local typename Pool<C, P>::ThreadEnd Pool<C, P>::thread_end;

static_assert(alignof(JSONValue) <= 8, "a node fits the alignment of a piece");
using Nodes = Pool<64, sizeof(JSONValue)>;
// A member's cell is no bigger than the block malloc would give it.
using Members = Pool<80, kMemberBytes>;

} // namespace

void *cut() {
    return Nodes::cut();
}

void give_back(void *node) {
    Nodes::give_back(node);
}

void *cut_member() {
    return Members::cut();
}

void give_back_member(void *member) {
    Members::give_back(member);
}

Deletion::Deletion() {
    ++deletion_depth;
}

Deletion::~Deletion() {
    if (--deletion_depth == 0) {
        Nodes::settle_pending();
        Members::settle_pending();
    }
}

} // namespace node_slabs
