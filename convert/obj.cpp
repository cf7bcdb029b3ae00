// Wavefront OBJ: written by hand (a group per object, placements applied,
// a material per scene material), read with tinyobjloader.  Positions are
// metres in a right-handed, +Y up frame, as for glTF (docs/formats.md).
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>

#include <tiny_gltf.h>
#include <tiny_obj_loader.h>

#include "common/output_file.h"
#include "convert/convert.h"
#include "convert/convert_util.h"
#include "convert/gltf_records.h"

namespace convert {

namespace {

using scene::Float3;

// A scene unit is a centimetre: WriteObj multiplies by this and ReadObj divides, so 250 units are
// 2.5 in the file.
constexpr double kMetresPerUnit = 0.01;

// A name OBJ and MTL can carry as one word.
std::string Word(const std::string& text) {
    std::string out;
    // OBJ and MTL split words at blanks and start comments at '#', so each of these becomes '_'.
    // Different names can end up equal ("a b" and "a_b"), which is why WriteObj puts an index in
    // front of material names.
    for (char c : DisplayName(text)) out += (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#') ? '_' : c;
    // An empty name would leave a `g` statement without its argument.
    return out.empty() ? "_" : out;
}

std::string Base(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string MtlName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot counts only after the last slash: "a/room.obj" gives "a/room.mtl", while "out.d/room"
    // has no extension and gives "out.d/room.mtl".
    const std::string stem = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
    return stem + ".mtl";
}

// An object's placement in the world: rotation and translation, its parents'
// placements applied.
struct Frame {
    // The defaults are the identity, which WorldFrames passes as the parent of a root. Scale is
    // not part of a frame: WriteObj applies an object's scale to its own points, and children do
    // not inherit it.
    Matrix3 r{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    std::array<double, 3> t{0, 0, 0};
};

Frame Compose(const Frame& parent, const scene::SceneObject& o) {
    Frame f = parent;
    const Matrix3 r = RotationFromAngles(o.rotation);
    // The location is measured along the parent's axes, so the parent's rotation turns it before
    // it is added to the parent's translation.
    const std::array<double, 3> moved = Rotate(parent.r, {o.location.x, o.location.y, o.location.z});
    for (std::size_t i = 0; i < 3; ++i) f.t[i] += moved[i];
    Matrix3 out{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t k = 0; k < 3; ++k) out[i][j] += parent.r[i][k] * r[k][j];
    f.r = out;
    return f;
}

// Every object's world frame, each computed once from its parent's; a chain
// of parents that comes back round is cut where it closes.
std::vector<Frame> WorldFrames(const scene::SceneData& scene) {
    const std::size_t n = scene.objects.size();
    std::unordered_map<const scene::SceneObject*, std::size_t> index;
    // Maps each object to its place in the list, so that `attached_to` can be followed by index. A
    // parent has to be in scene.objects itself, as the lookup with at() throws otherwise.
    for (std::size_t i = 0; i < n; ++i) index[scene.objects[i].get()] = i;
    std::vector<Frame> frames(n);
    std::vector<char> state(n, 0);  // 0 not yet, 1 on the current chain, 2 done
    std::vector<std::size_t> chain;
    for (std::size_t i = 0; i < n; ++i) {
        chain.clear();
        std::size_t at = i;
        bool root = false;
        // Climbs from the object towards its root, collecting objects without a frame. It stops at
        // a root, at a finished ancestor, or at an object already on this chain. Being a loop, it
        // takes deep attachment without using up the stack.
        while (state[at] == 0) {
            state[at] = 1;
            chain.push_back(at);
            const scene::SceneObject* up = scene.objects[at]->attached_to;
            if (!up) {
                root = true;
                break;
            }
            at = index.at(up);
        }
        // `at` is done (the chain hangs from it) unless the chain ended at a
        // root or came back onto itself.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const bool top = it == chain.rbegin();
            // The chain is walked from its top down, so a parent's frame is ready before its child
            // needs it. If 0 is attached to 1 and 1 to 0, the chain is 0, 1 and `at` is 0 with
            // state 1: object 1 is placed as a root and 0 hangs from it.
            const Frame parent = top && (root || state[at] == 1) ? Frame{} : frames[top ? at : *(it - 1)];
            frames[*it] = Compose(parent, *scene.objects[*it]);
        }
        // Marked done only after the whole chain is composed, because the test for a closed loop
        // above relies on state 1 still being there.
        for (std::size_t c : chain) state[c] = 2;
    }
    return frames;
}

}  // namespace

bool WriteObj(const scene::SceneData& scene, const std::string& path, std::string& error) {
    const std::string mtl_path = MtlName(path);
    std::unordered_map<const scene::Material*, std::string> names;
    common::OutputFile mtl;
    if (!mtl.Open(mtl_path)) {
        error = mtl.ErrorText();
        return false;
    }
    mtl.Put("# Materials of " + Base(path) + "\n");
    for (std::size_t i = 0; i < scene.materials.size(); ++i) {
        const scene::Material& m = *scene.materials[i];
        // The index keeps names unique: material 3 called "oak" becomes "m3_oak", or just "m3"
        // without a name. The leading 'm' also keeps it apart from "default".
        std::string name = std::to_string(i);
        name.insert(name.begin(), 'm');
        if (m.name) name.append("_").append(Word(*m.name));
        names[&m] = name;
        const Float3 c = ShownColour(m);
        mtl.Printf("\nnewmtl %s\nKd %.6f %.6f %.6f\n", name.c_str(), double{c.x}, double{c.y}, double{c.z});
        if (IsGlass(m)) mtl.Put("d 0.5\n");
        mtl.Put(m.rendering_mode == scene::kUnlit ? "illum 0\n" : "illum 2\n");
    }
    // Written whether or not it is needed; facets without a usable material refer to it by this
    // name.
    mtl.Put("\nnewmtl default\nKd 0.8 0.8 0.8\nillum 2\n");

    common::OutputFile obj;
    if (!obj.Open(path)) {
        error = obj.ErrorText();
        return false;
    }
    obj.Put("# Written by scnworld\nmtllib " + Base(mtl_path) + "\n");
    // OBJ numbers vertices from 1 through the whole file, not per group, so after a shape of 8
    // vertices the next one starts at 9. Normals have their own counter because some shapes write
    // none.
    long next_v = 1, next_n = 1;
    const std::vector<Frame> frames = WorldFrames(scene);
    std::size_t object_at = 0;
    for (const auto& op : scene.objects) {
        const scene::SceneObject& o = *op;
        // Frames run parallel to scene.objects, so the counter has to advance before the
        // `continue` below; otherwise an object without a shape would shift the frames of all
        // later ones.
        const Frame& f = frames[object_at++];
        if (!o.shape || !o.shape->vertices) continue;
        const scene::Shape& s = *o.shape;
        // A table on the object takes precedence over the one on its shape, so objects sharing a
        // shape can differ in material.
        const scene::MaterialTable* table = o.material_table ? o.material_table : s.material_table;
        if (o.name) obj.Printf("\ng %s\n", Word(*o.name).c_str());
        else obj.Printf("\ng OBJ_%lX\n", static_cast<unsigned long>(o.identifier));
        // Normals are written for all of a shape's vertices or for none: one zero normal turns
        // them off, so that the index of a normal can follow that of its point.
        bool normals = !s.vertices->empty();
        for (const scene::Vertex& v : *s.vertices) {
            // Scale, then rotation, then translation, and last the change to metres and the flip
            // of z. With no rotation and scale 1, a point at z 100 in an object at z 50 comes out
            // as -1.5.
            const std::array<double, 3> p = Rotate(f.r, {double{v.point.x} * o.scale.x, double{v.point.y} * o.scale.y,
                                                         double{v.point.z} * o.scale.z});
            obj.Printf("v %.9g %.9g %.9g\n", (p[0] + f.t[0]) * kMetresPerUnit, (p[1] + f.t[1]) * kMetresPerUnit,
                       -(p[2] + f.t[2]) * kMetresPerUnit);
            normals = normals && !(v.normal == Float3{});
        }
        if (normals)
            for (const scene::Vertex& v : *s.vertices) {
                const std::array<double, 3> n = Rotate(f.r, {v.normal.x, v.normal.y, v.normal.z});
                double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                // A length of zero, infinity or NaN is replaced by 1, so that a zero vector is
                // written as it is and not divided into NaN.
                if (!(len > 0) || !std::isfinite(len)) len = 1;
                obj.Printf("vn %.6f %.6f %.6f\n", n[0] / len, n[1] / len, -n[2] / len);
            }
        // Starts afresh for each object, so the first facet drawn in a group names its material
        // even if the previous group ended with the same one.
        const std::string* current = nullptr;
        const std::string fallback = "default";
        if (s.facets)
            for (const scene::Facet& facet : *s.facets) {
                if (!Drawable(s, facet)) continue;
                const scene::Material* m = nullptr;
                // The index must lie within both the stated count and the actual list, as the two
                // can differ. A facet that fails either test gets the default material.
                if (table && table->materials && facet.front_material >= 0 && facet.front_material < table->count &&
                    static_cast<std::size_t>(facet.front_material) < table->materials->size())
                    m = (*table->materials)[static_cast<std::size_t>(facet.front_material)];
                const std::string* name = m ? &names[m] : &fallback;
                if (!current || *current != *name) {
                    obj.Printf("usemtl %s\n", name->c_str());
                    current = name;
                }
                obj.Put("f");
                for (int k = 0; k < facet.vertex_index_count; ++k) {
                    const long i = (*facet.vertex_indices)[static_cast<std::size_t>(k)];
                    // The form "v//n" leaves out the texture coordinate. Points and normals were
                    // written in the same order, so one local index `i` serves both bases.
                    if (normals) obj.Printf(" %ld//%ld", next_v + i, next_n + i);
                    else obj.Printf(" %ld", next_v + i);
                }
                obj.Put("\n");
            }
        // Advances by every vertex written, including those no facet used, since the reader of an
        // OBJ counts `v` lines.
        next_v += static_cast<long>(s.vertices->size());
        if (normals) next_n += static_cast<long>(s.vertices->size());
    }
    if (!mtl.Commit()) {
        error = mtl.ErrorText();
        return false;
    }
    if (!obj.Commit()) {
        error = obj.ErrorText();
        return false;
    }
    return true;
}

namespace {

// The mean colour of an image file, as display values, when it can be read.
bool ImageMean(const std::string& path, Float3& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size goes to LoadImageData as an int, so larger files are turned away before the cast.
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return false;
    tinygltf::Image image;
    std::string err, warn;
    if (!tinygltf::LoadImageData(&image, 0, &err, &warn, 0, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr))
        return false;
    double mean[3];
    if (!records::ImageMean(image, mean)) return false;
    // The mean is linear, but diffuse colours are kept as display values, hence the conversion
    // back.
    out = {static_cast<float>(LinearToDisplay(mean[0])), static_cast<float>(LinearToDisplay(mean[1])),
           static_cast<float>(LinearToDisplay(mean[2]))};
    return true;
}

template <typename T>
T* Add(scene::List<T>& list) {
    // The list owns the element and the caller gets a plain pointer. The element lives on the
    // heap, so the pointer holds while the list grows; ReadObj keeps many such pointers.
    list.push_back(std::make_unique<T>());
    return list.back().get();
}

}  // namespace

Loaded ReadObj(const std::string& path, common::Diagnostics* diagnostics, std::string& error,
               const colour::Palette256* palette) {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    const std::size_t slash = path.find_last_of('/');
    // The slash stays on, because the directory is put straight in front of texture names and is
    // also where the material library is looked for.
    const std::string dir = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    {
        // Opened once beforehand so that a missing file gets its own message, apart from one that
        // cannot be parsed.
        std::ifstream probe(path);
        if (!probe) {
            error = path + ": cannot open";
            return {};
        }
    }
    // The two last arguments turn off triangulation, so facets keep all their corners, and the
    // filling in of white for vertices without a colour.
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), dir.c_str(), false, false)) {
        while (!err.empty() && err.back() == '\n') err.pop_back();
        error = path + ": " + (err.empty() ? "not an OBJ file" : err);
        return {};
    }
    auto note = [&](const std::string& code, const std::string& message) {
        common::Diagnostic d;
        d.file = path;
        d.code = code;
        d.message = message;
        common::Report(diagnostics, d);
    };
    // Trailing newlines go first, so that joining the remaining lines with "; " leaves no
    // separator at the end.
    if (!warn.empty()) {
        while (!warn.empty() && warn.back() == '\n') warn.pop_back();
        for (std::size_t at; (at = warn.find('\n')) != std::string::npos;) warn.replace(at, 1, "; ");
        note("obj-warning", warn);
    }

    // What a scene cannot hold, said once per file.
    std::size_t lines = 0, points = 0, short_faces = 0;
    for (const tinyobj::shape_t& group : shapes) {
        lines += group.lines.num_line_vertices.size();
        points += group.points.indices.size();
        for (const auto n : group.mesh.num_face_vertices) short_faces += n < 3 ? 1 : 0;
    }
    if (lines > 0) note("lines", std::to_string(lines) + " line(s) skipped: a shape holds only facets");
    if (points > 0) note("points", std::to_string(points) + " point(s) skipped: a shape holds only facets");
    if (short_faces > 0) note("short-faces", std::to_string(short_faces) + " face(s) of fewer than three corners skipped");
    bool coloured = false;
    for (std::size_t i = 0; i < attrib.colors.size() && !coloured; ++i) coloured = attrib.colors[i] != 1.0f;
    if (coloured) note("vertex-colours", "vertex colours ignored: facets take their material's colour");

    Loaded loaded;
    loaded.source = path;
    loaded.scene = std::make_unique<scene::SceneData>();
    scene::SceneData& sc = *loaded.scene;
    // One counter serves tables, materials, shapes and objects, so no two records of the scene
    // share an identifier.
    scene::u32 next_id = 1;
    // All shapes share this table. Materials enter it in file order, so a material id from tinyobj
    // is also its index here.
    scene::MaterialTable& table = *Add(sc.material_tables);
    table.identifier = next_id++;
    table.materials.emplace();
    for (const tinyobj::material_t& m : materials) {
        scene::Material& out = *Add(sc.materials);
        if (!m.name.empty()) out.name = m.name;
        out.identifier = next_id++;
        out.diffuse_color = {static_cast<float>(m.diffuse[0]), static_cast<float>(m.diffuse[1]), static_cast<float>(m.diffuse[2])};
        if (!m.diffuse_texname.empty()) {
            Float3 mean;
            // A texture is reduced to its mean colour, which tints Kd: a Kd of 0.5 with a mean of
            // 0.8 gives 0.4.
            if (ImageMean(dir + m.diffuse_texname, mean))
                out.diffuse_color = {out.diffuse_color.x * mean.x, out.diffuse_color.y * mean.y, out.diffuse_color.z * mean.z};
            else
                note("unreadable-texture", "the image '" + m.diffuse_texname + "' cannot be read; its Kd colour is used");
        }
        // Any dissolve below 1 gives the same glass settings; how transparent the material was is
        // not kept.
        if (m.dissolve < 1) {
            out.specular_color = out.diffuse_color;
            out.refractive_index = 1.5f;
        }
        TakeNearestHue(out, palette);
        table.materials->push_back(&out);
    }
    scene::Material* fallback = nullptr;
    auto material_of = [&](int id) -> scene::i16 {
        if (id >= 0 && static_cast<std::size_t>(id) < materials.size() && id < 32766) return static_cast<scene::i16>(id);
        // Made on first need, so a file whose faces all have materials gets no extra one. It is
        // the last entry added to the table, so size - 1 stays its index: with three materials in
        // the file it is 3.
        if (!fallback) {
            fallback = Add(sc.materials);
            fallback->name = "default";
            fallback->identifier = next_id++;
            fallback->diffuse_color = {0.8f, 0.8f, 0.8f};
            TakeNearestHue(*fallback, palette);
            table.materials->push_back(fallback);
        }
        return static_cast<scene::i16>(table.materials->size() - 1);
    };

    // Vertex indices and the vertex and facet counts are 16-bit signed in a shape, so a larger
    // group is split into pieces.
    constexpr std::size_t kLimit = 32767;
    const double k = 1 / kMetresPerUnit;
    for (const tinyobj::shape_t& group : shapes) {
        const tinyobj::mesh_t& mesh = group.mesh;
        if (mesh.num_face_vertices.empty()) continue;
        std::vector<scene::Shape*> pieces;
        scene::Shape* s = nullptr;
        // Keyed by point and normal together, because a scene vertex holds a single normal. A cube
        // with flat faces has 8 points but becomes 24 vertices; texture coordinates play no part.
        std::map<std::pair<int, int>, scene::i16> vertex_of;
        std::size_t at = 0;
        for (std::size_t fi = 0; fi < mesh.num_face_vertices.size(); ++fi) {
            const std::size_t n = mesh.num_face_vertices[fi];
            if (at + n > mesh.indices.size()) break;
            if (n < 3 || n > kLimit) {
                // Corners of all faces lie in one flat list, so a skipped face must still move
                // `at` past its own, or later faces would read the wrong ones.
                at += n;
                continue;
            }
            std::size_t fresh = 0;
            if (s)
                for (std::size_t c = 0; c < n; ++c)
                    fresh += vertex_of.count({mesh.indices[at + c].vertex_index, mesh.indices[at + c].normal_index}) ? 0 : 1;
            // Decided before the face is added, so a face never straddles two pieces. With 32765
            // vertices present, a quad that shares two corners still fits at 32767; one that
            // shares a single corner starts a new piece. A new corner repeated within the face is
            // counted twice, which can only split early.
            if (!s || s->vertices->size() + fresh > kLimit || s->facets->size() + 1 > kLimit) {
                s = Add(sc.shapes);
                s->identifier = next_id++;
                s->material_table = &table;
                if (!group.name.empty()) s->name = group.name;
                s->vertices.emplace();
                s->facets.emplace();
                // Indices are local to a shape, so vertices of the last piece cannot be reused;
                // shared ones are added again.
                vertex_of.clear();
                pieces.push_back(s);
            }
            scene::Facet f;
            f.front_material = f.back_material = material_of(fi < mesh.material_ids.size() ? mesh.material_ids[fi] : -1);
            f.vertex_index_count = static_cast<scene::i16>(n);
            f.vertex_indices.emplace();
            for (std::size_t c = 0; c < n; ++c) {
                const tinyobj::index_t& idx = mesh.indices[at + c];
                // The current size is the index the vertex will have if it is new; for a known
                // pair it is ignored and the earlier index returned.
                auto [it, added] = vertex_of.try_emplace({idx.vertex_index, idx.normal_index}, static_cast<scene::i16>(s->vertices->size()));
                if (added) {
                    scene::Vertex v;
                    const std::size_t p = static_cast<std::size_t>(idx.vertex_index) * 3;
                    // Metres become units and z changes sign, so 1.5 turns into -150. Adding 0.0
                    // turns the -0.0 that negating zero gives into plain 0.
                    if (idx.vertex_index >= 0 && p + 2 < attrib.vertices.size())
                        v.point = {static_cast<float>(attrib.vertices[p] * k), static_cast<float>(attrib.vertices[p + 1] * k),
                                   static_cast<float>(-attrib.vertices[p + 2] * k + 0.0)};
                    const std::size_t q = static_cast<std::size_t>(idx.normal_index) * 3;
                    // The index is negative when a corner has no normal; the vertex then keeps its
                    // default one.
                    if (idx.normal_index >= 0 && q + 2 < attrib.normals.size())
                        v.normal = {attrib.normals[q] + 0.0f, attrib.normals[q + 1] + 0.0f, -attrib.normals[q + 2] + 0.0f};
                    s->vertices->push_back(v);
                }
                f.vertex_indices->push_back(it->second);
            }
            s->facets->push_back(std::move(f));
            at += n;
        }
        for (scene::Shape* piece : pieces) {
            piece->vertex_count = static_cast<scene::i16>(piece->vertices->size());
            piece->facet_count = static_cast<scene::i16>(piece->facets->size());
        }
        scene::SceneObject& o = *Add(sc.objects);
        if (!group.name.empty()) o.name = group.name;
        o.identifier = next_id++;
        // A single piece sits directly on the object. Several become child objects with no
        // placement of their own, under a parent without a shape, so the group still moves as one.
        if (pieces.size() == 1) {
            o.shape = pieces[0];
        } else {
            for (scene::Shape* piece : pieces) {
                scene::SceneObject& part = *Add(sc.objects);
                part.name = o.name;
                part.identifier = next_id++;
                part.shape = piece;
                part.attached_to = &o;
            }
        }
    }
    table.count = static_cast<scene::i16>(std::min<std::size_t>(table.materials->size(), 32767));
    // Runs last, when all links between objects, shapes, tables and materials have been made.
    RecountReferences(sc);
    return loaded;
}

}  // namespace convert
