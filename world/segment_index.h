// The bookkeeping behind FindSegment: the order of every segment in the
// walk, and the segments of each name grouped by the list that holds them.
//
// The walk's order is kept as an Euler tour (an opening and a closing token
// per segment) in a treap, so that moving a whole branch costs one cut and
// one paste, and the order of two segments is known in logarithmic time.
//
// The walk's answer for a name follows from the "holders" of the name: the
// parents of its segments, the root list counting as one holder (the world,
// whose tour encloses all others).  The walk descends from the root list;
// in each list a member of that name ends the search (the member nearest
// the head wins), and otherwise the search goes on below the member nearest
// the tail that holds the name somewhere in its branch.  That is the holder
// whose closing token comes last in the tour: the answer is the newest
// segment of the name in that holder's list.  Each name keeps its reachable
// holders ordered by the tour, so a lookup reads the last one.
//
// Moving a branch changes the order of the holders inside it against the
// others: a small branch takes its holders out of their names' orders
// before the move and puts them back after it; a large one makes every name
// rebuild its order at its next lookup.
//
// Internal to the world library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace world {

struct Segment;

class SegmentIndex {
public:
    SegmentIndex();
    SegmentIndex(const SegmentIndex&) = delete;
    SegmentIndex& operator=(const SegmentIndex&) = delete;

    // A new segment, on no list and on a tour of its own.
    void AddSegment(Segment* s);

    // `s` is about to leave the list that holds it, with its whole branch.
    void Leave(Segment* s);
    // `s` is about to be linked at the head of its list (root list or its
    // parent's child list); its parent, place and link stamp are set.  When
    // memory runs out the index is left as it was and bad_alloc goes on.
    void Join(Segment* s);
    // `s` is about to be renamed (Unname) or has been (Name); its place in
    // the lists does not change.
    void Unname(Segment* s);
    void Name(Segment* s);

    // The walk's answer for a name, ASCII letters compared without case.
    Segment* Find(std::string_view name);

private:
    using Node = std::uint32_t;  // 0 is no node
    struct TreapNode {
        Node left = 0, right = 0, parent = 0;
        std::uint32_t size = 0;
        std::uint32_t priority = 0;
    };

    struct TourLess {
        const SegmentIndex* index;
        bool operator()(const Segment* a, const Segment* b) const {
            return index->ClosePosition(a) < index->ClosePosition(b);
        }
    };
    // Segments of one name in one list, by link_stamp (largest = the head).
    using Members = std::map<std::uint64_t, Segment*>;
    struct Holders {
        explicit Holders(const SegmentIndex* index) : order(TourLess{index}) {}
        std::unordered_map<const Segment*, Members> holders;  // null: the root list
        std::set<const Segment*, TourLess> order;  // the reachable holders, when valid
        std::uint64_t valid_epoch = 0;
        std::string name;  // the name's own copy, the key of its entry
    };
    // Most names have one segment: it is kept alone, and the tables of
    // holders are made only when a second segment takes the name.
    struct NameEntry {
        Segment* single = nullptr;
        std::unique_ptr<Holders> many;
    };

    // Names compared and hashed with ASCII letters folded, so lookups need
    // no folded copy; the hash is seeded per world.
    struct FoldHash {
        using is_transparent = void;
        std::size_t seed;
        std::size_t operator()(std::string_view name) const;
    };
    struct FoldEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    // The parent whose child list holds s; null for the root list.
    static const Segment* HolderOf(const Segment* s);
    NameEntry* EntryOf(const Segment* s);
    bool Valid(const Holders& e) const { return e.valid_epoch == epoch_; }
    void AddMember(Holders& e, Segment* s);
    void Enlist(Segment* s);
    void Delist(Segment* s);
    // Takes the holders inside s's branch out of (or back into) their names'
    // orders; false when the branch is too large and every name must look
    // again instead.
    bool ForBranch(Segment* s, bool insert);
    void CutTour(Segment* s);

    static Node Open(const Segment* s);
    static Node Close(const Segment* s);
    void Update(Node x);
    Node RootOf(Node x) const;
    std::size_t Position(Node x) const;
    void SplitAfter(Node x, Node& upto, Node& after);
    void SplitBefore(Node x, Node& before, Node& from);
    Node Merge(Node a, Node b);

    bool Reachable(const Segment* holder) const;
    std::size_t ClosePosition(const Segment* holder) const;

    std::vector<TreapNode> nodes_;
    std::vector<Segment*> branch_;  // scratch of ForBranch
    std::mt19937 random_;
    static constexpr Node kWorldOpen = 1, kWorldClose = 2;
    // Keyed by a view of the name held by the entry's one segment, or by
    // its tables once it has several.
    std::unordered_map<std::string_view, NameEntry, FoldHash, FoldEqual> names_;
    std::uint64_t epoch_ = 1;
    bool branch_walked_ = false;  // whether the last Leave took its branch out
};

}  // namespace world
