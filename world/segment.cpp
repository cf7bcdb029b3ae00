#include "world/segment.h"

#include <memory>
#include <new>
#include <vector>

#include "world/object.h"
#include "world/world.h"

namespace world {

// The operations that keep the lists, the walk's visited list and the name
// index in step; the only code besides SegmentIndex that edits the links.
struct SegmentLinks {
    using Place = Segment::Place;

    static bool Listed(const Segment* s) { return s->place_ == Place::kRoot || s->place_ == Place::kChild; }

    // The head pointer of the list that holds s (root list or parent's children).
    static Segment*& ListHead(World& w, Segment* s) {
        return s->place_ == Place::kChild ? s->parent_->first_child_ : w.segments;
    }

    static void LinkAtHead(Segment*& head, Segment* s) {
        s->prev_sibling_ = nullptr;
        s->next_sibling_ = head;
        if (head) head->prev_sibling_ = s;
        head = s;
    }

    // Takes s out of the list that holds it; the lists are doubly linked so
    // this needs no search.
    static void Unlink(World& w, Segment* s) {
        Segment*& head = ListHead(w, s);
        if (s->prev_sibling_)
            s->prev_sibling_->next_sibling_ = s->next_sibling_;
        else if (head == s)
            head = s->next_sibling_;
        if (s->next_sibling_) s->next_sibling_->prev_sibling_ = s->prev_sibling_;
        s->prev_sibling_ = nullptr;
        s->next_sibling_ = nullptr;
    }

    // s leaves its list with its branch, and is then on none.
    static void Leave(World& w, Segment* s) {
        w.Index().Leave(s);
        Unlink(w, s);
        s->place_ = Place::kFloating;
    }

    // s, on no list, joins the head of the root list (parent null) or of
    // parent's children.  The name index goes first: when it runs out of
    // memory, s stays on no list and bad_alloc goes on.
    static void Join(World& w, Segment* s, Segment* parent) {
        s->parent_ = parent;
        s->place_ = parent ? Place::kChild : Place::kRoot;
        s->link_stamp_ = w.NextLinkStamp();
        try {
            w.Index().Join(s);
        } catch (const std::bad_alloc&) {
            s->parent_ = nullptr;
            s->place_ = Place::kFloating;
            throw;
        }
        LinkAtHead(parent ? parent->first_child_ : w.segments, s);
    }

    // Whether s is `ancestor` or lies below it.  The climb from s and a walk
    // through the branch below `ancestor` take turns, one segment each, so the
    // answer costs the shorter of the two: a small branch hung below a deep
    // chain is checked without climbing the chain.
    static bool IsAncestorOrSelf(const Segment* ancestor, const Segment* s) {
        const Segment* climb = s;
        std::vector<const Segment*> pending{ancestor};  // branch walk, depth first
        for (;;) {
            if (!climb) return false;
            if (climb == ancestor) return true;
            climb = climb->parent_;
            if (pending.empty()) return false;
            const Segment* d = pending.back();
            pending.pop_back();
            if (d == s) return true;
            if (d->next_sibling_ && d != ancestor) pending.push_back(d->next_sibling_);
            if (d->first_child_) pending.push_back(d->first_child_);
        }
    }

    // The new segment is indexed and linked inside its making, so that
    // when memory runs out nothing of it is left (but two unused tokens of
    // the index): the index undoes its own work, and the store drops the
    // record.
    static Segment* Create(World& w, WorldObject* object) {
        return NewRecord<Segment>(w, [&w, object](Segment& s) {
            w.Index().AddSegment(&s);
            s.object = object;
            Join(w, &s, nullptr);
        });
    }

    // As Create, SetSegmentName and Attach one after another, in one join.
    static Segment* CreateNamed(World& w, WorldObject* object, Segment* parent, std::string_view name) {
        if (parent && parent->place_ == Place::kWithdrawn) parent = nullptr;
        Segment* s = NewRecord<Segment>(w, [&](Segment& made) {
            made.name_ = std::string(name);
            w.Index().AddSegment(&made);
            made.object = object;
            Join(w, &made, parent);
        });
        if (s && parent) {
            Matrix34 inverse;
            InvertMatrix(inverse, parent->world);
            ComposeMatrices(s->joint, inverse, s->world);
        }
        return s;
    }

    static void AddRoot(World& w, Segment* s) {
        if (!s || s->place_ == Place::kWithdrawn) return;
        RemoveRoot(w, s);
        Join(w, s, nullptr);
    }

    static void RemoveRoot(World& w, Segment* s) {
        if (!s || s->place_ == Place::kWithdrawn) return;
        Detach(w, s);
        if (s->place_ == Place::kRoot) Leave(w, s);
        s->next_sibling_ = nullptr;
    }

    static Segment* Attach(World& w, Segment* child, Segment* parent) {
        if (!child) return nullptr;
        Segment* old = child->parent_;
        if (!parent || child->place_ == Place::kWithdrawn || parent->place_ == Place::kWithdrawn) return old;
        // Refuse a loop: the parent may not be the child or lie below it.
        if (parent == child || (child->first_child_ && IsAncestorOrSelf(child, parent))) return old;
        if (child->parent_) Detach(w, child);
        RemoveRoot(w, child);
        Join(w, child, parent);
        Matrix34 inverse;
        InvertMatrix(inverse, parent->world);
        ComposeMatrices(child->joint, inverse, child->world);
        child->dirty = true;
        return old;
    }

    static Segment* Detach(World& w, Segment* s) {
        if (!s || !s->parent_ || s->place_ != Place::kChild) return nullptr;
        Segment* old = s->parent_;
        Leave(w, s);
        s->parent_ = nullptr;
        AddRoot(w, s);
        s->joint = s->world;
        s->dirty = false;
        return old;
    }

    static void Discard(World& w, Segment* s) {
        if (!s || s->place_ == Place::kWithdrawn) return;
        if (Listed(s)) Leave(w, s);
        s->parent_ = nullptr;
        s->place_ = Place::kWithdrawn;
        std::vector<Segment*> pending;
        if (s->first_child_) pending.push_back(s->first_child_);
        while (!pending.empty()) {
            Segment* d = pending.back();
            pending.pop_back();
            for (; d; d = d->next_sibling_) {
                if (d->place_ == Place::kWithdrawn) continue;
                w.Index().Unname(d);  // off the tour already: only its name goes
                d->place_ = Place::kWithdrawn;
                if (d->first_child_) pending.push_back(d->first_child_);
            }
        }
    }

    static void Visited(Segment*& head, Segment* done) {
        done->dirty = false;
        done->update_next_ = head;
        head = done;
    }
};

Segment* CreateSegment(World& w, WorldObject* object) { return SegmentLinks::Create(w, object); }
Segment* CreateNamedSegment(World& w, WorldObject* object, Segment* parent, std::string_view name) {
    return SegmentLinks::CreateNamed(w, object, parent, name);
}

void SetSegmentName(World& w, Segment* s, std::string_view name) {
    if (!s) return;
    const bool listed = SegmentLinks::Listed(s);
    if (listed) w.Index().Unname(s);
    s->name_ = std::string(name);
    if (listed) w.Index().Name(s);
}

void AddRootSegment(World& w, Segment* s) { SegmentLinks::AddRoot(w, s); }
void RemoveRootSegment(World& w, Segment* s) { SegmentLinks::RemoveRoot(w, s); }

Segment* FindSegment(World& w, std::string_view name) { return w.Index().Find(name); }

Segment* AttachSegment(World& w, Segment* child, Segment* parent) { return SegmentLinks::Attach(w, child, parent); }
Segment* DetachSegment(World& w, Segment* s) { return SegmentLinks::Detach(w, s); }
void DiscardSegment(World& w, Segment* s) { SegmentLinks::Discard(w, s); }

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
        } else if (frame == kParentAxes || (frame == kWorldAxes && !s->parent())) {
            turn(true);
        } else if (frame == kWorldAxes) {
            Vector3 v;  // the world axis in the parent's frame
            MatrixRow(v, s->parent()->world, axis);
            RotateSegmentAboutVector(s, angle, v);
        } else if (frame == kOtherAxes) {
            Vector3 v;  // the other segment's axis in world coordinates
            MatrixColumn(v, other->world, axis);
            if (s->parent()) {
                Matrix34 inverse;
                InvertMatrix(inverse, s->parent()->world);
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
    auto finish = [&visited](Segment* done) { SegmentLinks::Visited(visited, done); };
    for (;;) {
        while (s) {
            if (s->update_hook) s->update_hook(*s);
            const bool recompute = force || s->dirty;
            if (recompute) {
                if (s->parent())
                    ComposeMatrices(s->world, s->parent()->world, s->joint);
                else
                    s->world = s->joint;
                UpdateSegmentBox(*s);
            }
            if (s->first_child()) {
                stack.push_back({s, force});
                force = recompute;
                s = s->first_child();
                continue;
            }
            finish(s);
            s = s->next_sibling();
        }
        if (stack.empty()) break;
        const Frame frame = stack.back();
        stack.pop_back();
        finish(frame.segment);
        force = frame.force;
        s = frame.segment->next_sibling();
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
            if (s->first_child()) {
                resume.push_back(s->next_sibling());
                s = s->first_child();
            } else {
                s = s->next_sibling();
            }
        }
        if (resume.empty()) return;
        s = resume.back();
        resume.pop_back();
    }
}

}  // namespace world
