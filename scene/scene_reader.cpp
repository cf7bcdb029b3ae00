// The scene reader.  One ReadContext holds everything a read builds: the
// input-file stack and scanner state, the token buffers, the list state and
// identifier maps, and the scene itself.  A format error throws ReadAbort
// from ReaderFail/ReaderFailAt; ReadSceneFile catches it and returns null.
#include "scene/scene_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/real_text.h"
#include "common/text_input.h"
#include "scene/scene_text.h"

namespace scene {
namespace {

// Token codes returned by ReadToken.  Words that are tags give their tag
// number (5 to 97); other words give kNoTag.
constexpr int kEndOfInput = -1;
constexpr int kNoTag = 0;
constexpr int kWord = 1;  // ScanToken only; ReadToken turns it into a tag number
constexpr int kOpenBrace = 2;
constexpr int kCloseBrace = 3;
constexpr int kString = 4;

// Special codes of ScanChar besides the characters 0 to 255.
constexpr int kOpenQuote = -2;
constexpr int kCloseQuote = -3;

// Buffer sizes: a limit of N stores at most N - 1 characters.
constexpr std::size_t kTagLimit = 1000;
constexpr std::size_t kValueLimit = kMaxTextLength + 1;
constexpr std::size_t kLongWordLimit = kMaxDateWordLength + 1;
constexpr std::size_t kMessageSize = 500;

// Beyond these depths a read would only exhaust memory (a file that
// includes itself, INCLUDE bodies nested inside INCLUDE bodies).
constexpr std::size_t kMaxOpenFiles = 500;
// Files opened in one read: files that include others several times over
// would otherwise multiply the work without bound.
constexpr std::size_t kMaxFilesPerRead = 10000;
constexpr int kMaxNestedIncludes = 200;

namespace tag {
enum : int {
    kInclude = 5, kCount, kIdentifier, kName, kApplicationHandle, kFilename, kColor,
    kNormal3d, kIndex, kPalette, kColorTable, kHueTable, kColorEntry, kHueEntry, kMap,
    kMaterial, kRenderingMode, kHue, kAlbedo, kDiffuseColor, kAmbientColor,
    kTransparencyColor, kSpecularColor, kSpecularExponent, kRefractiveIndex, kTextureMap,
    kBumpMap, kOpacityMap, kReflectionMap, kReflectionBlur, kTransparencyFalloff,
    kMaterialTable, kMaterialReference, kShape, kLodSize, kLodReplaces, kIsConvex,
    kBoundingBox, kUsesMaterialTable, kVertexList, kFacetList, kFacet, kVertex, kPoint3d,
    kVertexData, kVertexInfo, kIsDoublesided, kIsInterior, kBaseFacet, kFrontMaterial,
    kBackMaterial, kObject, kInstanceOfShape, kScaledBy, kLocation, kRotation, kAttachedTo,
    kContainedWithin, kIsInvisible, kLayer, kText, kFacetBehind, kCamera, kFieldOfView,
    kAspectRatio, kAssociatedWith, kProjectionType, kLight, kType, kHotspot, kFalloff,
    kIsOn, kCastsShadows, kSound, kVolume, kSampleName, kWorldAttributes, kGravityVector,
    kAmbientLight, kHasHorizon, kSkyColor, kGroundColor, kFogColor, kScale,
    kWorldInformation, kCreatedBy, kModifiedBy, kDate, kPerson, kCopyrightMessage,
    kUsageRestrictions, kComment, kTitle
};
}  // namespace tag

// The tag table: a tag's number is its position.  Positions 0 to 4 are the
// token codes, so no tag number collides with them.
constexpr const char* kTagTable[] = {
    "", "", "{", "}", "",
    "INCLUDE", "COUNT", "IDENTIFIER", "NAME", "APPLICATION_HANDLE", "FILENAME", "COLOR",
    "NORMAL3D", "INDEX", "PALETTE", "COLOR_TABLE", "HUE_TABLE", "COLOR_ENTRY", "HUE_ENTRY",
    "MAP", "MATERIAL", "RENDERING_MODE", "HUE", "ALBEDO", "DIFFUSE_COLOR", "AMBIENT_COLOR",
    "TRANSPARENCY_COLOR", "SPECULAR_COLOR", "SPECULAR_EXPONENT", "REFRACTIVE_INDEX",
    "TEXTURE_MAP", "BUMP_MAP", "OPACITY_MAP", "REFLECTION_MAP", "REFLECTION_BLUR",
    "TRANSPARENCY_FALLOFF", "MATERIAL_TABLE", "MATERIAL_REFERENCE", "SHAPE", "LOD_SIZE",
    "LOD_REPLACES", "IS_CONVEX", "BOUNDING_BOX", "USES_MATERIAL_TABLE", "VERTEX_LIST",
    "FACET_LIST", "FACET", "VERTEX", "POINT3D", "VERTEX_DATA", "VERTEX_INFO",
    "IS_DOUBLESIDED", "IS_INTERIOR", "BASE_FACET", "FRONT_MATERIAL", "BACK_MATERIAL",
    "OBJECT", "INSTANCE_OF_SHAPE", "SCALED_BY", "LOCATION", "ROTATION", "ATTACHED_TO",
    "CONTAINED_WITHIN", "IS_INVISIBLE", "LAYER", "TEXT", "FACET_BEHIND", "CAMERA",
    "FIELD_OF_VIEW", "ASPECT_RATIO", "ASSOCIATED_WITH", "PROJECTION_TYPE", "LIGHT", "TYPE",
    "HOTSPOT", "FALLOFF", "IS_ON", "CASTS_SHADOWS", "SOUND", "VOLUME", "SAMPLE_NAME",
    "WORLD_ATTRIBUTES", "GRAVITY_VECTOR", "AMBIENT_LIGHT", "HAS_HORIZON", "SKY_COLOR",
    "GROUND_COLOR", "FOG_COLOR", "SCALE", "WORLD_INFORMATION", "CREATED_BY", "MODIFIED_BY",
    "DATE", "PERSON", "COPYRIGHT_MESSAGE", "USAGE_RESTRICTIONS", "COMMENT", "TITLE",
};
static_assert(std::size(kTagTable) == 98);

constexpr std::string_view kRenderingModes[] = {"WIREFRAME", "UNLIT", "FLAT", "GOURAUD",
                                                "PHONG"};
constexpr std::string_view kLightTypes[] = {"DIRECTIONAL", "POINT", "SPOT"};
constexpr std::string_view kProjectionTypes[] = {"PERSPECTIVE", "PARALLEL"};

constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool EqualsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

// Upper-cased tag text -> number, the first position winning: a small
// open-addressing table, since every tag of the input is looked up here.
class TagIndex {
public:
    constexpr TagIndex() {
        for (int i = 0; i < int(std::size(kTagTable)); ++i) {
            std::string_view t = kTagTable[i];
            longest_ = std::max(longest_, t.size());
            std::size_t slot = Hash(t) & kMask;
            while (slots_[slot].text.data() && slots_[slot].text != t) slot = (slot + 1) & kMask;
            if (!slots_[slot].text.data()) slots_[slot] = {t, i};
        }
    }
    int Find(std::string_view word) const {
        // Every tag begins with a letter; numbers and the like stop here.
        if (word.empty() || word.size() > longest_ || UpperAscii(word[0]) < 'A' ||
            UpperAscii(word[0]) > 'Z')
            return 0;
        char folded[32];
        for (std::size_t i = 0; i < word.size(); ++i) folded[i] = UpperAscii(word[i]);
        std::string_view key(folded, word.size());
        for (std::size_t slot = Hash(key) & kMask; slots_[slot].text.data(); slot = (slot + 1) & kMask)
            if (slots_[slot].text == key) return slots_[slot].number;
        return 0;
    }

private:
    static constexpr std::size_t kMask = 511;
    static constexpr std::size_t Hash(std::string_view s) {
        std::uint32_t h = 2166136261u;
        for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h ^ (h >> 15);
    }
    struct Slot {
        std::string_view text;  // null data: an empty slot
        int number = 0;
    };
    Slot slots_[kMask + 1];
    std::size_t longest_ = 0;
};

constexpr TagIndex kTagIndex;

int LookupTag(std::string_view word) { return kTagIndex.Find(word); }

constexpr bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Converts the decimal real at the start of `s` (after white space) to the
// nearest T, as strtof/strtod would (overflow gives infinity, underflow the
// nearest subnormal or zero).  False, and `out` untouched, when there is
// none.
template <typename T>
bool ParseDecimal(std::string_view s, T& out) {
    std::size_t i = 0;
    while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    return common::ScanDecimalReal(s.substr(i), out) != 0;
}

// Rounds a double to the nearest float, infinity beyond the float range.
f32 DoubleToFloat(double d) {
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
        // Half a unit in the last place above FLT_MAX rounds to infinity.
        const double limit = double(FLT_MAX) + std::ldexp(1.0, 103);
        f32 m = std::fabs(d) >= limit ? HUGE_VALF : FLT_MAX;
        return d < 0 ? -m : m;
    }
    return static_cast<f32>(d);
}

// A real through double precision, 0 when the word holds no number.
f32 WideReal(std::string_view s) {
    double d = 0;
    return ParseDecimal(s, d) ? DoubleToFloat(d) : 0.0f;
}

// The integer part of `f` (truncated toward zero), its low 16 bits.
i16 TruncatedLow16(f32 f) {
    if (!std::isfinite(f)) return 0;
    double m = std::fmod(std::trunc(double(f)), 65536.0);
    if (m < 0) m += 65536.0;
    return static_cast<i16>(static_cast<std::uint16_t>(m));
}

// An unsigned 32-bit integer with the base given by its prefix (0x hex,
// 0 octal, else decimal).  A minus sign wraps modulo 2^32; a magnitude
// beyond 32 bits gives 4294967295; no digits give 0.
u32 ParseUnsigned(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    unsigned base = 10;
    if (i < n && s[i] == '0') {
        base = 8;
        if (i + 2 < n && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            base = 16;
            i += 2;
        }
    }
    std::uint64_t value = 0;
    bool saturated = false;
    for (; i < n; ++i) {
        char c = s[i];
        unsigned d;
        if (IsDigit(c)) d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else break;
        if (d >= base) break;
        value = value * base + d;
        if (value > 0xFFFFFFFFull) {
            saturated = true;
            value = 0xFFFFFFFFull;  // keeps the product small; the rest is scanned only
        }
    }
    if (saturated) return 0xFFFFFFFFu;
    u32 v = static_cast<u32>(value);
    return negative ? u32(0u - v) : v;
}

// Raises a reference count; it stays at its largest value rather than wrap
// back to 0, which would make a referenced record look unreferenced.
void CountReference(i16& count) {
    if (count < INT16_MAX) ++count;
}

// Character classes for the scanner's short way; everything else (quote,
// slash, backslash, control characters, bytes above 126) takes the long way.
enum CharClass : unsigned char { kSpecial, kPlain, kBlank, kLineEnd };

constexpr auto kCharClass = [] {
    std::array<CharClass, 256> table{};
    for (int c = 33; c <= 126; ++c) table[c] = kPlain;
    table['"'] = table['/'] = table['\\'] = kSpecial;
    table[' '] = table['\t'] = kBlank;
    table['\n'] = kLineEnd;
    return table;
}();

struct ReadAbort {};

struct InputFile {
    std::string name;
    common::TextInput text;
    long line = 0;  // line ends read from this file so far
};

// Identifiers come from the file, so they are hashed with a seed drawn for
// each read: a file cannot choose identifiers that all share one bucket and
// make every lookup walk them.
struct IdentifierHash {
    std::uint64_t seed = 0;
    std::size_t operator()(u32 id) const {
        std::uint64_t x = id ^ seed;  // the splitmix64 mixer
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return std::size_t(x ^ (x >> 31));
    }
};

std::uint64_t HashSeed() {
    std::uint64_t seed =
        std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        seed ^= (std::uint64_t(device()) << 32) | device();
    } catch (...) {
        // No random device: the clock alone still differs from run to run.
    }
    return seed;
}

template <typename T>
using IdentifierMap = std::unordered_map<u32, T*, IdentifierHash>;

class ReadContext {
public:
    explicit ReadContext(std::FILE* warnings) : warnings_(warnings) {}

    std::unique_ptr<SceneData> Run(const std::string& file_name) {
        scene_ = std::make_unique<SceneData>();
        PushInputFile(file_name);
        TopLevel();
        PopAllInputFiles();
        return std::move(scene_);
    }

    const std::string& message() const { return message_; }
    // The message, moved out: taking it cannot run out of memory.
    std::string TakeMessage() { return std::move(message_); }

private:
    // ---- Error path ----

    [[noreturn]] void ReaderFail(const std::string& text) {
        message_ = text.substr(0, kMessageSize - 1);
        throw ReadAbort{};
    }

    [[noreturn]] void ReaderFailAt(const char* text) {
        if (!top_) ReaderFail("Early EOF detected!\n");
        char buffer[kMessageSize];
        std::snprintf(buffer, sizeof buffer, "Error encountered on line %ld of file '%s':\n\t%s\n",
                      top_->line, top_->name.c_str(), text);
        message_ = buffer;
        throw ReadAbort{};
    }

    [[noreturn]] void CouldNotOpen(const std::string& name, const char* why = nullptr) {
        char buffer[kMessageSize];
        std::snprintf(buffer, sizeof buffer, why ? "could not open '%s': %s" : "could not open '%s'",
                      name.c_str(), why);
        ReaderFail(buffer);
    }

    [[noreturn]] void CouldNotRead(const std::string& name, int error) {
        char buffer[kMessageSize];
        std::snprintf(buffer, sizeof buffer, "could not read '%s': %s", name.c_str(),
                      std::strerror(error));
        ReaderFail(buffer);
    }

    // ---- Input files ----

    void PushInputFile(const std::string& name) {
        // The name is a C string in the file's text: a NUL ends it.
        std::string path(name.c_str());
        struct stat st;
        if (files_.size() >= kMaxOpenFiles || files_opened_ >= kMaxFilesPerRead)
            CouldNotOpen(path, "too many included files");
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) CouldNotOpen(path);
        auto file = std::make_unique<InputFile>();
        if (!file->text.Open(path)) CouldNotOpen(path);
        ++files_opened_;
        file->name = std::move(path);
        files_.push_back(std::move(file));
        top_ = files_.back().get();
    }

    void PopAllInputFiles() {
        files_.clear();
        top_ = nullptr;
    }

    // Closing the last file while a read is under way is a failure.
    void PopInputFile() {
        if (files_.empty()) return;
        files_.pop_back();
        top_ = files_.empty() ? nullptr : files_.back().get();
        if (!top_) ReaderFailAt("encountered unexpected EOF");
    }

    // ---- Scanner ----

    // A read error is no end of file: it ends the read.
    int NextByte() {
        if (!top_) return -1;
        int c = top_->text.Get();
        if (c < 0 && top_->text.Failed()) CouldNotRead(top_->name, top_->text.ReadError());
        return c;
    }

    // The next character with comments, escapes and line ends handled.
    // Ordinary characters and white space take the short way.
    int ScanChar() {
        int c;
        if (pushed_back_ != 0) {
            c = pushed_back_;
            pushed_back_ = 0;
        } else {
            c = NextByte();
        }
        if (c >= 0) {
            switch (kCharClass[c]) {
            case kPlain: return c;
            case kBlank: return ' ';
            case kLineEnd:
                ++top_->line;
                return ' ';
            default: break;
            }
        }
        return ScanSpecial(c);
    }

    // Kept out of line so that the short way of ScanChar inlines into ScanToken.
    [[gnu::noinline]] int ScanSpecial(int c) {
        switch (c) {
        case -1:
            return kEndOfInput;
        case '\t':
        case ' ':
            return ' ';
        case '\n':
            ++top_->line;
            return ' ';
        case '"':
            in_string_ = !in_string_;
            return in_string_ ? kOpenQuote : kCloseQuote;
        case '/': {
            int next = NextByte();
            if (next != '/') {
                pushed_back_ = next;
                return '/';
            }
            // A comment runs to the line end, unchecked, and counts as one space.
            for (;;) {
                next = NextByte();
                if (next == -1) return kEndOfInput;
                if (next == '\n') {
                    ++top_->line;
                    return ' ';
                }
            }
        }
        case '\\': {
            int next = NextByte();
            switch (next) {
            case 'b': return 8;
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            case '\n':
                ++top_->line;
                return '\n';
            case -1: return kEndOfInput;
            case 0:
                escaped_nul_ = true;
                return 0;
            default: return next;
            }
        }
        default:
            if (c >= 32 && c <= 126) return c;
            ReaderFailAt("non-printable character");
        }
    }

    // The short way for the bulk of a token: characters that ScanChar would
    // return unchanged (and, inside a string, plain spaces) are taken
    // straight from the buffered input.  False when none was taken.
    bool TakePlainRun(std::string& t, std::size_t max, bool in_string) {
        if (pushed_back_ != 0 || !top_) return false;
        const std::size_t before = t.size();
        if (in_string)
            top_->text.TakeRun([](unsigned char b) { return kCharClass[b] == kPlain || b == ' '; }, t, max);
        else
            top_->text.TakeRun([](unsigned char b) { return kCharClass[b] == kPlain; }, t, max);
        return t.size() != before;
    }

    static char StoredChar(int c) { return (c == kOpenQuote || c == kCloseQuote) ? '"' : char(c); }

    // The next token.  Strings and words go to `out` (at most limit - 1
    // characters, cut at a NUL); braces and end of input leave it as it was.
    int ScanToken(std::string& out, std::size_t limit) {
        int c;
        for (;;) {
            c = ScanChar();
            if (c == '{') return kOpenBrace;
            if (c == '}') return kCloseBrace;
            if (!IsSpace(c)) break;
        }
        if (c == kEndOfInput) return kEndOfInput;
        const std::size_t max = limit - 1;
        std::string& t = token_;
        t.clear();
        int kind;
        if (c == kOpenQuote) {
            kind = kString;
            for (;;) {
                if (t.size() == max) {
                    // Full: one more character is taken; only a closing quote ends the string.
                    if (ScanChar() == kEndOfInput) return kEndOfInput;
                    break;
                }
                if (TakePlainRun(t, max, true)) continue;
                c = ScanChar();
                if (c == kEndOfInput) return kEndOfInput;
                if (c == kCloseQuote) break;
                t.push_back(StoredChar(c));
            }
        } else {
            kind = kWord;
            t.push_back(StoredChar(c));
            for (;;) {
                if (t.size() == max) {
                    if (ScanChar() == kEndOfInput) return kEndOfInput;
                    break;
                }
                if (TakePlainRun(t, max, false)) continue;
                c = ScanChar();
                if (c == kEndOfInput) return kEndOfInput;
                if (IsSpace(c)) break;
                t.push_back(StoredChar(c));
            }
        }
        if (escaped_nul_) {
            escaped_nul_ = false;
            std::size_t nul = t.find('\0');
            if (nul != std::string::npos) t.resize(nul);
        }
        out.swap(t);
        return kind;
    }

    // ScanToken with words turned into tag numbers; INCLUDE is carried out
    // here and reads as a word that is no tag.
    int ReadToken(std::string& out, std::size_t limit) {
        int kind = ScanToken(out, limit);
        if (kind != kWord) return kind;
        int t = LookupTag(out);
        if (t == tag::kInclude) {
            Include();
            return kNoTag;
        }
        return t;
    }

    void Include() {
        if (include_depth_ >= kMaxNestedIncludes) ReaderFail("out of memory");
        ++include_depth_;
        ExpectOpen();
        std::string name;
        ReadToken(name, kValueLimit);
        ExpectClose();
        --include_depth_;
        PushInputFile(name);
    }

    void ExpectOpen() {
        if (ReadToken(scratch_, kTagLimit) != kOpenBrace) ReaderFailAt("missing {");
    }
    void ExpectClose() {
        if (ReadToken(scratch_, kTagLimit) != kCloseBrace) ReaderFailAt("missing }");
    }

    void SkipBlock() {
        ExpectOpen();
        for (int depth = 1; depth > 0;) {
            switch (ReadToken(scratch_, kTagLimit)) {
            case kOpenBrace: ++depth; break;
            case kCloseBrace: --depth; break;
            case kEndOfInput: PopInputFile(); break;
            default: break;
            }
        }
    }

    // Runs a block body: `accept(tag)` reads the value of a tag the block
    // knows and returns true; anything else is skipped with its body.
    template <typename Accept>
    void BlockLoop(Accept&& accept) {
        ExpectOpen();
        for (;;) {
            int code = ReadToken(block_buffer_, kTagLimit);
            if (code == kCloseBrace) return;
            if (code == kEndOfInput) {
                PopInputFile();
                continue;
            }
            if (code == kNoTag) continue;
            if (code >= tag::kInclude && accept(code)) continue;
            SkipBlock();
        }
    }

    // ---- Value readers ----

    // Reads the single word of a value body; the closing brace is checked
    // before the word is converted.
    const std::string& SingleWord() {
        ExpectOpen();
        value_.clear();
        ReadToken(value_, kValueLimit);
        ExpectClose();
        return value_;
    }

    void ReadReal(f32& field) { ParseDecimal(SingleWord(), field); }

    void ReadTriple(Float3& field) {
        ExpectOpen();
        value_.clear();
        for (f32* component : {&field.x, &field.y, &field.z}) {
            ReadToken(value_, kValueLimit);
            ParseDecimal(value_, *component);
        }
        ExpectClose();
    }

    void ReadInteger(i16& field) {
        field = static_cast<i16>(static_cast<std::uint16_t>(ParseUnsigned(SingleWord())));
    }

    void ReadLong(u32& field) { field = ParseUnsigned(SingleWord()); }

    void ReadFlag(i16& field) {
        const std::string& w = SingleWord();
        if (EqualsFolded(w, "TRUE")) field = 1;
        else if (EqualsFolded(w, "FALSE")) field = 0;
        else ReaderFailAt("value must be TRUE or FALSE");
    }

    template <std::size_t N>
    void ReadEnum(i16& field, const std::string_view (&names)[N]) {
        const std::string& w = SingleWord();
        for (std::size_t i = 0; i < N; ++i) {
            if (EqualsFolded(w, names[i])) {
                field = static_cast<i16>(i);
                return;
            }
        }
        ReaderFailAt("unrecognized enumerated value");
    }

    void ReadText(Text& field) { field = SingleWord(); }

    // `n` reals, each word converted through double precision.
    void ReadWideReals(f32* out, int n) {
        ExpectOpen();
        long_word_.clear();
        for (int i = 0; i < n; ++i) {
            ReadToken(long_word_, kLongWordLimit);
            out[i] = WideReal(long_word_);
        }
        ExpectClose();
    }

    template <typename T>
    static T* FindIdentifier(const IdentifierMap<T>& map, u32 id) {
        auto it = map.find(id);
        return it == map.end() ? nullptr : it->second;
    }

    template <typename T>
    static void RegisterIdentifier(IdentifierMap<T>& map, u32 id, T* record) {
        map[id] = record;  // the latest registration wins
    }

    // A reference resolves only to a record registered before it.
    template <typename T>
    T* ReadReference(const IdentifierMap<T>& map) {
        u32 id = 0;
        ReadLong(id);
        return FindIdentifier(map, id);
    }

    template <typename T>
    T* ReadCountedReference(const IdentifierMap<T>& map) {
        T* target = ReadReference(map);
        if (target) CountReference(target->reference_count);
        return target;
    }

    // ---- Counted lists ----

    // An entry of a counted list: without a count the list takes one entry
    // (`make_one` allocates it); entries beyond the count are skipped.
    template <typename T, typename MakeOne, typename ReadEntry>
    void ReadCountedEntry(i16& count, Array<T>& array, int& index, MakeOne&& make_one,
                          ReadEntry&& read_entry) {
        if (count == 0) {
            count = 1;
            make_one();
            index = 0;
        }
        if (index < count && array && std::size_t(index) < array->size()) {
            read_entry((*array)[std::size_t(index)]);
            ++index;
        } else {
            SkipBlock();
        }
    }

    // COUNT of a counted list: the count as read, a new array of that size
    // (`allocate`), and for most lists the entry index back to 0.
    template <typename Allocate>
    void ReadCount(i16& count, int& index, bool reset_index, Allocate&& allocate) {
        ReadInteger(count);
        allocate(count);
        if (reset_index) index = 0;
    }

    template <typename T>
    static void NewArray(Array<T>& array, i16 count, const T& value = T{}) {
        array.emplace(std::size_t(count > 0 ? count : 0), value);
    }

    // Vertex and facet lists count the entries actually read, so their
    // arrays grow as entries arrive, within the room their COUNT reserved: a
    // large COUNT costs no memory until entries come, and a reserved array
    // never moves, which keeps facet addresses valid.  The elements below
    // the entry index (a late COUNT) hold `blank`.
    template <typename T>
    static void NewGrowingArray(Array<T>& array, i16 count, int index, const T& blank) {
        std::size_t room = std::size_t(count > 0 ? count : 0);
        array.emplace();
        array->reserve(room);
        array->assign(std::min(room, std::size_t(index)), blank);
    }

    template <typename T, typename MakeOne, typename ReadEntry>
    void ReadGrowingEntry(i16& count, Array<T>& array, int& index, const T& blank,
                          MakeOne&& make_one, ReadEntry&& read_entry) {
        if (count == 0) {
            count = 1;
            index = 0;
            make_one();
        }
        if (index < count && array && std::size_t(index) < array->capacity()) {
            while (array->size() <= std::size_t(index)) array->push_back(blank);
            read_entry((*array)[std::size_t(index)]);
            ++index;
        } else {
            SkipBlock();
        }
    }

    // The facets a late COUNT leaves without an entry get the values an
    // empty FACET body gives.
    static Facet EmptyFacet() {
        Facet f;
        f.front_material = 0;
        f.back_material = 0;
        return f;
    }

    // Facets are referred to by address, so a replaced array is not simply
    // freed: the facets of it that can still be referred to are kept.
    void NewFacets(Shape& shape, i16 count, int index) {
        if (shape.facets) RetireFacets(*shape.facets);
        current_facet_ids_.clear();
        NewGrowingArray(shape.facets, count, index, EmptyFacet());
    }

    // Moves the facets of a replaced array that a reference can still reach
    // (through the facet map, or through the BASE_FACET of such a facet) to
    // SceneData::retired_facets and points those links at the moved ones.
    // Only facets of the array being replaced can link into it: objects and
    // other shapes were read before it existed or are read after it is gone.
    void RetireFacets(std::vector<Facet>& old) {
        if (current_facet_ids_.empty() || old.empty()) return;
        const Facet* begin = old.data();
        const Facet* end = begin + old.size();
        auto inside = [&](const Facet* f) {
            return f && !std::less<const Facet*>()(f, begin) && std::less<const Facet*>()(f, end);
        };
        std::vector<char> keep(old.size(), 0);
        std::vector<std::size_t> pending;
        auto mark = [&](const Facet* f) {
            std::size_t i = std::size_t(f - begin);
            if (!keep[i]) {
                keep[i] = 1;
                pending.push_back(i);
            }
        };
        for (u32 id : current_facet_ids_) {
            auto it = facets_.find(id);
            if (it != facets_.end() && inside(it->second)) mark(it->second);
        }
        std::size_t kept = 0;
        while (!pending.empty()) {
            std::size_t i = pending.back();
            pending.pop_back();
            ++kept;
            if (inside(old[i].base_facet)) mark(old[i].base_facet);
        }
        if (kept == 0) return;

        std::vector<Facet> moved;
        moved.reserve(kept);
        std::vector<std::size_t> slot(old.size());
        for (std::size_t i = 0; i < old.size(); ++i) {
            if (!keep[i]) continue;
            slot[i] = moved.size();
            moved.push_back(std::move(old[i]));
        }
        auto relocate = [&](Facet*& f) {
            if (inside(f)) f = &moved[slot[std::size_t(f - begin)]];
        };
        for (Facet& f : moved) relocate(f.base_facet);
        for (u32 id : current_facet_ids_) {
            auto it = facets_.find(id);
            if (it != facets_.end()) relocate(it->second);
        }
        scene_->retired_facets.push_back(std::move(moved));  // the buffer, and so the addresses, stay
    }

    // ---- Top level ----

    void TopLevel() {
        for (;;) {
            int code = ReadToken(top_buffer_, kTagLimit);
            switch (code) {
            case kEndOfInput:
                if (files_.size() <= 1) return;
                PopInputFile();
                continue;
            case kNoTag: continue;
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
            default:
                if (warnings_) std::fprintf(warnings_, "Unknown tag '%s'\n", top_buffer_.c_str());
                SkipBlock();
            }
        }
    }

    // ---- Palette, maps, materials, material tables ----

    void ReadPalette() {
        scene_->palette = std::make_unique<Palette>();
        Palette& p = *scene_->palette;
        BlockLoop([&](int t) {
            if (t == tag::kColorTable) ReadColorTable(p);
            else if (t == tag::kHueTable) ReadHueTable(p);
            else return false;
            return true;
        });
    }

    // COLOR_TABLE, HUE_TABLE and VERTEX_DATA: counted lists whose entry
    // index starts at 0 in each body and goes back to 0 at COUNT.
    template <typename T, typename ReadEntry>
    void ReadResettingList(i16& count, Array<T>& array, int entry_tag, ReadEntry&& read_entry) {
        int index = 0;
        BlockLoop([&](int t) {
            if (t == tag::kCount) {
                ReadCount(count, index, true, [&](i16 n) { NewArray(array, n); });
            } else if (t == entry_tag) {
                ReadCountedEntry(count, array, index, [&] { NewArray(array, 1); }, read_entry);
            } else {
                return false;
            }
            return true;
        });
    }

    void ReadColorTable(Palette& p) {
        ReadResettingList(p.color_count, p.colors, tag::kColorEntry,
                          [&](Float3& color) { ReadTriple(color); });
    }

    void ReadHueTable(Palette& p) {
        ReadResettingList(p.hue_count, p.hues, tag::kHueEntry,
                          [&](HueEntry& hue) { ReadHueEntry(hue); });
    }

    // The file gives the first index, then the last.
    void ReadHueEntry(HueEntry& hue) {
        ExpectOpen();
        std::string first, last;
        ReadToken(first, kValueLimit);
        hue.first_index = TruncatedLow16(WideReal(first));
        ReadToken(last, kValueLimit);
        ExpectClose();
        hue.last_index = TruncatedLow16(WideReal(last));
    }

    void ReadMap() {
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
        ExpectOpen();
        for (;;) {
            int code = ReadToken(block_buffer_, kTagLimit);
            if (code == kCloseBrace) return;
            if (code == kEndOfInput) PopInputFile();
            else if (code == tag::kName) ReadText(field);
            else SkipBlock();
        }
    }

    void ReadMaterial() {
        scene_->materials.push_back(std::make_unique<Material>());
        Material& m = *scene_->materials.back();
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kIdentifier:
                ReadLong(m.identifier);
                RegisterIdentifier(materials_, m.identifier, &m);
                break;
            case tag::kName: ReadText(m.name); break;
            case tag::kRenderingMode: ReadEnum(m.rendering_mode, kRenderingModes); break;
            case tag::kHue: ReadInteger(m.hue); break;
            case tag::kAlbedo: ReadReal(m.albedo); break;
            case tag::kDiffuseColor: ReadTriple(m.diffuse_color); break;
            case tag::kAmbientColor: ReadTriple(m.ambient_color); break;
            case tag::kTransparencyColor: ReadTriple(m.transparency_color); break;
            case tag::kSpecularColor: ReadTriple(m.specular_color); break;
            case tag::kSpecularExponent: ReadReal(m.specular_exponent); break;
            case tag::kRefractiveIndex: ReadReal(m.refractive_index); break;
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
                if (mt.count > 0) {
                    NewArray<Material*>(mt.materials, mt.count, nullptr);
                    index = 0;
                }
                break;
            case tag::kMaterialReference:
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
            case tag::kLodReplaces: s.lod_replaces = ReadReference(shapes_); break;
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
    }

    // A late COUNT does not reset the entry index; at the end the count is
    // the number of entries read, never more than the array holds.
    void ReadVertexList(Shape& s) {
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
            return true;
        });
        s.vertex_count = static_cast<i16>(
            std::min<std::size_t>(std::size_t(index), s.vertices ? s.vertices->size() : 0));
        // Nothing refers to a vertex by address: give back unused room.
        if (s.vertices) s.vertices->shrink_to_fit();
    }

    void ReadVertex(Vertex& v) {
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
                ReadCount(s.facet_count, index, false, [&](i16 n) { NewFacets(s, n, index); });
            } else if (t == tag::kFacet) {
                ReadGrowingEntry(
                    s.facet_count, s.facets, index, EmptyFacet(), [&] { NewFacets(s, 1, index); },
                    [&](Facet& f) { ReadFacet(f); });
            } else {
                return false;
            }
            return true;
        });
        s.facet_count = static_cast<i16>(
            std::min<std::size_t>(std::size_t(index), s.facets ? s.facets->size() : 0));
        // Unused room goes back only while no facet of the array can be
        // referred to, since giving it back moves the facets.
        if (s.facets && current_facet_ids_.empty()) s.facets->shrink_to_fit();
    }

    void ReadFacet(Facet& f) {
        f = Facet{};
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kIdentifier:
                ReadLong(f.identifier);
                RegisterIdentifier(facets_, f.identifier, &f);
                current_facet_ids_.push_back(f.identifier);
                break;
            case tag::kApplicationHandle: ReadLong(f.application_handle); break;
            case tag::kNormal3d: ReadTriple(f.normal); break;
            case tag::kVertexData: ReadVertexData(f); break;
            case tag::kIsDoublesided: ReadFlag(f.is_doublesided); break;
            case tag::kIsInterior: ReadFlag(f.is_interior); break;
            case tag::kBaseFacet: f.base_facet = ReadCountedReference(facets_); break;
            case tag::kFrontMaterial: ReadInteger(f.front_material); break;
            case tag::kBackMaterial: ReadInteger(f.back_material); break;
            default: return false;
            }
            return true;
        });
        if (f.front_material == -1) f.front_material = 0;
        if (f.back_material == -1) f.back_material = f.front_material;
    }

    void ReadVertexData(Facet& f) {
        ReadResettingList(f.vertex_index_count, f.vertex_indices, tag::kVertexInfo,
                          [&](i16& vertex_index) { ReadVertexInfo(vertex_index); });
    }

    // A VERTEX_INFO without INDEX gives index 0.
    void ReadVertexInfo(i16& vertex_index) {
        vertex_index = 0;
        BlockLoop([&](int t) {
            if (t != tag::kIndex) return false;
            ReadInteger(vertex_index);
            return true;
        });
    }

    // ---- Objects, lights, cameras, sounds ----

    void ReadObject() {
        scene_->objects.push_back(std::make_unique<SceneObject>());
        SceneObject& o = *scene_->objects.back();
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kIdentifier:
                ReadLong(o.identifier);
                RegisterIdentifier(objects_, o.identifier, &o);
                break;
            case tag::kName: ReadText(o.name); break;
            case tag::kApplicationHandle: ReadLong(o.application_handle); break;
            case tag::kInstanceOfShape: o.shape = ReadCountedReference(shapes_); break;
            case tag::kUsesMaterialTable:
                o.material_table = ReadCountedReference(material_tables_);
                break;
            case tag::kScaledBy: ReadTriple(o.scale); break;
            case tag::kLocation: ReadTriple(o.location); break;
            case tag::kRotation: {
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
            case tag::kFacetBehind: o.facet_behind = ReadCountedReference(facets_); break;
            default: return false;
            }
            return true;
        });
    }

    void ReadLight() {
        scene_->lights.push_back(std::make_unique<Light>());
        Light& l = *scene_->lights.back();
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kName: ReadText(l.name); break;
            case tag::kApplicationHandle: ReadLong(l.application_handle); break;
            case tag::kType: ReadEnum(l.type, kLightTypes); break;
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
        scene_->cameras.push_back(std::make_unique<Camera>());
        Camera& c = *scene_->cameras.back();
        BlockLoop([&](int t) {
            switch (t) {
            case tag::kName: ReadText(c.name); break;
            case tag::kApplicationHandle: ReadLong(c.application_handle); break;
            case tag::kFieldOfView: ReadReal(c.field_of_view); break;
            case tag::kAspectRatio: ReadReal(c.aspect_ratio); break;
            case tag::kProjectionType: ReadEnum(c.projection_type, kProjectionTypes); break;
            case tag::kAssociatedWith: c.associated_with = ReadCountedReference(objects_); break;
            default: return false;
            }
            return true;
        });
    }

    void ReadSound() {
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

    std::FILE* warnings_;
    std::string message_ = "No read error";
    std::unique_ptr<SceneData> scene_;

    std::vector<std::unique_ptr<InputFile>> files_;
    std::size_t files_opened_ = 0;  // in this read, for kMaxFilesPerRead
    InputFile* top_ = nullptr;
    int pushed_back_ = 0;  // 0: nothing pushed back
    bool in_string_ = false;
    bool escaped_nul_ = false;  // a NUL may stand in the token being scanned
    int include_depth_ = 0;

    std::string token_;         // ScanToken's working buffer
    std::string top_buffer_;    // the top-level loop's token; printed in warnings
    std::string block_buffer_;  // tags read by block loops
    std::string scratch_;       // brace checks and skipped bodies
    std::string value_;         // single values and triples
    std::string long_word_;     // words of BOUNDING_BOX, ROTATION and DATE

    const IdentifierHash hash_{HashSeed()};
    IdentifierMap<Material> materials_{0, hash_};
    IdentifierMap<MaterialTable> material_tables_{0, hash_};
    IdentifierMap<Shape> shapes_{0, hash_};
    IdentifierMap<Facet> facets_{0, hash_};
    std::vector<u32> current_facet_ids_;  // registered on the facet array being filled
    IdentifierMap<SceneObject> objects_{0, hash_};
};

}  // namespace

std::unique_ptr<SceneData> SceneReader::ReadSceneFile(const std::string& file_name) {
    message_ = "No read error";
    ReadContext context(warnings_);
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
