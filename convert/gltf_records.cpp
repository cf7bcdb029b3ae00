#include "convert/gltf_records.h"

#include <cstdio>
#include <cstring>

#include "convert/convert_util.h"

namespace convert::records {

Value Number(double v) { return Value(v); }

Value Text(const std::string& text) {
    if (IsUtf8(text)) return Value(text);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return Value(Object{{"base64", Value(Base64Encode(bytes))}});
}

Value Triple(const scene::Float3& v) {
    return Value(Value::Array{Value(double{v.x}), Value(double{v.y}), Value(double{v.z})});
}

void PutText(Object& o, const char* key, const scene::Text& text) {
    if (text) o[key] = Text(*text);
}

void PutNumber(Object& o, const char* key, double v, double default_value) {
    if (v != default_value) o[key] = Value(v);
}

void PutTriple(Object& o, const char* key, const scene::Float3& v, const scene::Float3& default_value) {
    if (!(v == default_value)) o[key] = Triple(v);
}

const Value* Find(const Value& o, const char* key) {
    if (!o.IsObject() || !o.Has(key)) return nullptr;
    return &o.Get(key);
}

bool GetNumber(const Value& o, const char* key, double& out) {
    const Value* v = Find(o, key);
    if (!v || !v->IsNumber()) return false;
    out = v->GetNumberAsDouble();
    return true;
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
    for (int i = 0; i < 3; ++i)
        if (!v->Get(i).IsNumber()) return false;
    out = {static_cast<float>(v->Get(0).GetNumberAsDouble()), static_cast<float>(v->Get(1).GetNumberAsDouble()),
           static_cast<float>(v->Get(2).GetNumberAsDouble())};
    return true;
}

const Value* Entry(const Value& extras) {
    const Value* v = Find(extras, kKey);
    return v && v->IsObject() ? v : nullptr;
}

void SetNodePlacement(tinygltf::Node& node, const scene::Float3& location, const scene::Float3& rotation) {
    if (!(location == scene::Float3{})) node.translation = {location.x, location.y, -double{location.z}};
    if (!(rotation == scene::Float3{})) {
        const auto q = QuaternionFromRotation(Mirrored(RotationFromAngles(rotation)));
        node.rotation = {q[0], q[1], q[2], q[3]};
    }
}

std::string HashText(const std::uint8_t* data, std::size_t n) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < n; ++i) {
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
    if (bytes_.size() - at_ < 4) return false;
    w = 0;
    for (int i = 0; i < 4; ++i) w |= std::uint32_t{bytes_[at_ + static_cast<std::size_t>(i)]} << (8 * i);
    at_ += 4;
    return true;
}

bool WordReader::GetInt(long& v) {
    std::uint32_t w;
    if (!Get(w)) return false;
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
