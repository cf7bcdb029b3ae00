// The scene reader's block parsers: the top-level loop and one parser per
// block, each with the tags it accepts.  They build the SceneData on the
// value readers (value_reader.h), which read on the scanner
// (scene_scanner.h).  A format error throws ReadAbort from the scanner's
// error path; ReadSceneFile catches it and returns null.
#include "scene/scene_reader.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "scene/facet_relocation.h"
#include "scene/identifier_map.h"
#include "scene/scene_scanner.h"
#include "scene/scene_tags.h"
#include "scene/value_reader.h"

namespace scene {
namespace {

// Holds the state of one read: the scene being built, one identifier map per record kind, and the
// scanner and diagnostics inherited from ValueReader. ReadSceneFile makes a new one for each read,
// so no identifier carries over from one scene file to the next.
class ReadContext : private ValueReader {
public:
    // diag_ and scanner_ belong to the base class, so they are set in the body and not in the
    // initializer list. Both pointers may be null, and the parsers test them before each use.
    ReadContext(std::FILE* warnings, ReadDiagnostics* diag) : warnings_(warnings) {
        diag_ = diag;
        scanner_.SetDiagnostics(diag);
    }

    // The scene must exist before TopLevel, since every parser appends to its lists. If a parser
    // throws, the steps after TopLevel are skipped and the half-built scene stays in scene_, to be
    // freed with the context.
    std::unique_ptr<SceneData> Run(const std::string& file_name) {
        scene_ = std::make_unique<SceneData>();
        scanner_.PushInputFile(file_name);
        TopLevel();
        if (diag_) diag_->ReadEnded(*scene_);
        scanner_.PopAllInputFiles();
        // A member is not moved implicitly on return, hence the explicit move. Only the owning
        // pointer changes hands; the records stay where they are, so the pointers between them
        // remain valid.
        return std::move(scene_);
    }

    const std::string& message() const { return scanner_.message(); }
    // The message, moved out: taking it cannot run out of memory.
    std::string TakeMessage() { return scanner_.TakeMessage(); }

private:
    // ---- Facet arrays ----

    // The facets a late COUNT leaves without an entry get the values an
    // empty FACET body gives.
    static Facet EmptyFacet() {
        // A fresh Facet has -1 for both materials, which the end of ReadFacet would turn into 0.
        // Entries that never pass through ReadFacet are given the 0 here, which keeps the rule
        // that a facet in a read scene has no front material of -1.
        Facet f;
        f.front_material = 0;
        f.back_material = 0;
        return f;
    }

    // Facets are referred to by address, so a replaced array is not simply
    // freed: the facets of it that can still be referred to are kept.
    void NewFacets(Shape& shape, i16 count, int index) {
        // The old array is retired first, while current_facet_ids_ still lists the identifiers
        // registered on it. Clearing the list earlier would hide which of its facets can be
        // referred to, and clearing it not at all would mix them with those of the new array.
        if (shape.facets)
            RetireFacets(*shape.facets, current_facet_ids_, facets_, *scene_);
        current_facet_ids_.clear();
        NewGrowingArray(shape.facets, count, index, EmptyFacet());
    }

    // ---- Top level ----

    void TopLevel() {
        // Each pass reads one token and gives the whole block behind it to a parser, so the loop
        // only sees tokens that stand between blocks.
        for (;;) {
            int code = ReadToken(top_buffer_, kTagLimit);
            switch (code) {
            case kEndOfInput:
                // The end of an included file returns to the file that included it, and reading
                // goes on there. With one file left the read is complete; that file stays open for
                // Run to close.
                if (scanner_.OpenFileCount() <= 1) return;
                PopInputFile();
                continue;
            // A word that is no tag is passed over alone, without SkipBlock, so a block that
            // follows it is still read in the normal way.
            case kNoTag:
                if (diag_) NoTag();
                continue;
            case tag::kPalette: ReadPalette(); continue;
            case tag::kMap: ReadMap(); continue;
            case tag::kMaterial: ReadMaterial(); continue;
            case tag::kMaterialTable: ReadMaterialTable(); continue;
            case tag::kShape: ReadShape(); continue;
            case tag::kObject: ReadObject(); continue;
            case tag::kCamera: ReadCamera(); continue;
            case tag::kLight: ReadLight(); continue;
            case tag::kSound: ReadSound(); continue;
            case tag::kWorldAttributes: ReadWorldAttributes(); continue;
            case tag::kWorldInformation: ReadWorldInformation(); continue;
            // Whatever has a code but no place here, such as a tag that belongs inside a block,
            // ends up in this case. It is reported before SkipBlock reads on past it.
            default:
                if (warnings_) std::fprintf(warnings_, "Unknown tag '%s'\n", top_buffer_.c_str());
                if (diag_) Misplaced(code);
                SkipBlock();
            }
        }
    }

    // ---- Palette, maps, materials, material tables ----

    void ReadPalette() {
        // A further PALETTE block replaces the earlier one as a whole: if the first gave colors
        // and the second gives only hues, the scene ends up with no colors.
        scene_->palette = std::make_unique<Palette>();
        Palette& p = *scene_->palette;
        // The handler given to BlockLoop returns true for a tag whose value it has read and false
        // for one the block does not take. A handler that returned true without reading the value
        // would leave the value's braces to be taken for the next tag.
        BlockLoop([&](int t) {
            if (t == tag::kColorTable) ReadColorTable(p);
            else if (t == tag::kHueTable) ReadHueTable(p);
            else return false;
            return true;
        });
    }

    // COLOR_TABLE, HUE_TABLE and VERTEX_DATA: counted lists whose entry
    // index starts at 0 in each body and goes back to 0 at COUNT.
    // `more(entry)` may take the entries that follow whole, straight from
    // the buffer.
    template <typename T, typename ReadEntry, typename More>
    void ReadResettingList(i16& count, Array<T>& array, int entry_tag, ReadEntry&& read_entry, More&& more) {
        // The index lives in this call, so a second body for the same array starts writing at
        // entry 0 again.
        int index = 0;
        BlockLoop([&](int t) {
            if (t == tag::kCount) {
                // The true asks for the entry index to go back to 0 at COUNT; the vertex and facet
                // lists pass false, because there a late COUNT keeps the index.
                ReadCount(count, index, true, [&](i16 n) { NewArray(array, n); });
            } else if (t == entry_tag) {
                ReadCountedEntry(count, array, index, [&] { NewArray(array, 1); }, read_entry);
                TakeMoreEntries(count, array, index, more);
            } else {
                return false;
            }
            return true;
        });
    }

    void ReadColorTable(Palette& p) {
        // The last argument returns false at once, so there is no shortcut for colors and each
        // entry is read through the block loop.
        ReadResettingList(p.color_count, p.colors, tag::kColorEntry,
                          [&](Float3& color) { ReadTriple(color); }, [](Float3&) { return false; });
    }

    // As for colors, no entries are taken ahead; hues all go through ReadHueEntry.
    void ReadHueTable(Palette& p) {
        ReadResettingList(p.hue_count, p.hues, tag::kHueEntry,
                          [&](HueEntry& hue) { ReadHueEntry(hue); }, [](HueEntry&) { return false; });
    }

    // The file gives the first index, then the last.
    void ReadHueEntry(HueEntry& hue) {
        // HueEntry declares last_index before first_index, the reverse of the file's order, so the
        // two words are assigned by field name. Filling the struct by position would swap them.
        ExpectOpen();
        std::string first, last;
        ReadToken(first, kValueLimit);
        hue.first_index = TruncatedLow16(WideReal(first));
        ReadToken(last, kValueLimit);
        ExpectClose();
        hue.last_index = TruncatedLow16(WideReal(last));
    }

    void ReadMap() {
        // The record joins the list before its body is read. That keeps file order, and an empty
        // MAP body still leaves an entry, with neither name nor filename.
        scene_->maps.push_back(std::make_unique<MapEntry>());
        MapEntry& m = *scene_->maps.back();
        BlockLoop([&](int t) {
            if (t == tag::kName) ReadText(m.name);
            else if (t == tag::kFilename) ReadText(m.filename);
            else return false;
            return true;
        });
    }

    // The body of TEXTURE_MAP and its kind: only NAME is read; every other
    // token, words that are no tags included, is skipped with a body.
    void ReadMapName(Text& field) {
        // This body has its own loop in place of BlockLoop, because words that are no tags must be
        // skipped together with a body here. A body without NAME leaves the field as it was.
        ExpectOpen();
        for (;;) {
            int code = ReadToken(block_buffer_, kTagLimit);
            if (code == kCloseBrace) {
                // BlockLoop is not involved here, so the end of the block has to be told to the
                // scanner by hand when diagnostics are on.
                if (diag_) scanner_.CloseBlock();
                return;
            }
            // An included file may end in the middle of the body; the loop then goes on with the
            // file that included it.
            if (code == kEndOfInput) PopInputFile();
            else if (code == tag::kName) ReadText(field);
            else {
                if (diag_) Misplaced(code);
                SkipBlock();
            }
        }
    }

    void ReadMaterial() {
        // Each record is allocated on its own, so the reference m and the address put into the
        // identifier map stay valid when the list grows.
        scene_->materials.push_back(std::make_unique<Material>());
        Material& m = *scene_->materials.back();
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kIdentifier:
                ReadLong(m.identifier);
                // Registered as soon as the identifier is known. References are looked up while
                // the file is read and there is no later pass to fill them in, so a record has to
                // be registered before the reference that names it.
                RegisterIdentifier(materials_, m.identifier, &m);
                break;
            case tag::kName: ReadText(m.name); break;
            case tag::kRenderingMode: ReadEnum(m.rendering_mode, kRenderingModeNames); break;
            case tag::kHue: ReadInteger(m.hue); break;
            case tag::kAlbedo: ReadReal(m.albedo); break;
            case tag::kDiffuseColor: ReadTriple(m.diffuse_color); break;
            case tag::kAmbientColor: ReadTriple(m.ambient_color); break;
            case tag::kTransparencyColor: ReadTriple(m.transparency_color); break;
            case tag::kSpecularColor: ReadTriple(m.specular_color); break;
            case tag::kSpecularExponent: ReadReal(m.specular_exponent); break;
            case tag::kRefractiveIndex: ReadReal(m.refractive_index); break;
            // The four map fields are nested blocks with a NAME inside, not plain strings, which
            // is why they go through ReadMapName and not ReadText.
            case tag::kTextureMap: ReadMapName(m.texture_map); break;
            case tag::kBumpMap: ReadMapName(m.bump_map); break;
            case tag::kOpacityMap: ReadMapName(m.opacity_map); break;
            case tag::kReflectionMap: ReadMapName(m.reflection_map); break;
            case tag::kReflectionBlur: ReadReal(m.reflection_blur); break;
            case tag::kTransparencyFalloff: ReadReal(m.transparency_falloff); break;
            default: return false;
            }
            return true;
        });
    }

    void ReadMaterialTable() {
        scene_->material_tables.push_back(std::make_unique<MaterialTable>());
        MaterialTable& mt = *scene_->material_tables.back();
        // The next entry to fill. It is kept outside the handler because COUNT and the references
        // arrive as separate tags of the same block.
        int index = 0;
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kIdentifier:
                ReadLong(mt.identifier);
                RegisterIdentifier(material_tables_, mt.identifier, &mt);
                break;
            case tag::kName: ReadText(mt.name); break;
            case tag::kApplicationHandle: ReadLong(mt.application_handle); break;
            case tag::kCount:
                // A count that is not above 0 keeps the array and the index.
                ReadInteger(mt.count);
                // COUNT 3 makes three null entries and starts again at entry 0. A later COUNT 0
                // changes only mt.count, so count and array size can then disagree; ObjectMaterial
                // checks both for this reason.
                if (mt.count > 0) {
                    NewArray<Material*>(mt.materials, mt.count, nullptr);
                    index = 0;
                }
                break;
            case tag::kMaterialReference:
                // Materials carry no reference count, so the entry uses ReadReference, unlike the
                // references to tables, shapes, objects and facets that are counted.
                ReadCountedEntry(
                    mt.count, mt.materials, index,
                    [&] { NewArray<Material*>(mt.materials, 1, nullptr); },
                    [&](Material*& entry) { entry = ReadReference(materials_); });
                break;
            default: return false;
            }
            return true;
        });
    }

    // ---- Shapes ----

    void ReadShape() {
        // Cleared once per shape and not per FACET_LIST: a second list in the same shape can
        // replace the array of the first, and then the identifiers registered on that array are
        // needed.
        current_facet_ids_.clear();
        scene_->shapes.push_back(std::make_unique<Shape>());
        Shape& s = *scene_->shapes.back();
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kIdentifier:
                ReadLong(s.identifier);
                RegisterIdentifier(shapes_, s.identifier, &s);
                break;
            case tag::kName: ReadText(s.name); break;
            case tag::kApplicationHandle: ReadLong(s.application_handle); break;
            case tag::kLodSize: ReadReal(s.lod_size); break;
            case tag::kLodReplaces:
                // Read with ReadReference because LOD_REPLACES must not raise the reference count
                // of the shape it names.
                s.lod_replaces = ReadReference(shapes_);
                if (diag_) diag_->LodAt(&s, scanner_.Previous().at);
                break;
            case tag::kIsConvex: ReadFlag(s.is_convex); break;
            case tag::kBoundingBox: ReadWideReals(s.bounding_box, 6); break;
            case tag::kUsesMaterialTable:
                s.material_table = ReadCountedReference(material_tables_);
                break;
            case tag::kVertexList: ReadVertexList(s); break;
            case tag::kFacetList: ReadFacetList(s); break;
            default: return false;
            }
            return true;
        });
        // The check waits for the end of the body because the tags may come in any order:
        // USES_MATERIAL_TABLE or the vertices may follow the facets that depend on them.
        if (diag_) diag_->ShapeEnded(s);
    }

    // A late COUNT does not reset the entry index; at the end the count is
    // the number of entries read, never more than the array holds.
    void ReadVertexList(Shape& s) {
        // The index counts entries across every COUNT in this body. With COUNT 4, two vertices and
        // then COUNT 6, the next vertex goes to entry 2 of the new array.
        int index = 0;
        BlockLoop([&](int t) {
            if (t == tag::kCount) {
                ReadCount(s.vertex_count, index, false,
                          [&](i16 n) { NewGrowingArray(s.vertices, n, index, Vertex{}); });
            } else if (t == tag::kVertex) {
                ReadGrowingEntry(
                    s.vertex_count, s.vertices, index, Vertex{},
                    [&] { NewGrowingArray(s.vertices, 1, index, Vertex{}); },
                    [&](Vertex& v) { ReadVertex(v); });
            } else {
                return false;
            }
            // Called after each COUNT and each entry, so the fast path is tried again as soon as
            // the block loop has dealt with an entry in an unusual form.
            MoreVertices(s, index);
            return true;
        });
        // The count the file gave is replaced by what was read: COUNT 10 followed by 7 vertices
        // ends as 7, and a list that never got an array ends as 0.
        s.vertex_count = static_cast<i16>(
            std::min<std::size_t>(std::size_t(index), s.vertices ? s.vertices->size() : 0));
        // Nothing refers to a vertex by address: give back unused room.
        if (s.vertices) s.vertices->shrink_to_fit();
    }

    // ---- Whole entries straight from the buffer ----

    // The VERTEX and FACET entries that follow a COUNT or an entry, taken
    // whole through a cursor while they are in the writers' form and the
    // list has room for them, stored as the block loop would store them.
    // The first entry in any other form, and everything after it, is left
    // to the block loop.
    using Cursor = SceneScanner::Cursor;
    using Byte = Cursor::Byte;

    // The pointer taken moves only after a complete entry has been stored. When an entry fails
    // halfway, the scanner is set to the entry's beginning, and the block loop reads the whole of
    // it again.
    void MoreVertices(Shape& s, int& index) {
        Cursor c;
        if (!scanner_.OpenCursor(c)) return;
        const Byte* taken = c.begin();
        Vertex v;
        // The body dereferences s.vertices, so the loop depends on GrowingRoom being false when
        // there is no array.
        while (GrowingRoom(s.vertex_count, s.vertices, index)) {
            const Byte* p = c.Tag(taken, tag::kVertex);
            if (!p || !(p = ShortVertex(c, p, v))) break;
            // Normally the array ends exactly at index and the vertex is appended. The two differ
            // when the index was kept over a new array or the list is being written over; then the
            // vertex goes into the slot for index.
            if (s.vertices->size() == std::size_t(index)) s.vertices->push_back(v);
            else GrowingSlot(s.vertices, index, Vertex{}) = v;
            ++index;
            taken = p;
        }
        // Also reached when nothing was taken; taken is then still the cursor's beginning and the
        // scanner stays where it was.
        scanner_.TakeCursor(c, taken);
    }

    // Works as MoreVertices does, but moves each facet because it owns its index array. Appending
    // relies on the room for all entries having been set aside with the array: a reallocation
    // would move facets that the identifier map already points to.
    void MoreFacets(Shape& s, int& index) {
        Cursor c;
        if (!scanner_.OpenCursor(c)) return;
        const Byte* taken = c.begin();
        Facet f;
        while (GrowingRoom(s.facet_count, s.facets, index)) {
            const Byte* p = c.Tag(taken, tag::kFacet);
            if (!p || !(p = ShortFacet(c, p, f))) break;
            if (s.facets->size() == std::size_t(index)) s.facets->push_back(std::move(f));
            else GrowingSlot(s.facets, index, EmptyFacet()) = std::move(f);
            ++index;
            taken = p;
        }
        scanner_.TakeCursor(c, taken);
    }

    // The bodies after their open brace.
    [[gnu::always_inline]] static const Byte* TripleIn(const Cursor& c, const Byte* p, Float3& field) {
        // The values go through a local array so that the field changes only when all three reals
        // have been read.
        f32 v[3];
        if (!(p = c.RealsIn(p, v))) return nullptr;
        field = Float3{v[0], v[1], v[2]};
        return p;
    }

    // Keeps the low 16 bits as a signed number: 65535 becomes -1 and 65536 becomes 0.
    [[gnu::always_inline]] static const Byte* IntegerIn(const Cursor& c, const Byte* p, i16& field) {
        u32 v;
        if (!(p = c.UnsignedIn(p, v))) return nullptr;
        field = static_cast<i16>(static_cast<std::uint16_t>(v));
        return p;
    }

    // A VERTEX body of POINT3D, NORMAL3D, COLOR and APPLICATION_HANDLE.
    [[gnu::always_inline]] static const Byte* ShortVertex(const Cursor& c, const Byte* p, Vertex& v) {
        // The caller uses one Vertex for all entries; without this reset, a field missing from
        // this body would keep the value of the vertex before it.
        v = Vertex{};
        if (!(p = c.Brace(p, '{'))) return nullptr;
        for (;;) {
            const Byte* q;
            // The first letter picks the one tag that is possible here, and OpenAt then checks the
            // full spelling. Fields may come in any order, and a repeated one overwrites the
            // earlier value. Anything else gives null, which hands the whole vertex to ReadVertex.
            switch (c.Peek(p)) {
            case '}': return p + 1;
            case 'P': q = (q = c.OpenAt(p, tag::kPoint3d)) ? TripleIn(c, q, v.point) : nullptr; break;
            case 'N': q = (q = c.OpenAt(p, tag::kNormal3d)) ? TripleIn(c, q, v.normal) : nullptr; break;
            case 'C': q = (q = c.OpenAt(p, tag::kColor)) ? TripleIn(c, q, v.color) : nullptr; break;
            case 'A':
                q = (q = c.OpenAt(p, tag::kApplicationHandle)) ? c.UnsignedIn(q, v.application_handle) : nullptr;
                break;
            default: return nullptr;
            }
            if (!q) return nullptr;
            p = q;
        }
    }

    // A FACET body without IDENTIFIER and BASE_FACET (which reach the
    // identifier map), its VERTEX_DATA a COUNT above 0 and at most that many
    // entries.
    [[gnu::always_inline]] static const Byte* ShortFacet(const Cursor& c, const Byte* p, Facet& f) {
        // Besides dropping old values, this repairs the state after a move: a moved-from optional
        // still counts as filled, so a facet without VERTEX_DATA would end up with an empty index
        // array instead of none.
        f = Facet{};
        if (!(p = c.Brace(p, '{'))) return nullptr;
        for (;;) {
            const Byte* q;
            switch (c.Peek(p)) {
            case '}':
                // Must stay in step with the end of ReadFacet, so that a facet gets the same
                // materials on either path. Front 3 without a back gives 3 and 3; back 5 alone
                // gives 0 and 5.
                if (f.front_material == -1) f.front_material = 0;
                if (f.back_material == -1) f.back_material = f.front_material;
                return p + 1;
            case 'F': q = (q = c.OpenAt(p, tag::kFrontMaterial)) ? IntegerIn(c, q, f.front_material) : nullptr; break;
            case 'B': q = (q = c.OpenAt(p, tag::kBackMaterial)) ? IntegerIn(c, q, f.back_material) : nullptr; break;
            case 'N': q = (q = c.OpenAt(p, tag::kNormal3d)) ? TripleIn(c, q, f.normal) : nullptr; break;
            case 'A':
                q = (q = c.OpenAt(p, tag::kApplicationHandle)) ? c.UnsignedIn(q, f.application_handle) : nullptr;
                break;
            case 'I':
                // Two accepted tags begin with I, so they are tried in turn. IDENTIFIER begins
                // with it too and matches neither; q is then null and the facet goes to ReadFacet,
                // which registers it. BASE_FACET fails in the same way under B.
                if ((q = c.OpenAt(p, tag::kIsDoublesided))) q = c.FlagIn(q, f.is_doublesided);
                else if ((q = c.OpenAt(p, tag::kIsInterior))) q = c.FlagIn(q, f.is_interior);
                break;
            case 'V': q = ShortVertexData(c, p, f); break;
            default: return nullptr;
            }
            if (!q) return nullptr;
            p = q;
        }
    }

    // The variable n serves first for the count and then for each index, so the count is copied
    // out before the entries are read.
    [[gnu::always_inline]] static const Byte* ShortVertexData(const Cursor& c, const Byte* p, Facet& f) {
        u32 n;
        if (!(p = c.OpenAt(p, tag::kVertexData)) || !(p = c.Open(p, tag::kCount)) || !(p = c.UnsignedIn(p, n)))
            return nullptr;
        const auto count = static_cast<i16>(static_cast<std::uint16_t>(n));
        // The count is cut to 16 bits before the test, so 40000 arrives as -25536 and is refused
        // here like 0, leaving the facet to the block loop.
        if (count <= 0) return nullptr;
        f.vertex_index_count = count;
        NewArray(f.vertex_indices, count);
        i16* const indices = f.vertex_indices->data();
        // The test for i == count comes before the store, so a fourth entry after COUNT 3 gives up
        // the short form and never writes past the array. Fewer entries than the count are
        // accepted, and vertex_index_count keeps the count.
        for (i16 i = 0;; ++i) {
            const Byte b = c.Peek(p);
            if (b == '}') return p + 1;
            if (b != 'V' || i == count || !(p = c.OpenAt(p, tag::kVertexInfo)) || !(p = c.TaggedIn(p, tag::kIndex, n)))
                return nullptr;
            indices[i] = static_cast<i16>(static_cast<std::uint16_t>(n));
        }
    }

    void ReadVertex(Vertex& v) {
        // The slot may already hold a vertex, for instance when a second VERTEX_LIST in the same
        // shape starts over at entry 0.
        v = Vertex{};
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kPoint3d: ReadTriple(v.point); break;
            case tag::kNormal3d: ReadTriple(v.normal); break;
            case tag::kColor: ReadTriple(v.color); break;
            case tag::kApplicationHandle: ReadLong(v.application_handle); break;
            default: return false;
            }
            return true;
        });
    }

    void ReadFacetList(Shape& s) {
        int index = 0;
        BlockLoop([&](int t) {
            if (t == tag::kCount) {
                // New arrays are made through NewFacets and not directly, so that facets of the
                // old array that references can reach are kept alive.
                ReadCount(s.facet_count, index, false, [&](i16 n) { NewFacets(s, n, index); });
            } else if (t == tag::kFacet) {
                ReadGrowingEntry(
                    s.facet_count, s.facets, index, EmptyFacet(), [&] { NewFacets(s, 1, index); },
                    [&](Facet& f) { ReadFacet(f); });
            } else {
                return false;
            }
            MoreFacets(s, index);
            return true;
        });
        // As for vertices, the number of entries read replaces the file's COUNT.
        s.facet_count = static_cast<i16>(
            std::min<std::size_t>(std::size_t(index), s.facets ? s.facets->size() : 0));
        // Unused room goes back only while no facet of the array can be
        // referred to, since giving it back moves the facets.
        if (s.facets && current_facet_ids_.empty()) s.facets->shrink_to_fit();
    }

    void ReadFacet(Facet& f) {
        // The slot may hold an EmptyFacet, whose materials are 0. Going back to -1 lets the end of
        // this method tell a missing tag from a given one: with FRONT_MATERIAL 4 alone, a back
        // material left at 0 would never become 4.
        f = Facet{};
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kIdentifier:
                ReadLong(f.identifier);
                // The facet is filled in place inside the shape's array, so this address is the
                // one that later references receive. The identifier is also noted in
                // current_facet_ids_, which NewFacets hands on when it replaces the array and
                // which keeps ReadFacetList from shrinking it.
                RegisterIdentifier(facets_, f.identifier, &f);
                current_facet_ids_.push_back(f.identifier);
                break;
            case tag::kApplicationHandle: ReadLong(f.application_handle); break;
            case tag::kNormal3d: ReadTriple(f.normal); break;
            case tag::kVertexData: ReadVertexData(f); break;
            case tag::kIsDoublesided: ReadFlag(f.is_doublesided); break;
            case tag::kIsInterior: ReadFlag(f.is_interior); break;
            // The facet map is not emptied between shapes, so the base facet may belong to an
            // earlier shape.
            case tag::kBaseFacet: f.base_facet = ReadCountedReference(facets_); break;
            case tag::kFrontMaterial:
                ReadInteger(f.front_material);
                if (diag_) diag_->MaterialIndexAt(f.front_material, scanner_.Previous().at);
                break;
            case tag::kBackMaterial:
                ReadInteger(f.back_material);
                if (diag_) diag_->MaterialIndexAt(f.back_material, scanner_.Previous().at);
                break;
            default: return false;
            }
            return true;
        });
        // The front is settled first because the back copies it. With neither tag both become 0;
        // with BACK_MATERIAL 2 alone they are 0 and 2. A -1 written in the file counts as missing.
        if (f.front_material == -1) f.front_material = 0;
        if (f.back_material == -1) f.back_material = f.front_material;
    }

    void ReadVertexData(Facet& f) {
        // The last argument takes further entries in the short form, storing the low 16 bits of
        // each index; returning false hands the next entry back to the block loop.
        ReadResettingList(f.vertex_index_count, f.vertex_indices, tag::kVertexInfo,
                          [&](i16& vertex_index) { ReadVertexInfo(vertex_index); }, [&](i16& vertex_index) {
                              u32 v;
                              if (!scanner_.ShortEntry(tag::kVertexInfo, tag::kIndex, v)) return false;
                              vertex_index = static_cast<i16>(static_cast<std::uint16_t>(v));
                              return true;
                          });
    }

    // A VERTEX_INFO without INDEX gives index 0.
    void ReadVertexInfo(i16& vertex_index) {
        // Tries the common body with a single INDEX first. The block loop below starts at the same
        // open brace, so it relies on a failed attempt having taken nothing from the input.
        if (u32 v; scanner_.ShortTagged(tag::kIndex, v)) {
            vertex_index = static_cast<i16>(static_cast<std::uint16_t>(v));
            return;
        }
        vertex_index = 0;
        BlockLoop([&](int t) {
            if (t != tag::kIndex) return false;
            ReadInteger(vertex_index);
            if (diag_) diag_->VertexIndexAt(vertex_index, scanner_.Previous().at);
            return true;
        });
    }

    // ---- Objects, lights, cameras, sounds ----

    void ReadObject() {
        scene_->objects.push_back(std::make_unique<SceneObject>());
        SceneObject& o = *scene_->objects.back();
        // Taken before the body is read, while the scanner's current token is still the one that
        // began the object; the other places are noted after their value and so use Previous.
        if (diag_) diag_->ObjectAt(&o, scanner_.Current().at);
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kIdentifier:
                ReadLong(o.identifier);
                RegisterIdentifier(objects_, o.identifier, &o);
                break;
            case tag::kName: ReadText(o.name); break;
            case tag::kApplicationHandle: ReadLong(o.application_handle); break;
            // The shape is looked up at once, so it has to stand earlier in the read than the
            // objects that use it.
            case tag::kInstanceOfShape: o.shape = ReadCountedReference(shapes_); break;
            case tag::kUsesMaterialTable:
                o.material_table = ReadCountedReference(material_tables_);
                if (diag_) diag_->TableOfObjectAt(&o, scanner_.Previous().at);
                break;
            case tag::kScaledBy: ReadTriple(o.scale); break;
            case tag::kLocation: ReadTriple(o.location); break;
            case tag::kRotation: {
                // ReadWideReals fills a plain array, so the three angles pass through r on their
                // way into the Float3.
                f32 r[3];
                ReadWideReals(r, 3);
                o.rotation = Float3{r[0], r[1], r[2]};
                break;
            }
            case tag::kAttachedTo: o.attached_to = ReadCountedReference(objects_); break;
            case tag::kContainedWithin:
                o.contained_within = ReadCountedReference(objects_);
                break;
            case tag::kIsInvisible: ReadFlag(o.is_invisible); break;
            case tag::kLayer: ReadInteger(o.layer); break;
            case tag::kText: ReadText(o.text); break;
            // Facets of any shape read so far can be named here, long after their shape has ended.
            // This is why facet addresses have to hold for the life of the scene.
            case tag::kFacetBehind: o.facet_behind = ReadCountedReference(facets_); break;
            default: return false;
            }
            return true;
        });
    }

    void ReadLight() {
        // An empty LIGHT body is still a light: directional, switched on, black and without
        // shadows, as the field defaults say.
        scene_->lights.push_back(std::make_unique<Light>());
        Light& l = *scene_->lights.back();
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kName: ReadText(l.name); break;
            case tag::kApplicationHandle: ReadLong(l.application_handle); break;
            case tag::kType: ReadEnum(l.type, kLightTypeNames); break;
            case tag::kAssociatedWith: l.associated_with = ReadCountedReference(objects_); break;
            case tag::kColor: ReadTriple(l.color); break;
            case tag::kHotspot: ReadReal(l.hotspot); break;
            case tag::kFalloff: ReadReal(l.falloff); break;
            case tag::kIsOn: ReadFlag(l.is_on); break;
            case tag::kCastsShadows: ReadFlag(l.casts_shadows); break;
            default: return false;
            }
            return true;
        });
    }

    void ReadCamera() {
        // Fields the body leaves out keep the defaults of Camera: a perspective view with a field
        // of view of 45 and an aspect ratio of 1.33.
        scene_->cameras.push_back(std::make_unique<Camera>());
        Camera& c = *scene_->cameras.back();
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kName: ReadText(c.name); break;
            case tag::kApplicationHandle: ReadLong(c.application_handle); break;
            case tag::kFieldOfView: ReadReal(c.field_of_view); break;
            case tag::kAspectRatio: ReadReal(c.aspect_ratio); break;
            case tag::kProjectionType: ReadEnum(c.projection_type, kProjectionTypeNames); break;
            case tag::kAssociatedWith: c.associated_with = ReadCountedReference(objects_); break;
            default: return false;
            }
            return true;
        });
    }

    void ReadSound() {
        // A sound without further fields is on and has volume 1.
        scene_->sounds.push_back(std::make_unique<Sound>());
        Sound& s = *scene_->sounds.back();
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kName: ReadText(s.name); break;
            case tag::kApplicationHandle: ReadLong(s.application_handle); break;
            case tag::kAssociatedWith: s.associated_with = ReadCountedReference(objects_); break;
            case tag::kIsOn: ReadFlag(s.is_on); break;
            case tag::kVolume: ReadReal(s.volume); break;
            case tag::kSampleName: ReadText(s.sample_name); break;
            default: return false;
            }
            return true;
        });
    }

    // ---- World attributes and information ----

    // All WORLD_ATTRIBUTES blocks fill one record.
    void ReadWorldAttributes() {
        // Created only by the first block, so later blocks add to it: SCALE 2 in one block
        // survives a second block that gives only FOG_COLOR. A file without such a block leaves
        // the pointer null.
        if (!scene_->world_attributes) scene_->world_attributes = std::make_unique<WorldAttributes>();
        WorldAttributes& w = *scene_->world_attributes;
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kGravityVector: ReadTriple(w.gravity_vector); break;
            case tag::kAmbientLight: ReadTriple(w.ambient_light); break;
            case tag::kHasHorizon: ReadFlag(w.has_horizon); break;
            case tag::kSkyColor: ReadTriple(w.sky_color); break;
            case tag::kGroundColor: ReadTriple(w.ground_color); break;
            case tag::kFogColor: ReadTriple(w.fog_color); break;
            case tag::kScale: ReadReal(w.scale); break;
            default: return false;
            }
            return true;
        });
    }

    void ReadWorldInformation() {
        // The texts go straight into the scene, so a repeated WORLD_INFORMATION block works on the
        // same fields, while each CREATED_BY and MODIFIED_BY adds an entry to its list.
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kCreatedBy: ReadPersonDate(scene_->created_by); break;
            case tag::kModifiedBy: ReadPersonDate(scene_->modified_by); break;
            case tag::kCopyrightMessage: ReadText(scene_->copyright_message); break;
            case tag::kUsageRestrictions: ReadText(scene_->usage_restrictions); break;
            case tag::kTitle: ReadText(scene_->title); break;
            default: return false;
            }
            return true;
        });
    }

    void ReadPersonDate(List<PersonDate>& list) {
        list.push_back(std::make_unique<PersonDate>());
        PersonDate& p = *list.back();
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kPerson: ReadText(p.person); break;
            case tag::kComment: ReadText(p.comment); break;
            case tag::kDate:
                // The body is two bare words and not tags, so it is read token by token without
                // BlockLoop. The buffer serves for both words, so the date is copied out before
                // the time is read.
                ExpectOpen();
                long_word_.clear();
                ReadToken(long_word_, kLongWordLimit);
                p.date = long_word_;
                ReadToken(long_word_, kLongWordLimit);
                p.time = long_word_;
                ExpectClose();
                break;
            default: return false;
            }
            return true;
        });
    }

    // Null when nobody wants warnings.
    std::FILE* warnings_;
    // Owned here until Run hands it out. The identifier maps below point into its records without
    // owning them.
    std::unique_ptr<SceneData> scene_;
    std::string top_buffer_;  // the top-level loop's token; printed in warnings

    // Declared ahead of the maps because members are initialized in declaration order and each map
    // is built with it.
    const IdentifierHash hash_{IdentifierHashSeed()};
    // Each record kind has its own map, so the same number can name a material and a shape without
    // a clash.
    IdentifierMap<Material> materials_{0, hash_};
    IdentifierMap<MaterialTable> material_tables_{0, hash_};
    IdentifierMap<Shape> shapes_{0, hash_};
    IdentifierMap<Facet> facets_{0, hash_};
    std::vector<u32> current_facet_ids_;  // registered on the facet array being filled
    IdentifierMap<SceneObject> objects_{0, hash_};
};

}  // namespace

// The context is declared outside the try block so that its message can still be taken in the
// handler. It comes after diag, so it is destroyed first and never holds a dangling pointer to it.
// On any handled failure the unfinished scene goes away with the context and the caller gets null.
std::unique_ptr<SceneData> SceneReader::ReadSceneFile(const std::string& file_name) {
    // Set before the read starts, so a message from an earlier failure does not outlast a read
    // that succeeds.
    message_ = "No read error";
    std::unique_ptr<ReadDiagnostics> diag;
    if (diagnostics_) diag = std::make_unique<ReadDiagnostics>(*diagnostics_);
    ReadContext context(warnings_, diag.get());
    try {
        return context.Run(file_name);
    } catch (const ReadAbort&) {
        message_ = context.TakeMessage();
    } catch (const std::bad_alloc&) {
        // Every allocation of a read comes through the containers; running
        // out of memory ends the read like any other failure.
        message_ = "out of memory";
    }
    return nullptr;
}

}  // namespace scene
