// The scene records that glTF cannot hold, kept in glTF `extras` under the
// key "scnworld", one entry per record, so that a file converted back gives
// the same scene, and a file edited elsewhere still converts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "scene/scene_model.h"

namespace convert::records {

using Value = tinygltf::Value;
using Object = Value::Object;

inline constexpr const char* kKey = "scnworld";

// Builders.
Value Number(double v);
Value Text(const std::string& text);
Value Triple(const scene::Float3& v);
void PutText(Object& o, const char* key, const scene::Text& text);
void PutNumber(Object& o, const char* key, double v, double default_value);
void PutTriple(Object& o, const char* key, const scene::Float3& v, const scene::Float3& default_value);

// Readers: each leaves `out` alone when the key is absent or of the wrong
// kind, and returns whether it found a value.
const Value* Find(const Value& o, const char* key);
bool GetNumber(const Value& o, const char* key, double& out);
bool GetText(const Value& o, const char* key, scene::Text& out);
bool GetTriple(const Value& o, const char* key, scene::Float3& out);
template <typename T>
bool GetInt(const Value& o, const char* key, T& out) {
    double v;
    if (!GetNumber(o, key, v)) return false;
    out = static_cast<T>(static_cast<long long>(v));
    return true;
}
bool GetFloat(const Value& o, const char* key, float& out);

// The "scnworld" entry of an element's extras, or null.
const Value* Entry(const Value& extras);

// A node's translation and rotation from an object's location and rotation,
// carried across the mirror; defaults are left out.
void SetNodePlacement(tinygltf::Node& node, const scene::Float3& location, const scene::Float3& rotation);

// The mean colour of a decoded 8-bit image, in linear values.
bool ImageMean(const tinygltf::Image& image, double mean[3]);

// A 64-bit FNV-1a hash of `n` bytes, as 16 hexadecimal digits.
std::string HashText(const std::uint8_t* data, std::size_t n);

// Little-endian 32-bit words, for the per-vertex and per-facet data of a
// shape, carried as one base64 text per shape.
class Words {
public:
    void Put(std::uint32_t w) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    void PutInt(long v) { Put(static_cast<std::uint32_t>(v)); }
    void PutFloat(float f);
    void PutTriple(const scene::Float3& v) {
        PutFloat(v.x);
        PutFloat(v.y);
        PutFloat(v.z);
    }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class WordReader {
public:
    explicit WordReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    bool Get(std::uint32_t& w);
    bool GetInt(long& v);
    bool GetFloat(float& f);
    bool GetTriple(scene::Float3& v) { return GetFloat(v.x) && GetFloat(v.y) && GetFloat(v.z); }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = 0;
};

}  // namespace convert::records
