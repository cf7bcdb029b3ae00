#include "world/segment.h"

#include <memory>
#include <new>
#include <vector>

#include "world/object.h"
#include "world/world.h"

namespace world {
namespace {

using Place = Segment::Place;

bool Listed(const Segment* s) { return s->place == Place::kRoot || s->place == Place::kChild; }

// The head pointer of the list that holds s (root list or parent's children).
Segment*& ListHead(World& w, Segment* s) { return s->place == Place::kChild ? s->parent->first_child : w.segments; }

void LinkAtHead(World& w, Segment*& head, Segment* s) {
    s->prev_sibling = nullptr;
    s->next_sibling = head;
    if (head) head->prev_sibling = s;
    head = s;
    s->link_stamp = ++w.link_counter;
}

// Takes s out of the list that holds it; the lists are doubly linked so
// this needs no search.
void Unlink(World& w, Segment* s) {
    Segment*& head = ListHead(w, s);
    if (s->prev_sibling)
        s->prev_sibling->next_sibling = s->next_sibling;
    else if (head == s)
        head = s->next_sibling;
    if (s->next_sibling) s->next_sibling->prev_sibling = s->prev_sibling;
    s->prev_sibling = nullptr;
    s->next_sibling = nullptr;
}

// s leaves its list with its branch, and is then on none.
void Leave(World& w, Segment* s) {
    w.segment_index.Leave(s);
    Unlink(w, s);
    s->place = Place::kFloating;
}

// s joins the head of the root list (parent null) or of parent's children.
void Join(World& w, Segment* s, Segment* parent) {
    LinkAtHead(w, parent ? parent->first_child : w.segments, s);
    s->parent = parent;
    s->place = parent ? Place::kChild : Place::kRoot;
    w.segment_index.Join(s);
}

// Whether s is `ancestor` or lies below it.  The climb from s and a walk
// through the branch below `ancestor` take turns, one segment each, so the
// answer costs the shorter of the two: a small branch hung below a deep
// chain is checked without climbing the chain.
bool IsAncestorOrSelf(const Segment* ancestor, const Segment* s) {
    const Segment* climb = s;
    std::vector<const Segment*> pending{ancestor};  // branch walk, depth first
    for (;;) {
        if (!climb) return false;
        if (climb == ancestor) return true;
        climb = climb->parent;
        if (pending.empty()) return false;
        const Segment* d = pending.back();
        pending.pop_back();
        if (d == s) return true;
        if (d->next_sibling && d != ancestor) pending.push_back(d->next_sibling);
        if (d->first_child) pending.push_back(d->first_child);
    }
}

}  // namespace

Segment* CreateSegment(World& w, WorldObject* object) {
    try {
        w.segment_store.push_back(std::make_unique<Segment>());
        Segment* s = w.segment_store.back().get();
        w.segment_index.AddSegment(s);
        s->object = object;
        AddRootSegment(w, s);
        return s;
    } catch (const std::bad_alloc&) {
        w.out_of_memory = true;
        return nullptr;
    }
}

void SetSegmentName(World& w, Segment* s, std::string_view name) {
    if (!s) return;
    const bool listed = Listed(s);
    if (listed) w.segment_index.Unname(s);
    s->name_ = std::string(name);
    if (listed) w.segment_index.Name(s);
}

void AddRootSegment(World& w, Segment* s) {
    if (!s || s->place == Place::kWithdrawn) return;
    RemoveRootSegment(w, s);
    Join(w, s, nullptr);
}

void RemoveRootSegment(World& w, Segment* s) {
    if (!s || s->place == Place::kWithdrawn) return;
    DetachSegment(w, s);
    if (s->place == Place::kRoot) Leave(w, s);
    s->next_sibling = nullptr;
}

Segment* FindSegment(World& w, std::string_view name) { return w.segment_index.Find(name); }

Segment* AttachSegment(World& w, Segment* child, Segment* parent) {
    if (!child) return nullptr;
    Segment* old = child->parent;
    if (!parent || child->place == Place::kWithdrawn || parent->place == Place::kWithdrawn) return old;
    // Refuse a loop: the parent may not be the child or lie below it.
    if (parent == child || (child->first_child && IsAncestorOrSelf(child, parent))) return old;
    if (child->parent) DetachSegment(w, child);
    RemoveRootSegment(w, child);
    Join(w, child, parent);
    Matrix34 inverse;
    InvertMatrix(inverse, parent->world);
    ComposeMatrices(child->joint, inverse, child->world);
    child->dirty = true;
    return old;
}

Segment* DetachSegment(World& w, Segment* s) {
    if (!s || !s->parent || s->place != Place::kChild) return nullptr;
    Segment* old = s->parent;
    Leave(w, s);
    s->parent = nullptr;
    AddRootSegment(w, s);
    s->joint = s->world;
    s->dirty = false;
    return old;
}

void DiscardSegment(World& w, Segment* s) {
    if (!s || s->place == Place::kWithdrawn) return;
    if (Listed(s)) Leave(w, s);
    s->parent = nullptr;
    s->place = Place::kWithdrawn;
    std::vector<Segment*> pending;
    if (s->first_child) pending.push_back(s->first_child);
    while (!pending.empty()) {
        Segment* d = pending.back();
        pending.pop_back();
        for (; d; d = d->next_sibling) {
            if (d->place == Place::kWithdrawn) continue;
            w.segment_index.Unname(d);  // off the tour already: only its name goes
            d->place = Place::kWithdrawn;
            if (d->first_child) pending.push_back(d->first_child);
        }
    }
}

void SetSegmentPosition(Segment* s, std::int32_t x, std::int32_t y, std::int32_t z) {
    if (!s) return;
    SetVector(s->joint.T, x, y, z);
    s->dirty = true;
}

void RotateSegment(Segment* s, FixedAngle angle, int axis, int frame, const Segment* other) {
    if (!s) return;
    if (frame == kOtherAxes && !other) return;
    if (axis >= 3 && axis <= 5) axis -= 3;
    if (axis >= 0 && axis <= 2) {
        auto turn = [&](bool pre) {
            if (axis == kAxisX) RotateMatrixX(s->joint, angle, pre);
            if (axis == kAxisY) RotateMatrixY(s->joint, angle, pre);
            if (axis == kAxisZ) RotateMatrixZ(s->joint, angle, pre);
        };
        if (frame == kOwnAxes) {
            turn(false);
        } else if (frame == kParentAxes || (frame == kWorldAxes && !s->parent)) {
            turn(true);
        } else if (frame == kWorldAxes) {
            Vector3 v;  // the world axis in the parent's frame
            MatrixRow(v, s->parent->world, axis);
            RotateSegmentAboutVector(s, angle, v);
        } else if (frame == kOtherAxes) {
            Vector3 v;  // the other segment's axis in world coordinates
            MatrixColumn(v, other->world, axis);
            if (s->parent) {
                Matrix34 inverse;
                InvertMatrix(inverse, s->parent->world);
                inverse.T = {};
                TransformPoint(v, inverse, v);
            }
            RotateSegmentAboutVector(s, angle, v);
        }
    }
    s->dirty = true;
}

void TurnSegmentYXZ(Segment* s, FixedAngle x, FixedAngle y, FixedAngle z) {
    RotateSegment(s, y, kAxisY, kParentAxes, nullptr);
    RotateSegment(s, x, kAxisX, kParentAxes, nullptr);
    RotateSegment(s, z, kAxisZ, kParentAxes, nullptr);
}

void RotateSegmentAboutVector(Segment* s, FixedAngle angle, const Vector3& v) {
    if (!s) return;
    RotateMatrixAxis(s->joint, angle, v, true);
    s->dirty = true;
}

void ResetSegmentRotation(Segment* s) {
    if (!s) return;
    IdentityRotation(s->joint);
    s->dirty = true;
}

Segment* UpdateSegments(Segment* first) {
    Segment* visited = nullptr;
    struct Frame {
        Segment* segment;  // whose children are being walked
        bool force;        // the force of that segment's own chain
    };
    std::vector<Frame> stack;
    Segment* s = first;
    bool force = false;
    auto finish = [&visited](Segment* done) {
        done->dirty = false;
        done->update_next = visited;
        visited = done;
    };
    for (;;) {
        while (s) {
            if (s->update_hook) s->update_hook(*s);
            const bool recompute = force || s->dirty;
            if (recompute) {
                if (s->parent)
                    ComposeMatrices(s->world, s->parent->world, s->joint);
                else
                    s->world = s->joint;
                UpdateSegmentBox(*s);
            }
            if (s->first_child) {
                stack.push_back({s, force});
                force = recompute;
                s = s->first_child;
                continue;
            }
            finish(s);
            s = s->next_sibling;
        }
        if (stack.empty()) break;
        const Frame frame = stack.back();
        stack.pop_back();
        finish(frame.segment);
        force = frame.force;
        s = frame.segment->next_sibling;
    }
    return visited;
}

void UpdateSegmentBox(Segment& s) {
    const Vector3& t = s.world.T;
    const WorldObject* o = s.object;
    if (!s.box_rotates && o) {
        AddVectors(s.box_min, o->box_min, t);
        AddVectors(s.box_max, o->box_max, t);
        return;
    }
    s.box_min = s.box_max = t;
    if (!o) return;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const std::int32_t e = FixedMultiply(s.world.R[i][j], o->box_min[j]);
            const std::int32_t f = FixedMultiply(s.world.R[i][j], o->box_max[j]);
            const std::int32_t low = e < f ? e : f;
            const std::int32_t high = e < f ? f : e;
            s.box_min[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.box_min[i]) +
                                                     static_cast<std::uint32_t>(low));
            s.box_max[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.box_max[i]) +
                                                     static_cast<std::uint32_t>(high));
        }
    }
}

void WalkSegments(Segment* first, const std::function<int(Segment*)>& callback) {
    std::vector<Segment*> resume;  // where each enclosing chain goes on
    Segment* s = first;
    for (;;) {
        while (s) {
            if (callback(s)) break;  // ends this chain only
            if (s->first_child) {
                resume.push_back(s->next_sibling);
                s = s->first_child;
            } else {
                s = s->next_sibling;
            }
        }
        if (resume.empty()) return;
        s = resume.back();
        resume.pop_back();
    }
}

}  // namespace world
