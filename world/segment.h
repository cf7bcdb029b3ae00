// Segments: the nodes of the world's placement hierarchy.
//
// A segment places at most one object relative to its parent, or to the
// world when it is a root.  Roots form the root list (World::segments);
// children hang from a parent through first_child() / next_sibling().  Both
// lists run newest first: a segment always joins a list at its head.
// Segments are owned by the World and live until it ends.
//
// Names are set through SetSegmentName only, so that FindSegment's index
// follows them.  None of the walks here recurse: trees may be many
// thousands of levels deep.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "world/export_tag.h"

#include "world/fixed.h"

namespace world {

struct World;
struct WorldObject;
struct SurfaceMap;

struct SegmentLinks;
class SegmentIndex;
struct Segment;

// A callable the update walk calls for its segment.  It is kept on the
// heap, so that the segments without one (nearly all: a large world has
// hundreds of thousands) hold one pointer instead of a whole function.
class SegmentHook {
public:
    template <typename F>
    SegmentHook& operator=(F&& f) {
        function_ = std::make_unique<std::function<void(Segment&)>>(std::forward<F>(f));
        return *this;
    }
    explicit operator bool() const { return function_ && *function_; }
    void operator()(Segment& s) const { (*function_)(s); }

private:
    std::unique_ptr<std::function<void(Segment&)>> function_;
};

struct Segment {
    WorldObject* object = nullptr;       // the object shown here, or none
    SurfaceMap* surface_map = nullptr;   // the table the object's polygons index
    Matrix34 joint;                      // placement relative to the parent (or world)
    Matrix34 world;                      // world placement from the last update walk
    Vector3 box_min, box_max;            // world-space box of the shown object
    bool dirty = true;                   // joint changed since the last update walk
    bool box_rotates = true;             // the box follows the world rotation
    bool invisible = false;              // written as Is_invisible
    std::uint8_t layer = 0;
    SegmentHook update_hook;  // called by the update walk
    mutable ExportTag export_tag;

    const std::string& name() const { return name_; }
    // The hierarchy, changed only by the operations below.
    Segment* parent() const { return parent_; }
    Segment* first_child() const { return first_child_; }
    Segment* next_sibling() const { return next_sibling_; }  // parent's child list, or the root list
    // The list of segments visited by the last update walk.
    Segment* update_next() const { return update_next_; }

private:
    friend struct SegmentLinks;  // the list operations of segment.cpp
    friend class SegmentIndex;
    friend void SetSegmentName(World& w, Segment* s, std::string_view name);

    enum class Place : std::uint8_t { kFloating, kRoot, kChild, kWithdrawn };
    Segment* parent_ = nullptr;
    Segment* first_child_ = nullptr;
    Segment* next_sibling_ = nullptr;
    Segment* prev_sibling_ = nullptr;    // predecessor in whichever list holds it
    Segment* update_next_ = nullptr;
    std::uint64_t link_stamp_ = 0;       // when it last joined a list (larger = nearer the head)
    Place place_ = Place::kFloating;
    std::uint32_t tour_ = 0;             // its tokens in the World's SegmentIndex
    std::string name_ = "No Name";
};

// A new segment showing `object` (or none), with identity placements,
// dirty, named "No Name", at the head of the root list.
Segment* CreateSegment(World& w, WorldObject* object);
// What CreateSegment, then AttachSegment below `parent` (none: it stays a
// root) and SetSegmentName give, made at once: the segment never joins the
// root list or takes the name "No Name" on the way.
Segment* CreateNamedSegment(World& w, WorldObject* object, Segment* parent, std::string_view name);
// Renames a segment (a copy of `name`); keeps the name index up to date.
void SetSegmentName(World& w, Segment* s, std::string_view name);

// RemoveRootSegment, then the segment goes to the head of the root list.
void AddRootSegment(World& w, Segment* s);
// DetachSegment, then the segment leaves the root list; next_sibling() is
// cleared.  It is then on no list and no walk reaches it until it is added
// or attached again.
void RemoveRootSegment(World& w, Segment* s);

// The segment of that name (ASCII case ignored) that a pre-order walk of the
// root list reaches last, where a match ends the walk of its own sibling
// chain (its children and later siblings) but not of the enclosing chains.
// Null when none.
Segment* FindSegment(World& w, std::string_view name);

// Hangs child at the head of parent's child list keeping its last world
// placement (joint = inverse(parent.world) * child.world; dirty).  Returns
// the child's previous parent.  A missing parent, or a parent that is the
// child or one of its descendants, changes nothing.
Segment* AttachSegment(World& w, Segment* child, Segment* parent);
// Makes the segment a root (head of the root list) with joint = world and
// dirty clear; returns the previous parent, or none (and changes nothing)
// for a segment without parent.
Segment* DetachSegment(World& w, Segment* s);

// Withdraws a segment and everything below it from the world: it leaves its
// list and no walk or FindSegment reaches it (or its descendants) again.
// The records stay allocated.
void DiscardSegment(World& w, Segment* s);

// Operations on joint; each sets dirty and does nothing for a null segment.
void SetSegmentPosition(Segment* s, std::int32_t x, std::int32_t y, std::int32_t z);
// The axis and frame codes of RotateSegment.  Axis codes 3 to 5 are the
// same axes as 0 to 2.
enum RotationAxis : int { kAxisX = 0, kAxisY = 1, kAxisZ = 2 };
enum RotationFrame : int { kOwnAxes = 0, kParentAxes = 1, kWorldAxes = 2, kOtherAxes = 3 };

// A turn about one axis of a frame.  kOtherAxes without `other` changes
// nothing, not even dirty; other axis or frame numbers only set dirty.
void RotateSegment(Segment* s, FixedAngle angle, int axis, int frame, const Segment* other);
// Turns by three angles about the parent's axes: y, then x, then z, the
// order of the world and figure files' rotations.
void TurnSegmentYXZ(Segment* s, FixedAngle x, FixedAngle y, FixedAngle z);
// A turn about a Fixed29 unit direction given in the parent's axes.
void RotateSegmentAboutVector(Segment* s, FixedAngle angle, const Vector3& v);
void ResetSegmentRotation(Segment* s);

// The update walk from `first` along its sibling chain: world placements of
// dirty segments and of everything below them are recomputed with their
// boxes; every segment is visited, dirty is cleared.  Returns the head of
// the visited list (linked through update_next): later siblings first,
// every segment before its descendants.
Segment* UpdateSegments(Segment* first);
// Recomputes box_min and box_max from world and the object's box.
void UpdateSegmentBox(Segment& s);

// Pre-order walk from `first` along its sibling chain; a nonzero callback
// result ends the walk of that segment's chain (its children and later
// siblings), and the enclosing chain goes on.
void WalkSegments(Segment* first, const std::function<int(Segment*)>& callback);

}  // namespace world
