// Memory for JSON nodes and for the members of objects. A document of
// thousands of entries has hundreds of thousands of nodes and members, and
// handing each one to malloc on its own made parsing and freeing a large Hall
// of Fame about twice as slow as it needs to be. So they are cut one after
// another out of 64 KB slabs, nodes and members from slabs of their own, and
// a slab goes back to malloc as soon as everything cut from it has been
// deleted, on whichever thread. A thread keeps the slabs it is cutting from
// for its next nodes and members.
#ifndef GLORBIX_JSON_NODE_SLABS_H
#define GLORBIX_JSON_NODE_SLABS_H

#include <cstddef>

namespace node_slabs {

// Memory for one JSONValue; throws std::bad_alloc when there is none.
void *cut();
// Gives back memory that cut returned, on any thread.
void give_back(void *node);

// The most a member may take: the node of a std::map from std::wstring to a
// pointer (72 bytes with GNU's library).
const std::size_t kMemberBytes = 72;
// Memory for one member of at most kMemberBytes, and its return.
void *cut_member();
void give_back_member(void *member);

// While one is alive on a thread, the nodes and members that thread gives
// back are counted off their slabs a run at a time rather than one by one
// (an atomic operation each); the last one to end settles the count. For
// deleting the children of a node.
class Deletion {
  public:
    Deletion();
    ~Deletion();
    Deletion(const Deletion &) = delete;
    Deletion &operator=(const Deletion &) = delete;
};

} // namespace node_slabs

#endif
