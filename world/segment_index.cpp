#include "world/segment_index.h"

#include <new>
#include <tuple>

#include "common/ascii.h"
#include "world/segment.h"

namespace world {

namespace {

// Branches up to this size move their holders one by one; larger ones make
// every name look again at its next lookup.
constexpr std::size_t kBranchLimit = 1024;

// A seed for the treap's priorities and the name hash, different for each
// world, so that no file can arrange its tour or names to make them slow.
std::uint32_t Seed() {
    try {
        std::random_device device;
        return device();
    } catch (...) {
        return 0x5EED5EEDu;  // the answers never depend on it
    }
}

}  // namespace

SegmentIndex::SegmentIndex()
    : random_(Seed()), names_(16, FoldHash{Seed()}, FoldEqual{}) {
    nodes_.resize(3);  // no node, then the world's opening and closing tokens
    for (Node x : {kWorldOpen, kWorldClose}) {
        nodes_[x].size = 1;
        nodes_[x].priority = static_cast<std::uint32_t>(random_());
    }
    Merge(kWorldOpen, kWorldClose);
}

namespace {

unsigned char FoldAscii(char c) { return static_cast<unsigned char>(common::LowerAscii(c)); }

}  // namespace

std::size_t SegmentIndex::FoldHash::operator()(std::string_view name) const {
    std::uint64_t h = 14695981039346656037ull ^ seed;
    for (char c : name) h = (h ^ FoldAscii(c)) * 1099511628211ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

bool SegmentIndex::FoldEqual::operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

const Segment* SegmentIndex::HolderOf(const Segment* s) {
    return s->place_ == Segment::Place::kChild ? s->parent_ : nullptr;
}

SegmentIndex::Node SegmentIndex::Open(const Segment* s) { return s->tour_; }
SegmentIndex::Node SegmentIndex::Close(const Segment* s) { return s->tour_ + 1; }

void SegmentIndex::AddSegment(Segment* s) {
    s->tour_ = static_cast<Node>(nodes_.size());
    for (int i = 0; i < 2; ++i) {
        TreapNode n;
        n.size = 1;
        n.priority = static_cast<std::uint32_t>(random_());
        nodes_.push_back(n);
    }
    Merge(Open(s), Close(s));
}

// ---- Treap over the tour ----------------------------------------------

void SegmentIndex::Update(Node x) {
    TreapNode& n = nodes_[x];
    n.size = 1 + nodes_[n.left].size + nodes_[n.right].size;
}

SegmentIndex::Node SegmentIndex::RootOf(Node x) const {
    while (nodes_[x].parent) x = nodes_[x].parent;
    return x;
}

std::size_t SegmentIndex::Position(Node x) const {
    std::size_t position = nodes_[nodes_[x].left].size;
    for (Node child = x, p = nodes_[x].parent; p; child = p, p = nodes_[p].parent)
        if (nodes_[p].right == child) position += nodes_[nodes_[p].left].size + 1u;
    return position;
}

// Climbs from x to the root, handing each ancestor (with the subtree on the
// far side of the path) to the part it belongs to.
void SegmentIndex::SplitAfter(Node x, Node& upto, Node& after) {
    upto = x;
    after = nodes_[x].right;
    nodes_[x].right = 0;
    Node child = x, p = nodes_[x].parent;
    Update(x);
    while (p) {
        const Node next = nodes_[p].parent;
        if (nodes_[p].left == child) {
            nodes_[p].left = after;
            if (after) nodes_[after].parent = p;
            after = p;
        } else {
            nodes_[p].right = upto;
            nodes_[upto].parent = p;
            upto = p;
        }
        Update(p);
        child = p;
        p = next;
    }
    nodes_[upto].parent = 0;
    if (after) nodes_[after].parent = 0;
}

void SegmentIndex::SplitBefore(Node x, Node& before, Node& from) {
    from = x;
    before = nodes_[x].left;
    nodes_[x].left = 0;
    Node child = x, p = nodes_[x].parent;
    Update(x);
    while (p) {
        const Node next = nodes_[p].parent;
        if (nodes_[p].left == child) {
            nodes_[p].left = from;
            nodes_[from].parent = p;
            from = p;
        } else {
            nodes_[p].right = before;
            if (before) nodes_[before].parent = p;
            before = p;
        }
        Update(p);
        child = p;
        p = next;
    }
    nodes_[from].parent = 0;
    if (before) nodes_[before].parent = 0;
}

// Joins two treaps, every token of `a` before every token of `b`.  Top
// down: each node taken onto the path gains the whole of the other side,
// so sizes are right at once and the merge needs no memory.
SegmentIndex::Node SegmentIndex::Merge(Node a, Node b) {
    if (!a) return b;
    if (!b) return a;
    Node root = 0, hole = 0;  // the result so far, and the node whose side is open
    bool hole_left = false;
    auto attach = [&](Node n) {
        if (!hole) {
            root = n;
            nodes_[n].parent = 0;
        } else {
            (hole_left ? nodes_[hole].left : nodes_[hole].right) = n;
            nodes_[n].parent = hole;
        }
    };
    while (a && b) {
        if (nodes_[a].priority > nodes_[b].priority) {
            attach(a);
            nodes_[a].size += nodes_[b].size;
            hole = a;
            hole_left = false;
            a = nodes_[a].right;
        } else {
            attach(b);
            nodes_[b].size += nodes_[a].size;
            hole = b;
            hole_left = true;
            b = nodes_[b].left;
        }
    }
    attach(a ? a : b);
    return root;
}

bool SegmentIndex::Reachable(const Segment* holder) const {
    return !holder || RootOf(Open(holder)) == RootOf(kWorldOpen);
}

std::size_t SegmentIndex::ClosePosition(const Segment* holder) const {
    return Position(holder ? Close(holder) : kWorldClose);
}

// ---- Lists and names ----------------------------------------------------

SegmentIndex::NameEntry* SegmentIndex::EntryOf(const Segment* s) {
    const auto found = names_.find(std::string_view(s->name()));
    return found == names_.end() ? nullptr : &found->second;
}

// s joins e's tables, or, when memory runs out, nothing of it does (the
// exception goes on); an order that cannot take its holder is rebuilt at
// the name's next lookup instead.
void SegmentIndex::AddMember(Holders& e, Segment* s) {
    // A name's holders are put in order only once it is looked up.
    const Segment* holder = HolderOf(s);
    auto members = e.holders.end();
    bool fresh = false;
    try {
        std::tie(members, fresh) = e.holders.try_emplace(holder);
        members->second.emplace(s->link_stamp_, s);
    } catch (const std::bad_alloc&) {
        if (fresh) e.holders.erase(members);
        throw;
    }
    if (!fresh || !Valid(e) || !Reachable(holder)) return;
    try {
        e.order.insert(holder);
    } catch (const std::bad_alloc&) {
        e.valid_epoch = 0;
    }
}

// Either s is enlisted or, when memory runs out, nothing of it is (the
// exception goes on).
void SegmentIndex::Enlist(Segment* s) {
    auto named = names_.find(std::string_view(s->name()));
    if (named == names_.end()) {
        names_.emplace(std::string_view(s->name()), NameEntry{}).first->second.single = s;
        return;
    }
    NameEntry& e = named->second;
    if (e.many) return AddMember(*e.many, s);
    // A second segment of the name: both join new tables, whose order is
    // made at the name's next lookup, and the entry is keyed by the
    // tables' copy of the name from now on.
    auto many = std::make_unique<Holders>(this);
    many->name = s->name();
    if (e.single) AddMember(*many, e.single);
    AddMember(*many, s);
    auto node = names_.extract(named);
    node.key() = many->name;
    node.mapped().many = std::move(many);
    node.mapped().single = nullptr;
    names_.insert(std::move(node));  // the same count again: no new buckets
}

void SegmentIndex::Delist(Segment* s) {
    const auto named = names_.find(std::string_view(s->name()));
    if (named == names_.end()) return;
    NameEntry& entry = named->second;
    if (!entry.many) {
        if (entry.single == s) names_.erase(named);
        return;
    }
    Holders& e = *entry.many;
    const Segment* holder = HolderOf(s);
    const auto members = e.holders.find(holder);
    if (members == e.holders.end()) return;
    members->second.erase(s->link_stamp_);
    if (!members->second.empty()) return;
    if (Valid(e) && Reachable(holder)) e.order.erase(holder);
    e.holders.erase(members);
    if (e.holders.empty()) names_.erase(named);
}

bool SegmentIndex::ForBranch(Segment* s, bool insert) {
    try {
        branch_.clear();
        for (Segment* c = s->first_child_; c;) {
            if (branch_.size() == kBranchLimit) {
                ++epoch_;
                return false;
            }
            branch_.push_back(c);
            // Pre-order through the branch, without recursion.
            if (c->first_child_) {
                c = c->first_child_;
                continue;
            }
            while (c != s && !c->next_sibling_) c = c->parent_;
            c = c == s ? nullptr : c->next_sibling_;
        }
        if (!Reachable(s)) return true;  // its holders are in no order
        for (Segment* c : branch_) {
            NameEntry* entry = EntryOf(c);
            if (!entry || !entry->many || !Valid(*entry->many)) continue;
            if (insert)
                entry->many->order.insert(c->parent_);
            else
                entry->many->order.erase(c->parent_);
        }
        return true;
    } catch (const std::bad_alloc&) {
        ++epoch_;  // as for a large branch: every name looks again
        return false;
    }
}

void SegmentIndex::Leave(Segment* s) {
    Delist(s);
    if (s->first_child_) ForBranch(s, false);
    CutTour(s);
}

// Takes s's tokens, with its branch's, out of the tour that holds them.
void SegmentIndex::CutTour(Segment* s) {
    Node before, from, block, after;
    SplitBefore(Open(s), before, from);
    SplitAfter(Close(s), block, after);
    Merge(before, after);
}

void SegmentIndex::Join(Segment* s) {
    const Node token = s->place_ == Segment::Place::kChild ? Open(s->parent_) : kWorldOpen;
    Node upto, after;
    SplitAfter(token, upto, after);
    Merge(Merge(upto, RootOf(Open(s))), after);
    try {
        Enlist(s);
    } catch (const std::bad_alloc&) {
        CutTour(s);
        throw;
    }
    if (s->first_child_) ForBranch(s, true);
}

void SegmentIndex::Unname(Segment* s) { Delist(s); }
void SegmentIndex::Name(Segment* s) { Enlist(s); }

Segment* SegmentIndex::Find(std::string_view name) {
    const auto named = names_.find(name);
    if (named == names_.end()) return nullptr;
    if (!named->second.many) {
        Segment* s = named->second.single;
        return s && Reachable(HolderOf(s)) ? s : nullptr;
    }
    Holders& e = *named->second.many;
    if (!Valid(e)) {
        e.order.clear();
        for (const auto& entry : e.holders)
            if (Reachable(entry.first)) e.order.insert(entry.first);
        e.valid_epoch = epoch_;
    }
    if (e.order.empty()) return nullptr;
    return e.holders.find(*e.order.rbegin())->second.rbegin()->second;
}

}  // namespace world
