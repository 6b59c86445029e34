// Memory for JSON nodes. A document of thousands of entries has hundreds of
// thousands of nodes, and handing each one to malloc on its own made parsing
// and freeing a large Hall of Fame about twice as slow as it needs to be. So
// nodes are cut one after another out of 64 KB slabs, and a slab goes back to
// malloc as soon as every node cut from it has been deleted, on whichever
// thread. A thread keeps the slab it is cutting from for its next nodes.
#ifndef GLORBIX_JSON_NODE_SLABS_H
#define GLORBIX_JSON_NODE_SLABS_H

namespace node_slabs {

// Memory for one JSONValue; throws std::bad_alloc when there is none.
void *cut();
// Gives back memory that cut returned, on any thread.
void give_back(void *node);

// While one is alive on a thread, the nodes that thread gives back are
// counted off their slabs a run at a time rather than one by one (an atomic
// operation each); the last one to end settles the count. For deleting the
// children of a node.
class Deletion {
  public:
    Deletion();
    ~Deletion();
    Deletion(const Deletion &) = delete;
    Deletion &operator=(const Deletion &) = delete;
};

} // namespace node_slabs

#endif
