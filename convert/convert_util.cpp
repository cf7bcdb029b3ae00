/*
 * Turns colours, rotations, names, bytes and facets from one representation into another, with no
 * state kept between calls. The rotation functions agree on one product order, so angles, matrices
 * and quaternions can be carried into each other, and the mirror works on the matrix form.
 * ShownColour decides which colour stands for a material, and TakeNearestHue goes the other way,
 * turning that colour into a hue and an albedo. GroupFacets relies on Drawable to keep unusable
 * facets out of its groups while still giving them an entry. RecountReferences rewrites the counts
 * of a whole scene in place and needs its pointers to be final.
 */
#include "convert/convert_util.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <map>
#include <utility>

#include "colour/colour.h"

namespace convert {

namespace {

constexpr double kPi = std::numbers::pi;

Matrix3 Multiply(const Matrix3& a, const Matrix3& b) {
    // Must start at zero, because the loops add each product into it.
    Matrix3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) out[i][j] += a[i][k] * b[k][j];
    return out;
}

}  // namespace

double DisplayToLinear(double c) {
    c = std::clamp(c, 0.0, 1.0);
    // Near black the curve is a straight line; above the cutoff it is a power. The cutoff matches
    // the one in LinearToDisplay (0.0031308 * 12.92 is about 0.04045), so the two functions undo
    // each other on both pieces.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double LinearToDisplay(double c) {
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// A nonzero refractive index decides it whatever the specular exponent is, and IsMetal demands an
// index of 0, so a material is never both.
bool IsGlass(const scene::Material& m) {
    return m.rendering_mode != scene::kUnlit && m.refractive_index != 0;
}

bool IsMetal(const scene::Material& m) {
    return m.rendering_mode != scene::kUnlit && m.refractive_index == 0 && m.specular_exponent != 0;
}

// Callers get a colour from the palette only when the material still carries the entry of its own
// hue; otherwise its own colour is returned. Example: hue 3 with a diffuse colour equal to entry 3
// and a brightness of 200 gives step 200 / 16 = 12 of row 3, entry 60.
scene::Float3 ShownColour(const scene::Material& m) {
    if (m.rendering_mode == scene::kUnlit) return m.ambient_color;
    const scene::Float3 black{};
    // A material made from a world surface carries the first entries of the
    // palette as its colour, by hue; it is shown in the step of its hue's
    // ramp that the renderer gives it in full light (hue 0 has no ramp and
    // takes the greys of row 15).
    if (m.hue >= 0 && m.hue < 16) {
        const auto& palette = colour::DefaultPalette();
        const scene::Float3& own = palette[static_cast<std::size_t>(m.hue)];
        const bool special = IsMetal(m) || IsGlass(m);
        // Within the six decimals a scene file keeps.
        const scene::Float3& c = special ? m.specular_color : m.diffuse_color;
        auto near = [](float a, float b) { return std::fabs(a - b) < 1e-5f; };
        // All three channels must match; a material with a colour of its own falls through to the
        // plain choice below.
        if (near(c.x, own.x) && near(c.y, own.y) && near(c.z, own.z)) {
            // Metal and glass take the top step, 255 / 16 = 15. The clamp keeps the index inside
            // the row for the others.
            const int brightness = special ? 255 : std::clamp(colour::AlbedoBrightness(m), 0, 255);
            const int row = m.hue == 0 ? 15 : m.hue;
            return palette[static_cast<std::size_t>(row * 16 + std::min(15, brightness / 16))];
        }
    }
    // Only an exactly black diffuse colour counts as absent here.
    if ((IsMetal(m) || IsGlass(m)) && m.diffuse_color == black) return m.specular_color;
    return m.diffuse_color;
}

Matrix3 RotationFromAngles(const scene::Float3& degrees) {
    const double x = degrees.x * kPi / 180, y = degrees.y * kPi / 180, z = degrees.z * kPi / 180;
    const Matrix3 rx{{{1, 0, 0}, {0, std::cos(x), -std::sin(x)}, {0, std::sin(x), std::cos(x)}}};
    const Matrix3 ry{{{std::cos(y), 0, std::sin(y)}, {0, 1, 0}, {-std::sin(y), 0, std::cos(y)}}};
    const Matrix3 rz{{{std::cos(z), -std::sin(z), 0}, {std::sin(z), std::cos(z), 0}, {0, 0, 1}}};
    // Ry acts on a vector first and Rz last. AnglesFromRotation reads its angles from the entries
    // of this very product, so the order must change in both or in neither.
    return Multiply(rz, Multiply(rx, ry));
}

scene::Float3 AnglesFromRotation(const Matrix3& r) {
    // In the product Rz * Rx * Ry the entry [2][1] is sin(x) alone. Rounding can push it slightly
    // past 1, where asin would give NaN, hence the clamp.
    const double sx = std::clamp(r[2][1], -1.0, 1.0);
    double ax = std::asin(sx), ay = 0, az = 0;
    // Away from x = ±90 degrees, cos(x) is a positive common factor of both arguments of each
    // atan2 and cancels out.
    if (std::fabs(sx) < 1 - 1e-9) {
        ay = std::atan2(-r[2][0], r[2][2]);
        az = std::atan2(-r[0][1], r[1][1]);
    } else {
        // At x = ±90 degrees y and z turn about the same axis, so only their combination can be
        // found: y stays 0 and z takes it all. Angles x = 90, y = 20, z = 30 come back as 90, 0,
        // 50, which is the same rotation.
        az = std::atan2(r[1][0], r[0][0]);
    }
    auto degrees = [](double a) {
        const double d = a * 180 / kPi;
        // Rounding residue becomes a plain 0, which also removes a negative zero.
        return static_cast<float>(std::fabs(d) < 1e-9 ? 0.0 : d);
    };
    return {degrees(ax), degrees(ay), degrees(az)};
}

Matrix3 Mirrored(const Matrix3& r) {
    // Only entries with exactly one index equal to 2 change sign; [2][2] would be negated twice
    // and stays. Applying the function twice gives the matrix back.
    Matrix3 out = r;
    out[0][2] = -out[0][2];
    out[1][2] = -out[1][2];
    out[2][0] = -out[2][0];
    out[2][1] = -out[2][1];
    return out;
}

std::array<double, 4> QuaternionFromRotation(const Matrix3& m) {
    double x, y, z, w;
    const double trace = m[0][0] + m[1][1] + m[2][2];
    // Each branch takes the square root for a component that is large enough to divide by; s is
    // four times that component. A half turn about x, diag(1, -1, -1), has trace -1 and goes to
    // the second branch: s = 4, x = 1 and w = 0, where the first branch would divide by zero.
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        w = 0.25 * s;
        x = (m[2][1] - m[1][2]) / s;
        y = (m[0][2] - m[2][0]) / s;
        z = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2;
        w = (m[2][1] - m[1][2]) / s;
        x = 0.25 * s;
        y = (m[0][1] + m[1][0]) / s;
        z = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2;
        w = (m[0][2] - m[2][0]) / s;
        x = (m[0][1] + m[1][0]) / s;
        y = 0.25 * s;
        z = (m[1][2] + m[2][1]) / s;
    } else {
        const double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2;
        w = (m[1][0] - m[0][1]) / s;
        x = (m[0][2] + m[2][0]) / s;
        y = (m[1][2] + m[2][1]) / s;
        z = 0.25 * s;
    }
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    // Written as a negation so that NaN also ends here and gives the identity.
    if (!(n > 0)) return {0, 0, 0, 1};
    return {x / n, y / n, z / n, w / n};
}

Matrix3 RotationFromQuaternion(const std::array<double, 4>& q) {
    double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A zero quaternion then leaves x, y, z and w at 0, and the matrix below becomes the identity.
    if (!(n > 0)) n = 1;
    const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
    return Matrix3{{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                    {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                    {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

std::array<double, 3> Rotate(const Matrix3& r, const std::array<double, 3>& v) {
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i) out[i] = r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2];
    return out;
}

bool IsUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot
        // start a character.
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // Lead bytes 0xC0 and 0xC1 could only encode ASCII in two bytes, so they are refused. The
        // size test refuses a sequence cut off by the end of the text before the loop below reads
        // it.
        if (more < 0 || (more == 1 && c < 0xC2) || (more > 0 && i + static_cast<std::size_t>(more) >= text.size()))
            return false;
        // The mask keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3
        // following bytes. E2 82 AC builds up as 0x2, 0x82, 0x20AC.
        std::uint32_t code = more == 0 ? c : c & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((d & 0xC0) != 0x80) return false;
            code = (code << 6) | (d & 0x3F);
        }
        // Refuses longer encodings than needed, the surrogates and values above 0x10FFFF.
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

std::string DisplayName(const std::string& text) {
    // The choice is made for the text as a whole: a single invalid byte makes every byte from 0x80
    // up be read as Latin-1, those of valid sequences too.
    if (IsUtf8(text)) return text;
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Two bytes hold any value from 0x80 to 0xFF: 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(const std::vector<std::uint8_t>& data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    if (i < data.size()) {
        // One or two bytes remain; the missing ones count as zero bits and their characters become
        // '='. The single byte 0x4D gives "TQ==".
        std::uint32_t v = std::uint32_t{data[i]} << 16;
        if (i + 1 < data.size()) v |= std::uint32_t{data[i + 1]} << 8;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < data.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Strict: line breaks and spaces are refused, and the length must be a multiple of 4. Empty text
// succeeds with no data. After a failure `data` may hold the bytes of the groups before the bad
// one.
bool Base64Decode(const std::string& text, std::vector<std::uint8_t>& data) {
    int table[256];
    std::fill(std::begin(table), std::end(table), -1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64[i])] = i;
    data.clear();
    if (text.size() % 4 != 0) return false;
    data.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // Padding is accepted only as the third or fourth character of the last group, and
            // nothing but more padding may follow it.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad) return false;
                v[k] = table[static_cast<unsigned char>(c)];
                if (v[k] < 0) return false;
            }
        }
        const std::uint32_t word = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                   (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        data.push_back(static_cast<std::uint8_t>(word >> 16));
        // Each '=' drops one byte: "TQ==" has two and yields only 0x4D.
        if (pad < 2) data.push_back(static_cast<std::uint8_t>(word >> 8));
        if (pad < 1) data.push_back(static_cast<std::uint8_t>(word));
    }
    return true;
}

bool Drawable(const scene::Shape& shape, const scene::Facet& facet) {
    if (!facet.vertex_indices || facet.vertex_index_count < 3) return false;
    const auto& indices = *facet.vertex_indices;
    // The stated count may be less than the indices held, but not more; only the counted ones are
    // checked below.
    if (indices.size() < static_cast<std::size_t>(facet.vertex_index_count)) return false;
    const std::size_t held = shape.vertices ? shape.vertices->size() : 0;
    for (int i = 0; i < facet.vertex_index_count; ++i)
        if (indices[static_cast<std::size_t>(i)] < 0 || static_cast<std::size_t>(indices[static_cast<std::size_t>(i)]) >= held)
            return false;
    return true;
}

FacetGroups GroupFacets(const scene::Shape& shape, const scene::MaterialTable* table) {
    FacetGroups groups;
    if (!shape.facets) return groups;
    std::map<std::pair<const scene::Material*, bool>, int> numbers;
    groups.group_of_facet.reserve(shape.facets->size());
    for (const scene::Facet& facet : *shape.facets) {
        if (!Drawable(shape, facet)) {
            groups.group_of_facet.push_back(-1);
            continue;
        }
        // Stays null without a table or when the number is out of range; such facets still get a
        // group, shared by those with the same sidedness.
        const scene::Material* material = nullptr;
        if (table && table->materials && facet.front_material >= 0 && facet.front_material < table->count &&
            static_cast<std::size_t>(facet.front_material) < table->materials->size())
            material = (*table->materials)[static_cast<std::size_t>(facet.front_material)];
        const bool two = facet.is_doublesided != 0;
        // The number offered is the count of groups so far and is used only when the key is new.
        // Facets with materials A, B, A, the last double-sided, get groups 0, 1 and 2.
        auto [it, added] = numbers.try_emplace({material, two}, static_cast<int>(groups.material.size()));
        if (added) {
            groups.material.push_back(material);
            groups.double_sided.push_back(two);
            groups.facets.emplace_back();
        }
        // The size of group_of_facet is this facet's index, since each earlier facet, drawn or
        // not, added one entry. This line must therefore come before the push_back below.
        groups.facets[static_cast<std::size_t>(it->second)].push_back(groups.group_of_facet.size());
        groups.group_of_facet.push_back(it->second);
    }
    return groups;
}

}  // namespace convert

namespace convert {

void TakeNearestHue(scene::Material& m, const colour::Palette256* palette) {
    if (m.rendering_mode == scene::kUnlit) return;
    // Only rows 1 to 15 are ramps of one hue; row 0's basic colours would
    // give hue 0, which a world draws in greys.
    colour::Palette256 ramps = palette ? *palette : colour::DefaultPalette();
    // Works on a copy, so the caller's palette is unchanged. The far-off values keep row 0 from
    // being nearest while the indices of the other rows stay as they are.
    for (std::size_t i = 0; i < 16; ++i) ramps[i] = {1e6f, 1e6f, 1e6f};
    // ShownColour reads m.hue, so it has to run before the new hue is stored.
    const int index = colour::NearestPaletteIndex(ShownColour(m), ramps);
    m.hue = static_cast<scene::i16>(index >> 4);
    // The half puts the albedo in the middle of its step: entry 60 gives hue 3 and albedo 12.5 /
    // 16 = 0.78125.
    m.albedo = (static_cast<float>(index & 15) + 0.5f) / 16;
}

void RecountReferences(scene::SceneData& scene) {
    // All counts are cleared before any is raised, because a reference may lead to an entry later
    // in its list, whose count would otherwise be wiped again.
    for (auto& t : scene.material_tables) t->reference_count = 0;
    for (auto& s : scene.shapes) {
        s->reference_count = 0;
        if (s->facets)
            for (auto& f : *s->facets) f.reference_count = 0;
    }
    for (auto& o : scene.objects) o->reference_count = 0;
    auto bump = [](auto* p) {
        // Null references are skipped, and a count stops at 32767, the largest signed 16-bit
        // value, instead of overflowing.
        if (p && p->reference_count < 32767) ++p->reference_count;
    };
    for (auto& s : scene.shapes) {
        bump(s->material_table);
        if (s->facets)
            for (auto& f : *s->facets) bump(f.base_facet);
    }
    for (auto& o : scene.objects) {
        bump(o->material_table);
        bump(o->shape);
        bump(o->attached_to);
        bump(o->contained_within);
        bump(o->facet_behind);
    }
    for (auto& l : scene.lights) bump(l->associated_with);
    for (auto& c : scene.cameras) bump(c->associated_with);
    for (auto& s : scene.sounds) bump(s->associated_with);
}

}  // namespace convert
