/*
 * Turns scene values into tinygltf values and back, and packs bulk data as raw 32-bit words. The
 * Put helpers write a field only when it is set or differs from its default, so when a reader
 * returns false the caller's starting value stands. Numeric readers all go through Find and
 * AsNumber, which undoes the words that Number writes. WordReader has to ask for words in the
 * order and kinds in which Words stored them, since the bytes carry no tags.
 */
#include "convert/gltf_records.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <cstring>

#include "convert/convert_util.h"

namespace convert::records {

// JSON has no infinities or NaN: they travel as words.
Value Number(double v) {
    if (std::isnan(v)) return Value(std::string("nan"));
    if (std::isinf(v)) return Value(std::string(v > 0 ? "inf" : "-inf"));
    return Value(v);
}

Value Text(const std::string& text) {
    // JSON strings must be valid Unicode, so other bytes travel as an object with a "base64"
    // member. GetText tells the two forms apart by kind, string or object.
    if (IsUtf8(text)) return Value(text);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return Value(Object{{"base64", Value(Base64Encode(bytes))}});
}

Value Triple(const scene::Float3& v) {
    return Value(Value::Array{Number(v.x), Number(v.y), Number(v.z)});
}

void PutText(Object& o, const char* key, const scene::Text& text) {
    if (text) o[key] = Text(*text);
}

void PutNumber(Object& o, const char* key, double v, double default_value) {
    // NaN equals nothing, itself included, so it is written even against a NaN default. A value of
    // -0.0 equals a default of 0 and is left out.
    if (!(v == default_value)) o[key] = Number(v);
}

void PutTriple(Object& o, const char* key, const scene::Float3& v, const scene::Float3& default_value) {
    if (!(v == default_value)) o[key] = Triple(v);
}

const Value* Find(const Value& o, const char* key) {
    if (!o.IsObject() || !o.Has(key)) return nullptr;
    return &o.Get(key);
}

namespace {
bool AsNumber(const Value& v, double& out) {
    if (v.IsNumber()) {
        out = v.GetNumberAsDouble();
        return true;
    }
    if (!v.IsString()) return false;
    const std::string& word = v.Get<std::string>();
    if (word == "nan") out = std::numeric_limits<double>::quiet_NaN();
    else if (word == "inf") out = std::numeric_limits<double>::infinity();
    else if (word == "-inf") out = -std::numeric_limits<double>::infinity();
    else return false;
    return true;
}
}  // namespace

bool GetNumber(const Value& o, const char* key, double& out) {
    const Value* v = Find(o, key);
    return v && AsNumber(*v, out);
}

bool GetFloat(const Value& o, const char* key, float& out) {
    double v;
    if (!GetNumber(o, key, v)) return false;
    out = static_cast<float>(v);
    return true;
}

bool GetText(const Value& o, const char* key, scene::Text& out) {
    const Value* v = Find(o, key);
    if (!v) return false;
    if (v->IsString()) {
        out = v->Get<std::string>();
        return true;
    }
    const Value* b = Find(*v, "base64");
    std::vector<std::uint8_t> bytes;
    if (!b || !b->IsString() || !Base64Decode(b->Get<std::string>(), bytes)) return false;
    out = std::string(bytes.begin(), bytes.end());
    return true;
}

bool GetTriple(const Value& o, const char* key, scene::Float3& out) {
    const Value* v = Find(o, key);
    if (!v || !v->IsArray() || v->ArrayLen() != 3) return false;
    double x, y, z;
    // All three parts are decoded before `out` is assigned, so a bad third element cannot leave it
    // half changed.
    if (!AsNumber(v->Get(0), x) || !AsNumber(v->Get(1), y) || !AsNumber(v->Get(2), z)) return false;
    out = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    return true;
}

const Value* Entry(const Value& extras) {
    const Value* v = Find(extras, kKey);
    return v && v->IsObject() ? v : nullptr;
}

void SetNodePlacement(tinygltf::Node& node, const scene::Float3& location, const scene::Float3& rotation) {
    // A placement glTF cannot hold (infinite or NaN) stays in the record.
    auto finite = [](const scene::Float3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    if (!finite(location) || !finite(rotation)) return;
    // Negating z is the mirror; Mirrored does the same for the rotation below. A field left empty
    // means glTF's own default, no movement or no turn.
    if (!(location == scene::Float3{})) node.translation = {location.x, location.y, -double{location.z}};
    if (!(rotation == scene::Float3{})) {
        const auto q = QuaternionFromRotation(Mirrored(RotationFromAngles(rotation)));
        node.rotation = {q[0], q[1], q[2], q[3]};
    }
}

bool ImageMean(const tinygltf::Image& image, double mean[3]) {
    if (image.width <= 0 || image.height <= 0 || image.component < 3 || image.bits != 8) return false;
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    const std::size_t c = static_cast<std::size_t>(image.component);
    if (image.image.size() < pixels * c) return false;
    double sum[3] = {0, 0, 0};
    for (std::size_t i = 0; i < pixels; ++i)
        for (std::size_t k = 0; k < 3; ++k) sum[k] += DisplayToLinear(image.image[i * c + k] / 255.0);
    for (std::size_t k = 0; k < 3; ++k) mean[k] = sum[k] / static_cast<double>(pixels);
    return true;
}

std::string HashText(const std::uint8_t* data, std::size_t n) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < n; ++i) {
        // Xor before multiply is what makes this FNV-1a, and the product is meant to wrap at 64
        // bits. With no bytes the result is cbf29ce484222325.
        h ^= data[i];
        h *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

void Words::PutFloat(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    Put(w);
}

bool WordReader::Get(std::uint32_t& w) {
    // `at_` never passes the size, so the subtraction cannot wrap. With 6 bytes the first call
    // succeeds and the second fails, leaving `w` and `at_` as they were and AtEnd false.
    if (bytes_.size() - at_ < 4) return false;
    w = 0;
    for (int i = 0; i < 4; ++i) w |= std::uint32_t{bytes_[at_ + static_cast<std::size_t>(i)]} << (8 * i);
    at_ += 4;
    return true;
}

bool WordReader::GetInt(long& v) {
    std::uint32_t w;
    if (!Get(w)) return false;
    // Passing through 32 signed bits restores the sign where long is wider: FFFFFFFF gives -1, not
    // 4294967295.
    v = static_cast<std::int32_t>(w);
    return true;
}

bool WordReader::GetFloat(float& f) {
    std::uint32_t w;
    if (!Get(w)) return false;
    std::memcpy(&f, &w, sizeof f);
    return true;
}

}  // namespace convert::records
