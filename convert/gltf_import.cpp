// glTF 2.0 to scene.  A file this program wrote is rebuilt from the records
// in its extras, taking from the glTF data whatever another tool may have
// changed (vertex positions, placements, base colours); any other file is
// read for its meshes, node hierarchy, materials, cameras and lights.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "convert/convert.h"
#include "convert/convert_util.h"
#include "convert/gltf_records.h"
#include <cstring>

namespace convert {

namespace {

using namespace records;
using scene::Float3;

constexpr double kPi = std::numbers::pi;
// glTF lengths are in metres and scene lengths in centimetres, so a coordinate of 1.5 becomes 150.
// This is only the starting value of the importer's k_; Run sets k_ to 1 once it meets the root
// node that carries the 0.01 scale.
constexpr double kUnitsPerMetre = 100;

// Severity defaults to a warning; calls that report something ignored or read another way pass
// kNote instead.
void Note(common::Diagnostics* d, const std::string& file, const std::string& code, const std::string& message,
          common::Severity severity = common::Severity::kWarning) {
    common::Diagnostic diagnostic;
    diagnostic.severity = severity;
    diagnostic.file = file;
    diagnostic.code = code;
    diagnostic.message = message;
    common::Report(d, diagnostic);
}

// Components per element of an accessor type; 0 for a type not read here.
int ComponentsOf(int type) {
    switch (type) {
        case TINYGLTF_TYPE_SCALAR: return 1;
        case TINYGLTF_TYPE_VEC2: return 2;
        case TINYGLTF_TYPE_VEC3: return 3;
        case TINYGLTF_TYPE_VEC4: return 4;
        // FloatReader compares this result with the component count it was asked for. A matrix
        // accessor gives 0, which never equals the 3 its callers want, so it is refused.
        default: return 0;
    }
}

// One component stored as `type` at `p`, scaled to -1..1 or 0..1 when the
// accessor is normalized.
double Component(const unsigned char* p, int type, bool normalized) {
    switch (type) {
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            const double v = static_cast<signed char>(p[0]);
            // The signed range has one more negative value than positive: -128 / 127 is about
            // -1.008, so the clamp makes both -128 and -127 read as -1.
            return normalized ? std::max(v / 127.0, -1.0) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? p[0] / 255.0 : p[0];
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            std::int16_t v;
            // p points into a byte buffer at an arbitrary offset, so the value is copied out
            // rather than read through a cast pointer, which would need alignment.
            std::memcpy(&v, p, 2);
            return normalized ? std::max(v / 32767.0, -1.0) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? v / 65535.0 : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
            // A double holds every 32-bit integer exactly, so sparse indices that pass through
            // this function as doubles come out unchanged.
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return normalized ? v / 4294967295.0 : v;
        }
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        // ReadView refuses any type whose ComponentSize is 0 before calling here. A type added to
        // one of the two switches must be added to the other.
        default: return 0;
    }
}

// 0 marks a component type that cannot be read; ReadView and FloatReader both treat it as a
// refusal.
std::size_t ComponentSize(int type) {
    switch (type) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
        default: return 0;
    }
}

// Elements [first, first + count) of a buffer view read as `components`
// values of `type` each, `stride` bytes apart, from `offset` within the
// view; false when they do not lie within the view and its buffer.
bool ReadView(const tinygltf::Model& model, int view, std::size_t offset, std::size_t stride, std::size_t count,
              int components, int type, bool normalized, const std::function<void(std::size_t, const double*)>& put) {
    if (view < 0 || static_cast<std::size_t>(view) >= model.bufferViews.size()) return false;
    const tinygltf::BufferView& v = model.bufferViews[static_cast<std::size_t>(view)];
    if (v.buffer < 0 || static_cast<std::size_t>(v.buffer) >= model.buffers.size()) return false;
    const auto& data = model.buffers[static_cast<std::size_t>(v.buffer)].data;
    const std::size_t size = ComponentSize(type);
    const std::size_t element = size * static_cast<std::size_t>(components);
    // A stride below the element size would make elements overlap. As size is not 0 here, passing
    // this test also means that stride is at least 1, which the division below depends on.
    if (size == 0 || stride < element) return false;
    // The limits are tested by subtraction because byteOffset + byteLength could wrap round for
    // huge values. byteOffset is compared first, so the subtraction itself cannot go below zero.
    if (v.byteOffset > data.size() || v.byteLength > data.size() - v.byteOffset || offset > v.byteLength) return false;
    // Success with nothing read. FloatReader calls with a count of 0 to test the view and the
    // offset before it allocates anything.
    if (count == 0) return true;
    const std::size_t room = v.byteLength - offset;
    // The last element needs its own bytes but not a full stride. With 28 bytes of room, 12-byte
    // elements and a stride of 16, (28 - 12) / 16 = 1, so two elements fit and a third is refused.
    if (room < element || (count - 1) > (room - element) / stride) return false;
    const unsigned char* base = data.data() + v.byteOffset + offset;
    // Holds the widest element, a VEC4, so components must not exceed 4. The array is reused for
    // each element, and put has to copy what it wants to keep.
    double value[4];
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = base + i * stride;
        for (int c = 0; c < components; ++c) value[c] = Component(p + static_cast<std::size_t>(c) * size, type, normalized);
        put(i, value);
    }
    return true;
}

// Element `i` of an accessor of `n` components, any component type
// (normalized or not), interleaved or not, sparse or not; not valid when the
// accessor cannot be read that way.
class FloatReader {
public:
    // The members are set only at the very end, so every early return leaves a reader that is not
    // valid and has a count of 0. Half-read data never shows through Valid or Count.
    FloatReader(const tinygltf::Model& model, int accessor, int components) {
        if (accessor < 0 || static_cast<std::size_t>(accessor) >= model.accessors.size()) return;
        const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(accessor)];
        // The component count has to match exactly: a VEC4 accessor asked for as 3 components is
        // refused, not cut short.
        if (ComponentsOf(a.type) != components || ComponentSize(a.componentType) == 0) return;
        const std::size_t n = static_cast<std::size_t>(components);
        // Without a buffer view the values are zeros (and sparse values);
        // such an accessor is not allowed to ask for more than the file
        // could plausibly describe.
        constexpr std::size_t kMostZeros = std::size_t{1} << 24;
        if (a.bufferView < 0 && a.count > kMostZeros) return;
        if (a.count > (std::size_t{1} << 31)) return;
        std::vector<float> values;
        // Stores element i at i * n as floats. It serves the plain values and later the sparse
        // ones, and captures `values` by reference, so it works on the vector as sized further
        // down.
        auto put = [&](std::size_t i, const double* v) {
            for (std::size_t c = 0; c < n; ++c) values[i * n + c] = static_cast<float>(v[c]);
        };
        if (a.bufferView >= 0) {
            const std::size_t element = ComponentSize(a.componentType) * n;
            const tinygltf::BufferView* v = static_cast<std::size_t>(a.bufferView) < model.bufferViews.size()
                                                ? &model.bufferViews[static_cast<std::size_t>(a.bufferView)]
                                                : nullptr;
            if (!v) return;
            // A byteStride of 0 means tightly packed elements, for example 12 bytes apart for
            // three floats.
            const std::size_t stride = v->byteStride ? v->byteStride : element;
            // Checked before the values are made, so that a count the data
            // cannot hold allocates nothing.
            if (!ReadView(model, a.bufferView, a.byteOffset, stride, 0, components, a.componentType, a.normalized, put))
                return;
            // The call above has shown that byteOffset lies within the view, so the subtraction
            // cannot wrap. The test is the one ReadView makes for the last element, done here
            // before the allocation.
            if (a.count > 0 && (v->byteLength - a.byteOffset < element ||
                                (a.count - 1) > (v->byteLength - a.byteOffset - element) / stride))
                return;
            values.resize(a.count * n);
            if (!ReadView(model, a.bufferView, a.byteOffset, stride, a.count, components, a.componentType, a.normalized, put))
                return;
        } else {
            // The base on which the sparse values, if there are any, are laid.
            values.assign(a.count * n, 0.0f);
        }
        if (a.sparse.isSparse) {
            const auto& sp = a.sparse;
            // No more elements can be replaced than the accessor has. The test also bounds the
            // size of `at`.
            if (sp.count < 0 || static_cast<std::size_t>(sp.count) > a.count) return;
            const std::size_t k = static_cast<std::size_t>(sp.count);
            std::vector<std::size_t> at(k);
            const std::size_t isize = ComponentSize(sp.indices.componentType);
            // Float is a readable component type, so ComponentSize accepts it, but it cannot
            // number elements and is refused separately.
            if (isize == 0 || sp.indices.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT) return;
            bool inside = true;
            if (!ReadView(model, sp.indices.bufferView, static_cast<std::size_t>(std::max(sp.indices.byteOffset, 0)), isize, k, 1,
                          sp.indices.componentType, false,
                          [&](std::size_t i, const double* v) {
                              at[i] = static_cast<std::size_t>(v[0]);
                              // The callback cannot stop ReadView, so an index out of range is
                              // remembered and the whole read is refused afterwards. This must
                              // happen before the values are read, because put writes to values[i
                              // * n + c] without a check.
                              inside = inside && at[i] < a.count;
                          }) ||
                !inside)
                return;
            const std::size_t element = ComponentSize(a.componentType) * n;
            // The k-th sparse value goes to the element named by the k-th index. With at = {5, 9}
            // and three components, the first value overwrites floats 15 to 17 and the second
            // floats 27 to 29.
            if (!ReadView(model, sp.values.bufferView, static_cast<std::size_t>(std::max(sp.values.byteOffset, 0)), element, k,
                          components, a.componentType, a.normalized,
                          [&](std::size_t i, const double* v) { put(at[i], v); }))
                return;
        }
        values_ = std::move(values);
        count_ = a.count;
        components_ = n;
        valid_ = true;
    }
    bool Ok() const { return valid_ || count_ == 0; }
    // Also true for an accessor that was read and holds no elements. Get may be called only after
    // this is true.
    bool Valid() const { return valid_; }
    std::size_t Count() const { return count_; }
    // Copies components_ floats to out. Neither i nor the room at out is checked here: i must be
    // below Count(), and the callers here pass arrays of three floats.
    void Get(std::size_t i, float* out) const {
        std::memcpy(out, values_.data() + i * components_, components_ * sizeof(float));
    }

private:
    std::vector<float> values_;
    std::size_t count_ = 0, components_ = 3;
    bool valid_ = false;
};

// The vertex numbers of a primitive's triangles, or false when its indices
// cannot be read.
bool TriangleCorners(const tinygltf::Model& model, const tinygltf::Primitive& prim, std::size_t vertices,
                     std::vector<std::uint32_t>& out) {
    std::vector<std::uint32_t> list;
    // A primitive without indices uses its vertices in order, so corner i is vertex i.
    if (prim.indices < 0) {
        list.resize(vertices);
        for (std::size_t i = 0; i < vertices; ++i) list[i] = static_cast<std::uint32_t>(i);
    } else {
        if (static_cast<std::size_t>(prim.indices) >= model.accessors.size()) return false;
        const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(prim.indices)];
        if (a.type != TINYGLTF_TYPE_SCALAR || a.bufferView < 0 ||
            static_cast<std::size_t>(a.bufferView) >= model.bufferViews.size())
            return false;
        const tinygltf::BufferView& v = model.bufferViews[static_cast<std::size_t>(a.bufferView)];
        if (v.buffer < 0 || static_cast<std::size_t>(v.buffer) >= model.buffers.size()) return false;
        const auto& data = model.buffers[static_cast<std::size_t>(v.buffer)].data;
        // Indices are accepted only as unsigned integers of 1, 2 or 4 bytes; any other component
        // type gives 0 and is refused.
        const std::size_t size = a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT ? 4
                                 : a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? 2
                                 : a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ? 1 : 0;
        if (size == 0) return false;
        // This sum could wrap for huge offsets; the comparison with v.byteOffset two lines below
        // catches that case.
        const std::size_t start = v.byteOffset + a.byteOffset;
        const std::size_t stride = v.byteStride ? v.byteStride : size;
        // A coarse limit that turns away absurd counts before one is multiplied by the stride in
        // the next test. With 30 bytes left and 2-byte indices it lets through at most 16; the
        // next line is the exact test.
        if (start < v.byteOffset || start > data.size() || a.count > (data.size() - start) / size + 1) return false;
        if (a.count > 0 && (start > data.size() || (a.count - 1) * stride + size > data.size() - start)) return false;
        list.resize(a.count);
        for (std::size_t i = 0; i < a.count; ++i) {
            const unsigned char* p = data.data() + start + i * stride;
            std::uint32_t value = 0;
            // glTF stores the low byte first, so the bytes 0x34 0x12 give 0x1234. Building the
            // value by shifts works whatever the machine's byte order and needs no alignment.
            for (std::size_t b = 0; b < size; ++b) value |= std::uint32_t{p[b]} << (8 * b);
            // One index beyond the vertices makes the whole primitive unreadable. In return, the
            // caller can use every corner to fetch a position without another check.
            if (value >= vertices) return false;
            list[i] = value;
        }
    }
    out.clear();
    // Triangles with a repeated corner (the joins of strips) cover nothing.
    auto add = [&out](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        if (a != b && b != c && a != c) out.insert(out.end(), {a, b, c});
    };
    if (prim.mode == TINYGLTF_MODE_TRIANGLES) {
        // One or two corners left over at the end do not make a triangle and are dropped.
        for (std::size_t i = 0; i + 2 < list.size(); i += 3) add(list[i], list[i + 1], list[i + 2]);
    } else if (prim.mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
        // Every second triangle of a strip runs the other way round, so its first two corners are
        // swapped to keep one winding. The list 0, 1, 2, 3 gives (0, 1, 2) and then (2, 1, 3).
        for (std::size_t i = 0; i + 2 < list.size(); ++i) {
            if (i % 2 == 0) add(list[i], list[i + 1], list[i + 2]);
            else add(list[i + 1], list[i], list[i + 2]);
        }
    } else {
        // Triangles lets only lists, strips and fans through, so what remains here is a fan round
        // its first corner: 0, 1, 2, 3, 4 gives (0, 1, 2), (0, 2, 3) and (0, 3, 4).
        for (std::size_t i = 1; i + 1 < list.size(); ++i) add(list[0], list[i], list[i + 1]);
    }
    return true;
}

// The mean colour of a material's base colour texture, in linear values,
// when the image could be read.
bool TextureMean(const tinygltf::Model& model, const tinygltf::Material& m, double mean[3]) {
    // The material names a texture and the texture names an image. A missing or out-of-range link
    // at either step returns false with mean untouched, and the base colour factor is then used
    // alone.
    const int t = m.pbrMetallicRoughness.baseColorTexture.index;
    if (t < 0 || static_cast<std::size_t>(t) >= model.textures.size()) return false;
    const int s = model.textures[static_cast<std::size_t>(t)].source;
    if (s < 0 || static_cast<std::size_t>(s) >= model.images.size()) return false;
    return ImageMean(model.images[static_cast<std::size_t>(s)], mean);
}

// A node's placement as translation, rotation and scale (a matrix is split
// into them).
struct Placement {
    std::array<double, 3> t{0, 0, 0};
    // Indexed by row, then column. The defaults of the three members describe a node that is not
    // moved, turned or scaled.
    Matrix3 r{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    std::array<double, 3> s{1, 1, 1};
};

// A matrix of 16 values takes the place of the separate fields. Without one, each field that is
// absent or of the wrong length keeps its default.
Placement NodePlacement(const tinygltf::Node& node) {
    Placement p;
    if (node.matrix.size() == 16) {
        const auto& m = node.matrix;  // column-major
        p.t = {m[12], m[13], m[14]};
        for (int c = 0; c < 3; ++c) {
            const std::size_t k = static_cast<std::size_t>(c) * 4;
            // The length of a column is the scale along that axis, and the column divided by it is
            // the turned axis. A column (0, 2, 0) gives a scale of 2 and the axis (0, 1, 0).
            double len = std::sqrt(m[k] * m[k] + m[k + 1] * m[k + 1] + m[k + 2] * m[k + 2]);
            p.s[static_cast<std::size_t>(c)] = len;
            // A column of zeros keeps the scale 0 stored above but is divided by 1 instead of 0.
            // Written as a negation, the test also catches a length that is not a number.
            if (!(len > 0)) len = 1;
            for (int rr = 0; rr < 3; ++rr) p.r[static_cast<std::size_t>(rr)][static_cast<std::size_t>(c)] = m[k + static_cast<std::size_t>(rr)] / len;
        }
        // A mirroring matrix: the mirror goes into the scale, so that what
        // is left is a rotation.
        const Matrix3& r = p.r;
        const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                           r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                           r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
        // A negative determinant means the axes are mirrored. Flipping the sign of both the first
        // scale and the first column leaves their product, and so the placement, as it was.
        if (det < 0) {
            p.s[0] = -p.s[0];
            for (auto& row : p.r) row[0] = -row[0];
        }
        return p;
    }
    if (node.translation.size() == 3) p.t = {node.translation[0], node.translation[1], node.translation[2]};
    // glTF stores a rotation as a quaternion in the order x, y, z, w.
    if (node.rotation.size() == 4)
        p.r = RotationFromQuaternion({node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]});
    if (node.scale.size() == 3) p.s = {node.scale[0], node.scale[1], node.scale[2]};
    return p;
}

// Values beyond what a float holds become the largest one of their sign
// (an infinity would not read back from the scene text); `clamped` counts
// them.
float Held(double v, std::size_t& clamped) {
    constexpr double kMost = std::numeric_limits<float>::max();
    // A value that is not a number would compare false in the range test below and slip through,
    // so it is turned into 0 here and counted.
    if (std::isnan(v)) {
        ++clamped;
        return 0.0f;
    }
    // The test is made on the double, before the conversion. A coordinate of 1e38 metres becomes
    // 1e40 centimetres, which a float cannot hold, and is set to about 3.4e38.
    if (v > kMost || v < -kMost) {
        ++clamped;
        return static_cast<float>(v > 0 ? kMost : -kMost);
    }
    return static_cast<float>(v);
}

// Converts a glTF point to scene space: every axis is multiplied by k and z changes sign, because
// the two spaces have opposite handedness. With k = 100, (1, 2, 3) becomes (100, 200, -300). Each
// axis is clamped and counted separately, so one point can add up to three to `clamped`.
Float3 WorldPoint(const std::array<double, 3>& p, double k, std::size_t& clamped) {
    // + 0.0 keeps a mirrored zero from becoming -0, which prints with a sign.
    return {Held(p[0] * k + 0.0, clamped), Held(p[1] * k + 0.0, clamped), Held(-p[2] * k + 0.0, clamped)};
}


// The list owns the new element through a unique_ptr. The returned pointer therefore stays good
// when the list grows, and the importer relies on that for all its links between scene items.
template <typename T>
T* Add(scene::List<T>& list) {
    list.push_back(std::make_unique<T>());
    return list.back().get();
}

// Builds one scene from one model; Run moves scene_ out at the end, so it is to be called once.
// Records name other items by index, so the steps go from what is referred to towards what refers
// to it: materials, tables and shapes, objects, then lights, cameras and sounds. For a file
// without records, the materials and one shared table come first, and the walk over the nodes then
// makes objects and, on first use of a mesh, its shapes.
class Importer {
public:
    // The model and the file name are kept by reference and must outlive the importer, as must
    // whatever the diagnostics and palette pointers refer to.
    Importer(const tinygltf::Model& model, const std::string& file, common::Diagnostics* d,
             const colour::Palette256* palette)
        : model_(model), file_(file), diagnostics_(d), palette_(palette) {}

    std::unique_ptr<scene::SceneData> Run(std::string& source);

private:
    // Files written here.
    void RecordScene(const Value& records);
    void RecordMaterials();
    void RecordShape(scene::Shape& s, const Value& record, std::size_t at);
    void FillPositions(scene::Shape& s, int mesh);
    bool ShapeWords(const Value& record, std::vector<std::uint8_t>& bytes) const;
    void PlainShapeFromMesh(scene::Shape& s, int mesh);
    std::vector<std::unique_ptr<scene::Shape>> Triangles(int mesh, const std::function<scene::i16(int)>& material);
    void RecordNodes(const std::vector<int>& top);
    void RecordLightsAndCameras();
    scene::Facet* FacetNamed(scene::u32 identifier);
    // Both ways through Run end with this call, so that a file gets one message with the total
    // instead of one for each coordinate.
    void NoteClamped() const {
        if (clamped_ > 0)
            Note(diagnostics_, file_, "out-of-range",
                 std::to_string(clamped_) + " coordinate(s) beyond a scene's range (or not a number) set to the nearest held value");
    }

    // Any other file.
    void PlainMaterials();
    void PlainNodes(const std::vector<int>& top);
    const std::vector<scene::Shape*>& PlainMesh(int mesh);
    void Attachments(const tinygltf::Node& node, scene::SceneObject* object);

    // Turns an index stored under `key` into a pointer from `list`. A missing, negative or too
    // large index gives null, as does an empty slot, so a broken link in a record becomes no link.
    template <typename T>
    T* At(const std::vector<T*>& list, const Value& o, const char* key) {
        long i = -1;
        if (!GetInt(o, key, i) || i < 0 || static_cast<std::size_t>(i) >= list.size()) return nullptr;
        return list[static_cast<std::size_t>(i)];
    }
    // Null for an index outside the model's nodes. Callers skip such entries, so a child number
    // that leads nowhere is dropped.
    const tinygltf::Node* NodeAt(int i) const {
        return i >= 0 && static_cast<std::size_t>(i) < model_.nodes.size() ? &model_.nodes[static_cast<std::size_t>(i)] : nullptr;
    }

    const tinygltf::Model& model_;
    const std::string& file_;
    common::Diagnostics* diagnostics_;
    const colour::Palette256* palette_;
    std::unique_ptr<scene::SceneData> scene_ = std::make_unique<scene::SceneData>();
    // Factor from glTF coordinates to scene units: 100 for a file in metres, 1 below the root node
    // that already scales centimetres down.
    double k_ = kUnitsPerMetre;

    // These lists own nothing; the scene does. They are indexed by the numbers that records use,
    // and shapes_ and objects_ can hold null where no record claims a number.
    std::vector<scene::Material*> materials_;
    std::vector<scene::MaterialTable*> tables_;
    std::vector<scene::Shape*> shapes_;
    std::vector<scene::SceneObject*> objects_;
    // The pointers lead into the model's extras. After Run sorts this list, it runs in step with
    // the scene's objects.
    std::vector<std::pair<const Value*, int>> object_records_;  // record, node
    // The shapes already made for each glTF mesh, so that nodes sharing a mesh share its shapes.
    std::map<int, std::vector<scene::Shape*>> plain_meshes_;
    // Leads from an identifier to a facet inside a shape's own facet list, so that list must not
    // be reallocated or destroyed while links to its facets are still being made.
    std::unordered_map<scene::u32, scene::Facet*> facets_by_id_;
    // One table serves every shape of a file without records, which lets a facet use the glTF
    // material number as its material index.
    scene::MaterialTable* plain_table_ = nullptr;
    // Null until a primitive without a usable material is met.
    scene::Material* plain_default_ = nullptr;
    // Numbers materials, the table, shapes and objects alike in a file without records, so no two
    // of them share an identifier. It starts at 1.
    scene::u32 next_id_ = 1;
    // For each shape, its facets paired with the identifier of their base facet. They wait here
    // until the facets of all shapes have been read, because the base may belong to a later shape.
    std::vector<std::vector<std::pair<scene::Facet*, scene::u32>>> pending_base_;
    // Set by RecordScene and used by RecordLightsAndCameras, since sounds refer to objects that do
    // not exist yet when the scene's record is read.
    const Value* sounds_ = nullptr;
    std::set<const scene::Shape*> damaged_;
    std::map<const scene::Shape*, std::set<std::size_t>> kept_;  // vertices whose record holds the position
    // One flag for each node. It keeps a node that is listed twice, or that lies in a cycle, from
    // being taken more than once.
    std::vector<bool> visited_;
    std::size_t clamped_ = 0;  // coordinates beyond a float's range
};

// A material's shown colour from glTF: the base colour factor, times the mean
// colour of its texture when there is one, as display values.
Float3 GltfColour(const tinygltf::Model& model, const tinygltf::Material& m) {
    // The factor and the texture's mean are both linear, so they are multiplied first and
    // converted last: a factor of 0.5 over a mean of 0.5 gives 0.25 linear, and that is turned
    // into a display value. A fourth value, the alpha, is not used.
    const auto& f = m.pbrMetallicRoughness.baseColorFactor;
    double c[3] = {1, 1, 1};
    if (f.size() >= 3) c[0] = f[0], c[1] = f[1], c[2] = f[2];
    double mean[3];
    if (TextureMean(model, m, mean))
        for (int i = 0; i < 3; ++i) c[i] *= mean[i];
    return {static_cast<float>(LinearToDisplay(c[0])), static_cast<float>(LinearToDisplay(c[1])),
            static_cast<float>(LinearToDisplay(c[2]))};
}

// `source` comes in holding the file's path and is replaced only when the scene's record names
// another source. Whether that record has a "version" decides between rebuilding from records and
// reading plain glTF.
std::unique_ptr<scene::SceneData> Importer::Run(std::string& source) {
    visited_.assign(model_.nodes.size(), false);
    // tinygltf leaves defaultScene at -1 when the file names none; scene 0 is then taken.
    const int scene_index = model_.defaultScene >= 0 ? model_.defaultScene : 0;
    std::vector<int> roots;
    const Value* records = nullptr;
    if (static_cast<std::size_t>(scene_index) < model_.scenes.size()) {
        roots = model_.scenes[static_cast<std::size_t>(scene_index)].nodes;
        records = Entry(model_.scenes[static_cast<std::size_t>(scene_index)].extras);
    } else {
        // No scene: every node that is no other node's child is a root.
        std::vector<bool> child(model_.nodes.size(), false);
        // Each child is tested with NodeAt before it is used as an index, since the file may name
        // nodes that do not exist.
        for (const auto& n : model_.nodes)
            for (int c : n.children)
                if (NodeAt(c)) child[static_cast<std::size_t>(c)] = true;
        for (std::size_t i = 0; i < child.size(); ++i)
            if (!child[i]) roots.push_back(static_cast<int>(i));
    }
    // Our root node holds everything in centimetres.
    std::vector<int> top;
    for (int r : roots) {
        const tinygltf::Node* n = NodeAt(r);
        if (!n) continue;
        const Value* e = Entry(n->extras);
        // Our root, also when another tool dropped its extras.
        const bool unit_root = (e && Find(*e, "unit")) ||
                               (n->name == "scnworld" && n->scale == std::vector<double>{0.01, 0.01, 0.01} &&
                                n->mesh < 0 && n->translation.empty() && n->rotation.empty());
        // The root is a unit conversion, not an object, so its children take its place at the top.
        // Its scale of 0.01 turned their centimetres into metres; with k_ at 1, a child placed at
        // 150 stays at 150. Marking the root as visited keeps it from turning up again as some
        // node's child.
        if (unit_root) {
            k_ = 1;
            visited_[static_cast<std::size_t>(r)] = true;
            top.insert(top.end(), n->children.begin(), n->children.end());
        } else {
            top.push_back(r);
        }
    }
    if (records && Find(*records, "version")) {
        scene::Text origin;
        if (GetText(*records, "source", origin)) source = *origin;
        // The order of these three calls matters: tables look up entries in materials_, and the
        // objects made afterwards look up shapes_ and tables_.
        RecordMaterials();
        RecordScene(*records);
        RecordNodes(top);
        // Objects in their original order.
        std::stable_sort(object_records_.begin(), object_records_.end(), [](const auto& a, const auto& b) {
            // A record without an index compares as 0. The sort is stable, so records that compare
            // equal keep the order in which the nodes were walked.
            double x = 0, y = 0;
            GetNumber(*a.first, "index", x);
            GetNumber(*b.first, "index", y);
            return x < y;
        });
        // The lookup list is sized by the highest index and not by the number of records: indices
        // 0, 1 and 4 need five slots, of which 2 and 3 stay null.
        long most = -1;
        for (const auto& [r, n] : object_records_) {
            long i = -1;
            GetInt(*r, "index", i);
            most = std::max(most, i);
        }
        objects_.assign(static_cast<std::size_t>(std::max(most + 1, 0L)), nullptr);
        // All objects are created before any is filled in, because attachedTo and containedWithin
        // may name an object that comes later.
        for (const auto& [r, n] : object_records_) {
            long i = -1;
            GetInt(*r, "index", i);
            scene::SceneObject* o = Add(scene_->objects);
            // When two records claim one index, the first keeps the slot. The second still becomes
            // an object, but links by that index do not reach it.
            if (i >= 0 && !objects_[static_cast<std::size_t>(i)]) objects_[static_cast<std::size_t>(i)] = o;
        }
        std::size_t at = 0;
        for (const auto& [r, node] : object_records_) {
            // The objects were added in the order of object_records_, so counting along gives the
            // object that belongs to each record.
            scene::SceneObject& o = *scene_->objects[at++];
            GetText(*r, "name", o.name);
            o.shape = At(shapes_, *r, "shape");
            GetTriple(*r, "scale", o.scale);
            o.material_table = At(tables_, *r, "table");
            GetTriple(*r, "location", o.location);
            GetTriple(*r, "rotation", o.rotation);
            o.attached_to = At(objects_, *r, "attachedTo");
            o.contained_within = At(objects_, *r, "containedWithin");
            GetInt(*r, "invisible", o.is_invisible);
            GetInt(*r, "layer", o.layer);
            GetText(*r, "text", o.text);
            double behind;
            // A facet is named by its identifier, not by an index. FacetNamed always returns one,
            // making a separate facet when no shape holds that identifier.
            if (GetNumber(*r, "facetBehind", behind)) o.facet_behind = FacetNamed(static_cast<scene::u32>(behind));
            GetInt(*r, "handle", o.application_handle);
            GetInt(*r, "refs", o.reference_count);
            GetInt(*r, "id", o.identifier);
            // A placement changed in another tool wins over the record.
            const tinygltf::Node& gn = model_.nodes[static_cast<std::size_t>(node)];
            tinygltf::Node expect;
            // Builds the placement that the record alone would give and compares it with the node.
            // When the two are equal, the recorded numbers stay as they are, without the small
            // changes that converting back from glTF values could bring.
            SetNodePlacement(expect, o.location, o.rotation);
            if (expect.translation != gn.translation && gn.matrix.empty()) {
                const Placement p = NodePlacement(gn);
                o.location = WorldPoint(p.t, k_, clamped_);
            }
            // The node's rotation is mirrored to match the flipped z axis before it is turned into
            // angles, as it is for files without records.
            if (expect.rotation != gn.rotation && gn.matrix.empty()) {
                o.rotation = AnglesFromRotation(Mirrored(NodePlacement(gn).r));
            }
            // glTF passes a node's scale on to its children, while an object's scale is its own,
            // so the scale may sit on a child marked "part" instead. If several children are
            // marked, the last one is used.
            const tinygltf::Node* scaled = &gn;
            for (int c : gn.children) {
                const tinygltf::Node* part = NodeAt(c);
                const Value* e = part ? Entry(part->extras) : nullptr;
                if (e && Find(*e, "part")) scaled = part;
            }
            // Widening a float to a double is exact, so the comparison below can ask for equality.
            // A node without a scale leaves the recorded one in place.
            const std::vector<double> scale{o.scale.x, o.scale.y, o.scale.z};
            if (scaled->scale.size() == 3 && scaled->scale != scale && !(o.scale == Float3{1, 1, 1} && scaled->scale == std::vector<double>{1, 1, 1}))
                o.scale = {static_cast<float>(scaled->scale[0]), static_cast<float>(scaled->scale[1]),
                           static_cast<float>(scaled->scale[2])};
        }
        // Needs objects_ complete, since each of these items may be associated with an object.
        RecordLightsAndCameras();
        NoteClamped();
        return std::move(scene_);
    }

    // PlainMesh looks materials up in plain_table_, so this has to run before the nodes are
    // walked.
    PlainMaterials();
    PlainNodes(top);
    // There are no recorded reference counts in this case, so they are worked out here, once every
    // link in the scene has been made.
    RecountReferences(*scene_);
    NoteClamped();
    return std::move(scene_);
}

// Materials without a record get no entry in materials_. PlainShapeFromMesh uses a glTF material's
// number directly as an index into that list, which holds as long as the materials with records
// come before the others.
void Importer::RecordMaterials() {
    for (const auto& g : model_.materials) {
        const Value* e = Entry(g.extras);
        const Value* r = e ? Find(*e, "material") : nullptr;
        if (!r) continue;
        scene::Material& m = *Add(scene_->materials);
        GetText(*r, "name", m.name);
        GetInt(*r, "renderingMode", m.rendering_mode);
        GetInt(*r, "hue", m.hue);
        GetFloat(*r, "albedo", m.albedo);
        GetTriple(*r, "diffuse", m.diffuse_color);
        GetTriple(*r, "ambient", m.ambient_color);
        GetTriple(*r, "transparency", m.transparency_color);
        GetTriple(*r, "specular", m.specular_color);
        GetFloat(*r, "specularExponent", m.specular_exponent);
        GetFloat(*r, "refractiveIndex", m.refractive_index);
        GetText(*r, "textureMap", m.texture_map);
        GetText(*r, "bumpMap", m.bump_map);
        GetText(*r, "opacityMap", m.opacity_map);
        GetText(*r, "reflectionMap", m.reflection_map);
        GetFloat(*r, "reflectionBlur", m.reflection_blur);
        GetFloat(*r, "transparencyFalloff", m.transparency_falloff);
        GetInt(*r, "id", m.identifier);
        // A base colour changed in another tool wins over the record.
        const Float3 shown = ShownColour(m);
        const auto& f = g.pbrMetallicRoughness.baseColorFactor;
        // The factor is compared with the one that follows from the recorded colours. The
        // tolerance absorbs rounding: a difference of 0.0000001 keeps the record, while one of
        // 0.01 counts as an edit.
        if (f.size() >= 3 && (std::fabs(f[0] - DisplayToLinear(shown.x)) > 1e-6 ||
                              std::fabs(f[1] - DisplayToLinear(shown.y)) > 1e-6 ||
                              std::fabs(f[2] - DisplayToLinear(shown.z)) > 1e-6)) {
            const Float3 now = GltfColour(model_, g);
            // Only one field takes the new colour. An unlit material takes it as ambient; a metal
            // or glass whose diffuse colour is black takes it as specular; every other material
            // takes it as diffuse.
            if (m.rendering_mode == scene::kUnlit) m.ambient_color = now;
            else if ((IsMetal(m) || IsGlass(m)) && m.diffuse_color == Float3{}) m.specular_color = now;
            else m.diffuse_color = now;
        }
        materials_.push_back(&m);
    }
}

// Gives back the first facet read with this identifier. If there is none, a facet is made, kept
// alive by the scene and registered, so that later references to the same identifier share it.
scene::Facet* Importer::FacetNamed(scene::u32 identifier) {
    auto it = facets_by_id_.find(identifier);
    if (it != facets_by_id_.end()) return it->second;
    // A reference to a facet the scene no longer holds in a shape.
    scene::Facet* f = &scene_->KeepFacets(std::vector<scene::Facet>(1))[0];
    f->identifier = identifier;
    f->front_material = f->back_material = 0;
    facets_by_id_[identifier] = f;
    return f;
}

// Needs materials_ to be filled. Shapes are handled in passes: create them all, read their facets,
// link them to each other and to tables, then resolve base facets and take positions from the
// meshes.
void Importer::RecordScene(const Value& o) {
    if (const Value* p = Find(o, "palette")) {
        scene_->palette = std::make_unique<scene::Palette>();
        scene::Palette& pal = *scene_->palette;
        GetInt(*p, "colorCount", pal.color_count);
        GetInt(*p, "hueCount", pal.hue_count);
        if (const Value* c = Find(*p, "colors"); c && c->IsArray()) {
            // An empty list that is present is kept distinct from a missing one, so the list is
            // created even when the record's array has no entries.
            pal.colors.emplace();
            for (int i = 0; i < static_cast<int>(c->ArrayLen()); ++i) {
                Float3 v;
                // GetTriple reads a named member of an object, so the bare array entry is wrapped
                // in one under the key "v".
                Value holder(Object{{"v", c->Get(i)}});
                GetTriple(holder, "v", v);
                pal.colors->push_back(v);
            }
        }
        if (const Value* h = Find(*p, "hues"); h && h->IsArray()) {
            pal.hues.emplace();
            for (int i = 0; i < static_cast<int>(h->ArrayLen()); ++i) {
                scene::HueEntry e;
                const Value& pair = h->Get(i);
                // An entry that is not a pair keeps its default values but is still added, so that
                // the hues after it keep their numbers.
                if (pair.IsArray() && pair.ArrayLen() == 2) {
                    e.first_index = static_cast<scene::i16>(pair.Get(0).GetNumberAsInt());
                    e.last_index = static_cast<scene::i16>(pair.Get(1).GetNumberAsInt());
                }
                pal.hues->push_back(e);
            }
        }
    }
    if (const Value* maps = Find(o, "maps"); maps && maps->IsArray())
        for (int i = 0; i < static_cast<int>(maps->ArrayLen()); ++i) {
            scene::MapEntry& m = *Add(scene_->maps);
            GetText(maps->Get(i), "name", m.name);
            GetText(maps->Get(i), "filename", m.filename);
        }
    if (const Value* tables = Find(o, "materialTables"); tables && tables->IsArray())
        for (int i = 0; i < static_cast<int>(tables->ArrayLen()); ++i) {
            const Value& r = tables->Get(i);
            scene::MaterialTable& t = *Add(scene_->material_tables);
            GetText(r, "name", t.name);
            GetInt(r, "handle", t.application_handle);
            GetInt(r, "count", t.count);
            if (const Value* which = Find(r, "materialIndex"); which && which->IsArray()) {
                t.materials.emplace();
                for (int k = 0; k < static_cast<int>(which->ArrayLen()); ++k) {
                    // Facets refer to materials by position in this list. An entry that is no
                    // number or is out of range therefore becomes a null slot instead of being
                    // left out, which would shift the ones after it.
                    const int m = which->Get(k).IsNumber() ? static_cast<int>(which->Get(k).GetNumberAsDouble()) : -1;
                    t.materials->push_back(m >= 0 && static_cast<std::size_t>(m) < materials_.size() ? materials_[static_cast<std::size_t>(m)] : nullptr);
                }
            }
            GetInt(r, "refs", t.reference_count);
            GetInt(r, "id", t.identifier);
            tables_.push_back(&t);
        }
    // Shapes: the records ride on meshes, or with the scene when nothing is drawn.
    std::vector<std::pair<const Value*, int>> shapes;
    // The second half of each pair is the mesh to take positions from. Shapes recorded with the
    // scene get -1, as they have no mesh.
    for (std::size_t m = 0; m < model_.meshes.size(); ++m) {
        const Value* e = Entry(model_.meshes[m].extras);
        if (const Value* r = e ? Find(*e, "record") : nullptr) shapes.emplace_back(r, static_cast<int>(m));
    }
    if (const Value* loose = Find(o, "shapes"); loose && loose->IsArray())
        for (int i = 0; i < static_cast<int>(loose->ArrayLen()); ++i) shapes.emplace_back(&loose->Get(i), -1);
    std::stable_sort(shapes.begin(), shapes.end(), [](const auto& a, const auto& b) {
        double x = 0, y = 0;
        // Sorting brings the shapes found on meshes and those stored with the scene back into one
        // sequence. A missing index compares as 0, and ties keep their order.
        GetNumber(*a.first, "index", x);
        GetNumber(*b.first, "index", y);
        return x < y;
    });
    long most = -1;
    for (const auto& [r, m] : shapes) {
        long i = -1;
        GetInt(*r, "index", i);
        most = std::max(most, i);
    }
    // Indices that no record claims stay null; if no record has an index, the list is empty.
    shapes_.assign(static_cast<std::size_t>(std::max(most + 1, 0L)), nullptr);
    for (const auto& [r, m] : shapes) {
        long i = -1;
        GetInt(*r, "index", i);
        scene::Shape* s = Add(scene_->shapes);
        // The first shape to claim an index keeps it; a later one is still created but cannot be
        // reached by that index.
        if (i >= 0 && !shapes_[static_cast<std::size_t>(i)]) shapes_[static_cast<std::size_t>(i)] = s;
    }
    // Facets first, so references by identifier find them.
    pending_base_.resize(shapes.size());
    for (std::size_t at = 0; at < shapes.size(); ++at) RecordShape(*scene_->shapes[at], *shapes[at].first, at);
    // A separate pass, because lodReplaces may name a shape that comes later in the list.
    for (std::size_t at = 0; at < shapes.size(); ++at) {
        scene::Shape& s = *scene_->shapes[at];
        s.lod_replaces = At(shapes_, *shapes[at].first, "lodReplaces");
        s.material_table = At(tables_, *shapes[at].first, "table");
    }
    for (std::size_t at = 0; at < shapes.size(); ++at) {
        scene::Shape& s = *scene_->shapes[at];
        if (!s.facets) continue;
        for (auto& [f, id] : pending_base_[at]) f->base_facet = FacetNamed(id);
        // Grouping needs the table, known only now.
        if (shapes[at].second >= 0) FillPositions(s, shapes[at].second);
    }

    auto people = [&](const char* key, scene::List<scene::PersonDate>& list) {
        const Value* a = Find(o, key);
        if (!a || !a->IsArray()) return;
        for (int i = 0; i < static_cast<int>(a->ArrayLen()); ++i) {
            scene::PersonDate& p = *Add(list);
            GetText(a->Get(i), "person", p.person);
            GetText(a->Get(i), "date", p.date);
            GetText(a->Get(i), "time", p.time);
            GetText(a->Get(i), "comment", p.comment);
        }
    };
    people("createdBy", scene_->created_by);
    people("modifiedBy", scene_->modified_by);
    GetText(o, "title", scene_->title);
    GetText(o, "copyright", scene_->copyright_message);
    GetText(o, "usage", scene_->usage_restrictions);
    // The attributes object is created only when the record has one, so a scene without world
    // attributes stays without.
    if (const Value* w = Find(o, "worldAttributes")) {
        scene_->world_attributes = std::make_unique<scene::WorldAttributes>();
        scene::WorldAttributes& a = *scene_->world_attributes;
        GetTriple(*w, "gravity", a.gravity_vector);
        GetTriple(*w, "ambient", a.ambient_light);
        GetInt(*w, "horizon", a.has_horizon);
        GetTriple(*w, "sky", a.sky_color);
        GetTriple(*w, "ground", a.ground_color);
        GetTriple(*w, "fog", a.fog_color);
        GetFloat(*w, "scale", a.scale);
    }
    sounds_ = Find(o, "sounds");
}

// Reads the named fields first and then the packed words. The words have no names or markers of
// their own, so the reads below must keep exactly this order, and a value that is optional is read
// only when its flag says it is there.
void Importer::RecordShape(scene::Shape& s, const Value& r, std::size_t at) {
    GetText(r, "name", s.name);
    GetFloat(r, "lodSize", s.lod_size);
    GetInt(r, "convex", s.is_convex);
    GetInt(r, "handle", s.application_handle);
    // The box is taken only when all six numbers are present.
    if (const Value* b = Find(r, "boundingBox"); b && b->IsArray() && b->ArrayLen() == 6)
        for (int i = 0; i < 6; ++i) s.bounding_box[i] = static_cast<float>(b->Get(i).GetNumberAsDouble());
    GetInt(r, "refs", s.reference_count);
    GetInt(r, "id", s.identifier);
    std::vector<std::uint8_t> bytes;
    if (!ShapeWords(r, bytes)) {
        Note(diagnostics_, file_, "bad-record",
             "the facet data of shape " + std::to_string(at) + " is missing or changed; shape read from its triangles");
        damaged_.insert(&s);
        return;
    }
    WordReader in(bytes);
    // `count` is the number the shape states and `held` the number of entries stored; they are
    // kept apart because they may differ. A negative `held` leaves the list absent, while 0 makes
    // it present and empty. The upper limit of 32767 keeps a bad word from causing a huge
    // allocation.
    long count = 0, held = 0;
    bool ok = in.GetInt(count) && in.GetInt(held) && held <= 32767;
    if (ok) {
        s.vertex_count = static_cast<scene::i16>(count);
        if (held >= 0) s.vertices.emplace(static_cast<std::size_t>(held));
        for (long i = 0; ok && i < held; ++i) {
            scene::Vertex& v = (*s.vertices)[static_cast<std::size_t>(i)];
            std::uint32_t flags = 0;
            // The flag bits say which values follow, in this order: 1 normal, 2 colour, 4 handle,
            // 8 position. Flags of 5 mean a normal and then a handle.
            ok = in.Get(flags);
            if (ok && (flags & 1)) ok = in.GetTriple(v.normal);
            if (ok && (flags & 2)) ok = in.GetTriple(v.color);
            if (ok && (flags & 4)) ok = in.Get(v.application_handle);
            if (ok && (flags & 8)) {
                ok = in.GetTriple(v.point);
                // A vertex whose position is in the record is listed in kept_, so that
                // FillPositions does not overwrite it.
                kept_[&s].insert(static_cast<std::size_t>(i));
            }
        }
    }
    ok = ok && in.GetInt(count) && in.GetInt(held) && held <= 32767;
    if (ok) {
        s.facet_count = static_cast<scene::i16>(count);
        if (held >= 0) s.facets.emplace(static_cast<std::size_t>(held));
        for (long i = 0; ok && i < held; ++i) {
            scene::Facet& f = (*s.facets)[static_cast<std::size_t>(i)];
            std::uint32_t flags = 0, word = 0;
            long front = 0, back = 0, number = 0;
            // Each facet starts with its flags and two materials. Bits 1 and 2 are answers in
            // themselves; the others announce words that follow. Flags of 13 (1 + 4 + 8) mean a
            // double-sided facet followed by its base facet's identifier and its normal.
            ok = in.Get(flags) && in.GetInt(front) && in.GetInt(back);
            f.is_doublesided = (flags & 1) ? 1 : 0;
            f.is_interior = (flags & 2) ? 1 : 0;
            f.front_material = static_cast<scene::i16>(front);
            f.back_material = static_cast<scene::i16>(back);
            if (ok && (flags & 4)) {
                ok = in.Get(word);
                // Only the identifier can be stored for now, as the base facet may belong to a
                // shape not read yet. The pointer to f stays good because the facet list has its
                // full size already.
                pending_base_[at].emplace_back(&f, word);
            }
            if (ok && (flags & 8)) ok = in.GetTriple(f.normal);
            if (ok && (flags & 16)) ok = in.Get(f.application_handle);
            if (ok && (flags & 64)) {
                ok = in.GetInt(number);
                f.reference_count = static_cast<scene::i16>(number);
            }
            if (ok && (flags & 128)) ok = in.Get(f.identifier);
            if (ok) ok = in.GetInt(number);
            // The stated number of indices is always present. The index list itself, announced by
            // bit 32, has its own length, read below, so the two can differ.
            f.vertex_index_count = static_cast<scene::i16>(number);
            if (ok && (flags & 32)) {
                long n = 0;
                ok = in.GetInt(n) && n >= 0 && n <= 32767;
                if (ok) f.vertex_indices.emplace(static_cast<std::size_t>(n));
                for (long k = 0; ok && k < n; ++k) {
                    ok = in.GetInt(number);
                    (*f.vertex_indices)[static_cast<std::size_t>(k)] = static_cast<scene::i16>(number);
                }
            }
            // The first facet of an identifier is the one references find.
            if (ok && f.identifier) facets_by_id_.try_emplace(f.identifier, &f);
        }
    }
    if (!ok) {
        Note(diagnostics_, file_, "bad-record", "the facet data of shape " + std::to_string(at) + " is damaged; shape read from its triangles");
        s.vertices.reset();
        s.facets.reset();
        s.vertex_count = s.facet_count = 0;
        damaged_.insert(&s);
    }
}

// The per-vertex and per-facet words of a shape record: a buffer view of
// the length and hash the record gives.
bool Importer::ShapeWords(const Value& r, std::vector<std::uint8_t>& bytes) const {
    long view = -1, length = -1;
    scene::Text hash;
    // All three entries must be present; a record without them gives no words.
    if (!GetInt(r, "dataView", view) || !GetInt(r, "dataLength", length) || !GetText(r, "dataHash", hash)) return false;
    if (view < 0 || static_cast<std::size_t>(view) >= model_.bufferViews.size() || length < 0) return false;
    const tinygltf::BufferView& v = model_.bufferViews[static_cast<std::size_t>(view)];
    // Another tool may have renumbered or repacked the buffer views, so a view of a different
    // length is not the one the record means.
    if (v.byteLength != static_cast<std::size_t>(length) || v.buffer < 0 ||
        static_cast<std::size_t>(v.buffer) >= model_.buffers.size())
        return false;
    const auto& data = model_.buffers[static_cast<std::size_t>(v.buffer)].data;
    if (v.byteOffset > data.size() || data.size() - v.byteOffset < v.byteLength) return false;
    // The length alone does not show that the bytes are the same ones. A different hash means
    // changed or different data, which must not be decoded as shape words.
    if (HashText(data.data() + v.byteOffset, v.byteLength) != *hash) return false;
    bytes.assign(data.begin() + static_cast<std::ptrdiff_t>(v.byteOffset),
                 data.begin() + static_cast<std::ptrdiff_t>(v.byteOffset + v.byteLength));
    return true;
}

// Vertex positions come from the mesh, where another tool may have moved
// them; a mesh whose layout no longer matches the facets is read as plain
// triangles instead.
void Importer::FillPositions(scene::Shape& s, int mesh) {
    const tinygltf::Mesh& m = model_.meshes[static_cast<std::size_t>(mesh)];
    const Value* e = Entry(m.extras);
    const scene::MaterialTable* table = e ? At(tables_, *e, "table") : nullptr;
    bool ok = !damaged_.count(&s);
    if (ok) {
        // The facets are grouped by material, and group g has to correspond to primitive g. A
        // different number of primitives shows that the mesh was split, joined or otherwise
        // rebuilt.
        const FacetGroups groups = GroupFacets(s, table);
        ok = groups.material.size() == m.primitives.size() && !m.primitives.empty();
        // Every primitive shares the mesh's positions, one per facet corner,
        // group after group.
        int accessor = -1;
        for (std::size_t g = 0; ok && g < m.primitives.size(); ++g) {
            auto it = m.primitives[g].attributes.find("POSITION");
            // The first primitive sets the accessor, and each of the others has to name the same
            // one; primitives with positions of their own mean a different layout.
            ok = it != m.primitives[g].attributes.end() && (g == 0 || it->second == accessor);
            if (ok) accessor = it->second;
        }
        FloatReader positions(model_, ok ? accessor : -1, 3);
        ok = ok && positions.Valid();
        // Facets with a negative group take no part. Each of the others needs one position for
        // every corner, so a quad and a triangle together need 7. Any other number in the accessor
        // means that positions can no longer be matched to corners.
        std::size_t corners = 0;
        for (std::size_t fi = 0; ok && fi < groups.group_of_facet.size(); ++fi)
            if (groups.group_of_facet[fi] >= 0) corners += static_cast<std::size_t>((*s.facets)[fi].vertex_index_count);
        ok = ok && corners == positions.Count();
        if (ok) {
            // A vertex used by several corners is stored several times in the mesh. The first
            // corner met sets its position, and later ones are ignored.
            std::vector<bool> set(s.vertices->size(), false);
            const std::set<std::size_t>& kept = kept_[&s];
            std::size_t next = 0;
            for (std::size_t g = 0; g < groups.material.size(); ++g)
                for (std::size_t fi : groups.facets[g]) {
                    const scene::Facet& f = (*s.facets)[fi];
                    for (int k = 0; k < f.vertex_index_count; ++k) {
                        float p[3];
                        // `next` must move on at every corner, also where the position is not
                        // used, or all later corners would take the wrong positions.
                        positions.Get(next++, p);
                        const auto v = static_cast<std::size_t>((*f.vertex_indices)[static_cast<std::size_t>(k)]);
                        // The mesh of a file with records is already in centimetres, so there is
                        // no scaling here; only z changes sign.
                        if (!set[v] && !kept.count(v)) (*s.vertices)[v].point = {p[0], p[1], -p[2]};
                        set[v] = true;
                    }
                }
            return;
        }
    }
    // Positions are written only after every test has passed, so a mesh that fails one arrives
    // here with its vertices not partly overwritten.
    Note(diagnostics_, file_, "edited-mesh",
         "mesh " + std::to_string(mesh) + " no longer matches its facets; its triangles are read instead",
         common::Severity::kNote);
    PlainShapeFromMesh(s, mesh);
}

// The triangles of a mesh as facets, in shapes of at most 32767 vertices
// and facets each.  `material` gives a facet's material index for a glTF
// material (-1: none).
std::vector<std::unique_ptr<scene::Shape>> Importer::Triangles(int mesh, const std::function<scene::i16(int)>& material) {
    // The largest value of a signed 16-bit number, the type of vertex indices and of both counts.
    constexpr std::size_t kLimit = 32767;
    std::vector<std::unique_ptr<scene::Shape>> pieces;
    const tinygltf::Mesh& m = model_.meshes[static_cast<std::size_t>(mesh)];
    scene::Shape* s = nullptr;
    // The key holds the primitive in its upper 32 bits and the vertex in the lower 32, so vertex 5
    // of primitive 1 is 0x100000005. Primitives may use different accessors, so equal vertex
    // numbers in two of them need not be the same point.
    std::unordered_map<std::uint64_t, scene::i16> vertex_of;  // (primitive, vertex) in this piece
    // Begins a new piece. vertex_of is emptied because its numbers apply to one piece only; a
    // vertex needed on both sides of a cut is added again to the new piece.
    auto start = [&] {
        pieces.push_back(std::make_unique<scene::Shape>());
        s = pieces.back().get();
        if (!m.name.empty()) s->name = m.name;
        s->vertices.emplace();
        s->facets.emplace();
        vertex_of.clear();
    };
    for (std::size_t pi = 0; pi < m.primitives.size(); ++pi) {
        const tinygltf::Primitive& prim = m.primitives[pi];
        if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
            prim.mode != TINYGLTF_MODE_TRIANGLE_FAN) {
            Note(diagnostics_, file_, "not-triangles",
                 "mesh " + std::to_string(mesh) + " primitive " + std::to_string(pi) + " draws points or lines; skipped");
            continue;
        }
        // A primitive whose data a required extension holds (compressed
        // meshes) has no vertices of its own to read.
        const std::string* held_by = nullptr;
        // Only required extensions count. With an optional one, the primitive's ordinary data can
        // still be used.
        for (const auto& [name, value] : prim.extensions)
            if (std::find(model_.extensionsRequired.begin(), model_.extensionsRequired.end(), name) !=
                model_.extensionsRequired.end())
                held_by = &name;
        if (held_by) {
            Note(diagnostics_, file_, "unreadable-primitive",
                 "mesh " + std::to_string(mesh) + " primitive " + std::to_string(pi) + " is held by the extension '" +
                     *held_by + "'; skipped");
            continue;
        }
        auto pos = prim.attributes.find("POSITION");
        FloatReader positions(model_, pos == prim.attributes.end() ? -1 : pos->second, 3);
        auto nor = prim.attributes.find("NORMAL");
        FloatReader normals(model_, nor == prim.attributes.end() ? -1 : nor->second, 3);
        std::vector<std::uint32_t> corners;
        // The number of positions is the limit for the indices, so every corner that comes back
        // can be looked up.
        if (!positions.Valid() || !TriangleCorners(model_, prim, positions.Count(), corners)) {
            Note(diagnostics_, file_, "unreadable-primitive",
                 "mesh " + std::to_string(mesh) + " primitive " + std::to_string(pi) + " cannot be read; skipped");
            continue;
        }
        // Normals are used only when there is one for each position, since both are looked up by
        // the same vertex number. Otherwise the vertices keep their default normal.
        const bool with_normals = normals.Valid() && normals.Count() == positions.Count();
        // Asked once per primitive, not per facet; for a file without records this call may add
        // the default material to the scene.
        const scene::i16 front = material(prim.material);
        const bool two = prim.material >= 0 && static_cast<std::size_t>(prim.material) < model_.materials.size() &&
                         model_.materials[static_cast<std::size_t>(prim.material)].doubleSided;
        for (std::size_t t = 0; t + 2 < corners.size(); t += 3) {
            // Counts the corners not yet in this piece, so that the choice to start a new one is
            // made before anything is added. With 32766 vertices, two new ones would make 32768,
            // and the triangle goes whole into the next piece.
            int fresh = 0;
            if (s)
                for (int k = 0; k < 3; ++k) fresh += vertex_of.count((std::uint64_t{pi} << 32) | corners[t + static_cast<std::size_t>(k)]) ? 0 : 1;
            // The first piece also starts here, so a mesh without a usable triangle gives no
            // pieces at all.
            if (!s || s->vertices->size() + static_cast<std::size_t>(fresh) > kLimit || s->facets->size() + 1 > kLimit) start();
            scene::Facet f;
            f.front_material = f.back_material = front < 0 ? 0 : front;
            f.is_doublesided = two ? 1 : 0;
            f.vertex_index_count = 3;
            f.vertex_indices.emplace();
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t c = corners[t + static_cast<std::size_t>(k)];
                // The number offered is the current vertex count, which is where the new vertex
                // lands when it is pushed below. If the corner is known already, its earlier
                // number is used and nothing is added.
                auto [it, added] = vertex_of.try_emplace((std::uint64_t{pi} << 32) | c, static_cast<scene::i16>(s->vertices->size()));
                if (added) {
                    scene::Vertex v;
                    float p[3];
                    positions.Get(c, p);
                    v.point = WorldPoint({p[0], p[1], p[2]}, k_, clamped_);
                    if (with_normals) {
                        normals.Get(c, p);
                        // Normals are mirrored in z like the points but not scaled by k_. Adding 0
                        // turns a negative zero into a plain one.
                        v.normal = {p[0] + 0.0f, p[1] + 0.0f, -p[2] + 0.0f};
                    }
                    s->vertices->push_back(v);
                }
                f.vertex_indices->push_back(it->second);
            }
            s->facets->push_back(std::move(f));
        }
    }
    // No piece can pass kLimit, so both sizes fit the 16-bit counts.
    for (auto& piece : pieces) {
        piece->vertex_count = static_cast<scene::i16>(piece->vertices->size());
        piece->facet_count = static_cast<scene::i16>(piece->facets->size());
    }
    return pieces;
}

// Replaces only the vertices and facets of s; its name, identifier, table and other recorded
// fields stay. Objects and other shapes that point to s keep a valid link.
void Importer::PlainShapeFromMesh(scene::Shape& s, int mesh) {
    const Value* e = Entry(model_.meshes[static_cast<std::size_t>(mesh)].extras);
    const scene::MaterialTable* table = e ? At(tables_, *e, "table") : nullptr;
    auto material = [&](int g) -> scene::i16 {
        // Facets need some index, so 0 stands in wherever no material can be matched.
        if (g < 0 || static_cast<std::size_t>(g) >= model_.materials.size() || !table || !table->materials) return 0;
        const Value* me = Entry(model_.materials[static_cast<std::size_t>(g)].extras);
        double index = -1;
        if (me) {
            if (Find(*me, "material")) {
                index = static_cast<double>(g);  // records come first, in order
            } else {
                // A glTF material without a record of its own may name the recorded material it is
                // a variant of, and facets then use that one.
                GetNumber(*me, "variantOf", index);
            }
        }
        if (index < 0 || index >= static_cast<double>(materials_.size())) return 0;
        const scene::Material* want = materials_[static_cast<std::size_t>(index)];
        // A facet stores a position in its shape's table, not in the scene's list of materials, so
        // the material is looked for in the table and the first match is used.
        for (std::size_t i = 0; i < table->materials->size(); ++i)
            if ((*table->materials)[i] == want) return static_cast<scene::i16>(i);
        return 0;
    };
    auto pieces = Triangles(mesh, material);
    // References may point at the facets being replaced: they stay alive.
    if (s.facets) scene_->KeepFacets(std::move(*s.facets));
    // The record stands for a single shape, so only the first piece can be used.
    if (pieces.size() > 1)
        Note(diagnostics_, file_, "too-large", "mesh " + std::to_string(mesh) + " holds more than a shape can; the rest is left out");
    s.vertices.reset();
    s.facets.reset();
    s.vertex_count = s.facet_count = 0;
    // When no triangle could be read, the shape is left without lists and with both counts at 0.
    if (!pieces.empty()) {
        s.vertices = std::move(pieces[0]->vertices);
        s.facets = std::move(pieces[0]->facets);
        s.vertex_count = pieces[0]->vertex_count;
        s.facet_count = pieces[0]->facet_count;
    }
}

void Importer::RecordNodes(const std::vector<int>& top) {
    // The last entry of the stack is taken first, so the nodes go on in reverse to come off in
    // file order, each parent before its children. An explicit stack also keeps a very deep
    // hierarchy from using up the call stack.
    std::vector<int> stack(top.rbegin(), top.rend());
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const tinygltf::Node* n = NodeAt(at);
        if (!n || visited_[static_cast<std::size_t>(at)]) continue;
        visited_[static_cast<std::size_t>(at)] = true;
        const Value* e = Entry(n->extras);
        // Nodes without an object record are passed through: their children are still walked, but
        // they become no object themselves.
        if (const Value* r = e ? Find(*e, "object") : nullptr) object_records_.emplace_back(r, at);
        for (auto c = n->children.rbegin(); c != n->children.rend(); ++c) stack.push_back(*c);
    }
}

void Importer::RecordLightsAndCameras() {
    std::vector<const Value*> lights, cameras;
    // Only lights and cameras that carry a record are taken, each kind sorted by the recorded
    // index.
    for (const auto& l : model_.lights)
        if (const Value* e = Entry(l.extras); e && Find(*e, "light")) lights.push_back(Find(*e, "light"));
    for (const auto& c : model_.cameras)
        if (const Value* e = Entry(c.extras); e && Find(*e, "camera")) cameras.push_back(Find(*e, "camera"));
    auto by_index = [](const Value* a, const Value* b) {
        double x = 0, y = 0;
        GetNumber(*a, "index", x);
        GetNumber(*b, "index", y);
        return x < y;
    };
    std::stable_sort(lights.begin(), lights.end(), by_index);
    std::stable_sort(cameras.begin(), cameras.end(), by_index);
    for (const Value* r : lights) {
        scene::Light& l = *Add(scene_->lights);
        GetText(*r, "name", l.name);
        GetInt(*r, "handle", l.application_handle);
        GetInt(*r, "type", l.type);
        // Null when the record names no object or one that does not exist.
        l.associated_with = At(objects_, *r, "associatedWith");
        GetTriple(*r, "color", l.color);
        GetFloat(*r, "hotspot", l.hotspot);
        GetFloat(*r, "falloff", l.falloff);
        GetInt(*r, "on", l.is_on);
        GetInt(*r, "shadows", l.casts_shadows);
    }
    for (const Value* r : cameras) {
        scene::Camera& c = *Add(scene_->cameras);
        GetText(*r, "name", c.name);
        GetInt(*r, "handle", c.application_handle);
        GetFloat(*r, "fov", c.field_of_view);
        GetFloat(*r, "aspect", c.aspect_ratio);
        GetInt(*r, "projection", c.projection_type);
        c.associated_with = At(objects_, *r, "associatedWith");
    }
    // glTF has no sounds of its own; they come from the scene's record alone.
    if (sounds_ && sounds_->IsArray())
        for (int i = 0; i < static_cast<int>(sounds_->ArrayLen()); ++i) {
            const Value& r = sounds_->Get(i);
            scene::Sound& s = *Add(scene_->sounds);
            GetText(r, "name", s.name);
            GetInt(r, "handle", s.application_handle);
            s.associated_with = At(objects_, r, "associatedWith");
            GetInt(r, "on", s.is_on);
            GetFloat(r, "volume", s.volume);
            GetText(r, "sample", s.sample_name);
        }
}

// Every glTF material gives exactly one scene material, so positions in materials_ and in the
// shared table equal the glTF material numbers.
void Importer::PlainMaterials() {
    for (const auto& g : model_.materials) {
        scene::Material& m = *Add(scene_->materials);
        if (!g.name.empty()) m.name = g.name;
        m.identifier = next_id_++;
        const Float3 colour = GltfColour(model_, g);
        // The first matching case decides: an unlit material stays unlit even if it also blends or
        // is metallic, and a blended one is not looked at for metal.
        if (g.extensions.count("KHR_materials_unlit")) {
            m.rendering_mode = scene::kUnlit;
            m.ambient_color = colour;
        } else if (g.alphaMode == "BLEND") {
            // A blended material becomes a transparent one: the colour goes into both diffuse and
            // specular, with 1.5, the usual refractive index of ordinary glass.
            m.diffuse_color = m.specular_color = colour;
            m.refractive_index = 1.5f;
        } else if (g.pbrMetallicRoughness.metallicFactor >= 0.5) {
            // tinygltf gives metallicFactor the glTF default of 1 when the file leaves it out, so
            // a material that says nothing about it takes this branch.
            m.diffuse_color = m.specular_color = colour;
            m.specular_exponent = 1;
        } else {
            m.diffuse_color = colour;
        }
        // The hue is chosen from the colours, so this has to come after they are set.
        TakeNearestHue(m, palette_);
        materials_.push_back(&m);
    }
    plain_table_ = Add(scene_->material_tables);
    plain_table_->identifier = next_id_++;
    plain_table_->materials.emplace(materials_.begin(), materials_.end());
    plain_table_->count = static_cast<scene::i16>(std::min<std::size_t>(materials_.size(), 32766));
}

// Makes the shapes of a mesh on first use and returns the same ones afterwards. An empty result is
// remembered as well, so an unreadable mesh is reported once and not for every node that uses it.
const std::vector<scene::Shape*>& Importer::PlainMesh(int mesh) {
    auto found = plain_meshes_.find(mesh);
    if (found != plain_meshes_.end()) return found->second;
    // References into a std::map stay valid while other entries are added, so both this one and
    // the one returned can be held.
    std::vector<scene::Shape*>& made = plain_meshes_[mesh];
    auto material = [&](int g) -> scene::i16 {
        if (g >= 0 && g < plain_table_->count) return static_cast<scene::i16>(g);
        // Primitives without a material take glTF's default, a white one.
        if (!plain_default_) {
            // Made on first need and then shared by all meshes, so a file whose primitives all
            // have materials gets no extra entry.
            plain_default_ = Add(scene_->materials);
            plain_default_->name = "default";
            plain_default_->identifier = next_id_++;
            plain_default_->diffuse_color = {1, 1, 1};
            TakeNearestHue(*plain_default_, palette_);
            plain_table_->materials->push_back(plain_default_);
            plain_table_->count = static_cast<scene::i16>(plain_table_->materials->size());
        }
        // The default was added at the end of the table, so its index is one below the count.
        return static_cast<scene::i16>(plain_table_->count - 1);
    };
    for (auto& piece : Triangles(mesh, material)) {
        piece->identifier = next_id_++;
        piece->material_table = plain_table_;
        // The plain pointer is taken before ownership moves to the scene on the next line; after
        // that, piece is empty.
        made.push_back(piece.get());
        scene_->shapes.push_back(std::move(piece));
    }
    return made;
}

void Importer::PlainNodes(const std::vector<int>& top) {
    // glTF passes a node's scale on to its children; a scene object's scale
    // is its own, so each object takes the product of its ancestors' scales
    // (exact for uniform scales).
    struct Pending {
        int node;
        scene::SceneObject* parent;
        // The product of the scales of all nodes above this one, without the node's own.
        std::array<double, 3> inherited;
    };
    std::vector<Pending> stack;
    for (auto r = top.rbegin(); r != top.rend(); ++r) stack.push_back({*r, nullptr, {1, 1, 1}});
    while (!stack.empty()) {
        // A copy, since the entry is removed from the stack on the next line.
        const auto [at, parent, inherited] = stack.back();
        stack.pop_back();
        const tinygltf::Node* n = NodeAt(at);
        if (!n || visited_[static_cast<std::size_t>(at)]) continue;
        visited_[static_cast<std::size_t>(at)] = true;
        // Every node becomes an object, also one without a mesh, so that the hierarchy and the
        // placements of its children are kept.
        scene::SceneObject& o = *Add(scene_->objects);
        if (!n->name.empty()) o.name = n->name;
        o.identifier = next_id_++;
        o.attached_to = parent;
        const Placement p = NodePlacement(*n);
        // A node's translation is measured in its parent's scaled space. Below a parent of scale
        // 2, a child 1 metre away is really 2 metres away and is placed at 200.
        o.location = WorldPoint({p.t[0] * inherited[0], p.t[1] * inherited[1], p.t[2] * inherited[2]}, k_, clamped_);
        o.rotation = AnglesFromRotation(Mirrored(p.r));
        // The node's own scale joins the inherited product here. The result is both this object's
        // scale and what its children inherit.
        const std::array<double, 3> scale{inherited[0] * p.s[0], inherited[1] * p.s[1], inherited[2] * p.s[2]};
        o.scale = {static_cast<float>(scale[0]), static_cast<float>(scale[1]), static_cast<float>(scale[2])};
        if (n->mesh >= 0 && static_cast<std::size_t>(n->mesh) < model_.meshes.size()) {
            const std::vector<scene::Shape*>& pieces = PlainMesh(n->mesh);
            if (pieces.size() == 1) {
                o.shape = pieces[0];
            } else {
                // Too large for one shape: the pieces hang from the object.
                scene::SceneObject* self = &o;
                // A mesh without readable triangles has no pieces, so the loop does nothing and
                // the object stays without a shape.
                for (scene::Shape* piece : pieces) {
                    scene::SceneObject& part = *Add(scene_->objects);
                    part.name = o.name;
                    part.identifier = next_id_++;
                    part.shape = piece;
                    part.attached_to = self;
                }
            }
        }
        Attachments(*n, &o);
        // Pushed in reverse so that children come off the stack in file order. The pointer to o
        // stays good because the scene's list holds its objects by pointer.
        for (auto c = n->children.rbegin(); c != n->children.rend(); ++c) stack.push_back({*c, &o, scale});
    }
}

// Each node that uses a camera or light gets a scene item of its own, so two nodes sharing one
// glTF light give two lights, each tied to its own object.
void Importer::Attachments(const tinygltf::Node& n, scene::SceneObject* object) {
    if (n.camera >= 0 && static_cast<std::size_t>(n.camera) < model_.cameras.size()) {
        const tinygltf::Camera& g = model_.cameras[static_cast<std::size_t>(n.camera)];
        scene::Camera& c = *Add(scene_->cameras);
        if (!g.name.empty()) c.name = g.name;
        c.associated_with = object;
        if (g.type == "orthographic") {
            c.projection_type = scene::kParallel;
            // The ratio of the two magnifications. A height that is not positive leaves the
            // default aspect ratio, which also avoids a division by zero.
            if (g.orthographic.ymag > 0) c.aspect_ratio = static_cast<float>(g.orthographic.xmag / g.orthographic.ymag);
        } else {
            const double aspect = g.perspective.aspectRatio > 0 ? g.perspective.aspectRatio : double{1.33f};
            c.aspect_ratio = static_cast<float>(aspect);
            // glTF gives the vertical angle in radians, while the scene takes the horizontal one
            // in degrees. The tangent of the half angle is widened by the aspect ratio: 90 degrees
            // at 1.33 gives 2 * atan(1.33), about 106.1 degrees.
            c.field_of_view = static_cast<float>(2 * std::atan(std::tan(g.perspective.yfov / 2) * aspect) * 180 / kPi);
        }
    }
    auto ext = n.extensions.find("KHR_lights_punctual");
    if (ext != n.extensions.end()) {
        double index = -1;
        // The range is checked while the number is still a double, before it is cast to an index.
        if (GetNumber(ext->second, "light", index) && index >= 0 && index < static_cast<double>(model_.lights.size())) {
            const tinygltf::Light& g = model_.lights[static_cast<std::size_t>(index)];
            scene::Light& l = *Add(scene_->lights);
            if (!g.name.empty()) l.name = g.name;
            l.associated_with = object;
            // Any type other than "point" or "spot" is taken as directional.
            l.type = g.type == "point" ? scene::kPoint : g.type == "spot" ? scene::kSpot : scene::kDirectional;
            double c[3] = {1, 1, 1};
            if (g.color.size() == 3) c[0] = g.color[0], c[1] = g.color[1], c[2] = g.color[2];
            // glTF intensities are physical quantities that may run into the hundreds, while a
            // scene light has only its colour. Everything from 1 up gives the full colour, and
            // 0.25 gives a quarter of its display values.
            const double strength = std::clamp(g.intensity, 0.0, 1.0);
            l.color = {static_cast<float>(LinearToDisplay(c[0]) * strength), static_cast<float>(LinearToDisplay(c[1]) * strength),
                       static_cast<float>(LinearToDisplay(c[2]) * strength)};
            if (l.type == scene::kSpot) {
                // glTF measures cone angles in radians from the axis to the edge, and the scene
                // measures the full cone in degrees, so 0.5 becomes about 57.3.
                l.hotspot = static_cast<float>(2 * g.spot.innerConeAngle * 180 / kPi);
                l.falloff = static_cast<float>(2 * g.spot.outerConeAngle * 180 / kPi);
            }
        }
    }
}

}  // namespace

namespace {

// Images are read only for their mean colour: one that cannot be decoded
// leaves its material with the base colour factor instead of failing the
// whole file.
bool LoadImageOrSkip(tinygltf::Image* image, const int index, std::string* err, std::string* warn, int width,
                     int height, const unsigned char* bytes, int size, void* user) {
    // The decoder's error text goes here instead of into err, because the load as a whole is to go
    // on. The caller gets a warning in its place.
    std::string why;
    if (tinygltf::LoadImageData(image, index, &why, warn, width, height, bytes, size, user)) return true;
    if (warn) *warn += "image " + std::to_string(index) + " cannot be decoded; its material keeps its base colour\n";
    (void)err;
    // Drops any partly decoded pixels and sets sizes that no decoded image can have. Returning
    // true afterwards lets the loader carry on with the rest of the file.
    image->image.clear();
    image->width = image->height = -1;
    return true;
}

// Extensions this reader understands: lights, unlit materials, and the
// quantized (integer and normalized) attributes that it reads as any other.
bool Understood(const std::string& extension) {
    return extension == "KHR_lights_punctual" || extension == "KHR_materials_unlit" ||
           extension == "KHR_mesh_quantization";
}

// What a scene cannot hold or this reader does not take, said once per file.
void NoteWhatIsNotRead(const tinygltf::Model& model, const std::string& path, common::Diagnostics* d) {
    // A set, so that a name the file lists twice is reported once.
    std::set<std::string> required(model.extensionsRequired.begin(), model.extensionsRequired.end());
    for (const std::string& e : required)
        if (!Understood(e))
            Note(d, path, "required-extension",
                 "the file requires the extension '" + e + "', which is not supported; what it describes is left out");
    // Required extensions are normally listed among the used ones as well. Those were reported
    // above as warnings and are left out here.
    std::set<std::string> used(model.extensionsUsed.begin(), model.extensionsUsed.end());
    for (const std::string& e : used)
        if (!Understood(e) && !required.count(e))
            Note(d, path, "unknown-extension", "the extension '" + e + "' is not read; ignored", common::Severity::kNote);
    if (!model.skins.empty())
        Note(d, path, "skins", std::to_string(model.skins.size()) + " skin(s) ignored: meshes are taken in their rest pose",
             common::Severity::kNote);
    if (!model.animations.empty())
        Note(d, path, "animations", std::to_string(model.animations.size()) + " animation(s) ignored: nodes keep their rest placement",
             common::Severity::kNote);
    std::size_t targets = 0;
    for (const auto& m : model.meshes)
        for (const auto& p : m.primitives) targets += p.targets.size();
    if (targets > 0)
        Note(d, path, "morph-targets", std::to_string(targets) + " morph target(s) ignored", common::Severity::kNote);
    if (model.scenes.size() > 1)
        Note(d, path, "scenes",
             "the file holds " + std::to_string(model.scenes.size()) + " scenes; scene " +
                 std::to_string(model.defaultScene >= 0 ? model.defaultScene : 0) + " is read",
             common::Severity::kNote);
}

// tinygltf's messages, one line each.
std::string Lines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Trailing line ends are gone by now, so each one left lies between two messages: "a\nb\n"
    // becomes "a; b".
    for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "; ");
    return text;
}

}  // namespace

// On failure `error` is set and an empty Loaded comes back; on success `error` is not touched.
// Problems that still leave a scene to return go to the diagnostics instead.
Loaded ReadGltf(const std::string& path, common::Diagnostics* diagnostics, std::string& error,
                const colour::Palette256* palette) {
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    // Has to be set before the load, since images are decoded while the file is being read.
    loader.SetImageLoader(LoadImageOrSkip, nullptr);
    std::string err, warn;
    // The file's name, not its content, decides between the binary and the text form.
    const bool binary = FormatFromName(path) == Format::kGlb;
    const bool ok = binary ? loader.LoadBinaryFromFile(&model, &err, &warn, path)
                           : loader.LoadASCIIFromFile(&model, &err, &warn, path);
    if (!ok) {
        err = Lines(err);
        error = path + ": " + (err.empty() ? "not a glTF file" : err);
        return {};
    }
    if (!warn.empty()) Note(diagnostics, path, "gltf-warning", Lines(warn));
    NoteWhatIsNotRead(model, path, diagnostics);
    Loaded loaded;
    // The path is the default; Run replaces it when the file's records name the source the scene
    // came from.
    loaded.source = path;
    loaded.scene = Importer(model, path, diagnostics, palette).Run(loaded.source);
    return loaded;
}

}  // namespace convert
