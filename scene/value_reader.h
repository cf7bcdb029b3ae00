// The value readers of the scene reader, on top of its scanner: block
// bodies, single values, triples, flags, enumerations, texts, references
// through the identifier maps, and the counted lists (COUNT and entries).
// Every value is a braced body; a malformed one fails through the
// scanner's error path.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/ascii.h"
#include "common/number_text.h"
#include "common/real_text.h"
#include "scene/identifier_map.h"
#include "scene/scene_model.h"
#include "scene/scene_scanner.h"
#include "scene/scene_tags.h"

namespace scene {

// An unsigned integer after leading white space, its base given by its
// prefix; 0 when the word holds no digits.
u32 ParseUnsigned(std::string_view word);

// The decimal real at the start of `word` (after white space), converted
// as strtof/strtod would.  False, and `out` untouched, when there is none.
template <typename T>
bool ParseDecimal(std::string_view word, T& out) {
    std::size_t i = 0;
    while (i < word.size() && common::IsAsciiSpace(static_cast<unsigned char>(word[i]))) ++i;
    return common::ScanDecimalReal(word.substr(i), out) != 0;
}

// A real through double precision, 0 when the word holds no number.
f32 WideReal(std::string_view word);

// The integer part of `f` (truncated toward zero), its low 16 bits.
i16 TruncatedLow16(f32 f);

// Raises a reference count; it stays at its largest value rather than wrap
// back to 0, which would make a referenced record look unreferenced.
inline void CountReference(i16& count) {
    if (count < INT16_MAX) ++count;
}

// The kind of record an identifier map holds, for findings.
template <typename T>
constexpr RecordKind KindOf() {
    if constexpr (std::is_same_v<T, Material>) return RecordKind::kMaterial;
    else if constexpr (std::is_same_v<T, MaterialTable>) return RecordKind::kMaterialTable;
    else if constexpr (std::is_same_v<T, Shape>) return RecordKind::kShape;
    else if constexpr (std::is_same_v<T, Facet>) return RecordKind::kFacet;
    else return RecordKind::kObject;
}

class ValueReader {
public:
    SceneScanner& scanner() { return scanner_; }

protected:
    // ---- Findings, only while a listener is set (diag_ not null) ----

    // The checks: out of line and cold, so that a read without a listener
    // runs the same code as before, but for the test of diag_.
    [[gnu::cold]] void CheckNumber(const SceneScanner::Token& word, std::size_t used, const std::string& kept);
    // `kept`: the field's value after the reading.
    [[gnu::cold]] void CheckReal(const SceneScanner::Token& word, f32 kept);
    [[gnu::cold]] void CheckWideReal(const SceneScanner::Token& word);
    [[gnu::cold]] void CheckInteger(const SceneScanner::Token& word);
    // A tag in a block that does not take it, or a brace or string where a
    // tag belongs: skipped with its body.
    [[gnu::cold]] void Misplaced(int code);
    // A word that is no tag, dropped alone.
    [[gnu::cold]] void NoTag();
    // The block loop's tag, for the findings about its value.
    [[gnu::cold]] void NoteTag(int code);
    // An entry a full list drops: reported once per list body.
    [[gnu::cold]] void Dropped(i16 count);
    [[gnu::cold]] void BadValueFinding(const char* text, const std::string& what);

    // The scanner's operations, by the names the block parsers use.
    int ReadToken(std::string& out, std::size_t limit) { return scanner_.ReadToken(out, limit); }
    void ExpectOpen() { scanner_.ExpectOpen(); }
    void ExpectClose() { scanner_.ExpectClose(); }
    void SkipBlock() { scanner_.SkipBlock(); }
    void PopInputFile() { scanner_.PopInputFile(); }
    [[noreturn]] void ReaderFailAt(const char* text) { scanner_.ReaderFailAt(text); }

    // Runs a block body: `accept(tag)` reads the value of a tag the block
    // knows and returns true; anything else is skipped with its body.
    template <typename Accept>
    void BlockLoop(Accept&& accept) {
        ExpectOpen();
        for (;;) {
            int code = scanner_.ReadBlockCode(block_buffer_);
            if (code == kCloseBrace) {
                if (diag_) scanner_.CloseBlock();
                return;
            }
            if (code == kEndOfInput) {
                PopInputFile();
                continue;
            }
            if (diag_) NoteTag(code);
            if (code == kNoTag) continue;
            if (code >= tag::kInclude && accept(code)) continue;
            if (diag_) Misplaced(code);
            SkipBlock();
        }
    }

    // Reads the single word of a value body; the closing brace is checked
    // before the word is converted.
    const std::string& SingleWord() {
        if (scanner_.ShortBody(1, kValueLimit, [&](int, std::string_view w) { value_.assign(w); }))
            return value_;
        ExpectOpen();
        value_.clear();
        ReadToken(value_, kValueLimit);
        ExpectClose();
        return value_;
    }

    // SingleWord for the readers that convert the word at once: a view
    // into the input when the body was taken the short way, valid until
    // the next read.
    std::string_view SingleWordView() {
        std::string_view word;
        if (scanner_.ShortBody(1, kValueLimit, [&](int, std::string_view w) { word = w; })) return word;
        return SingleWord();
    }

    void ReadReal(f32& field) {
        if (f32 v[1]; scanner_.ShortReals(v)) {
            field = v[0];
            return;
        }
        ParseDecimal(SingleWordView(), field);
        if (diag_) CheckReal(scanner_.Previous(), field);
    }

    void ReadTriple(Float3& field) {
        if (f32 v[3]; scanner_.ShortReals(v)) {
            field = Float3{v[0], v[1], v[2]};
            return;
        }
        f32* const components[] = {&field.x, &field.y, &field.z};
        if (scanner_.ShortBody(3, kValueLimit, [&](int i, std::string_view w) { ParseDecimal(w, *components[i]); }))
            return;
        ExpectOpen();
        value_.clear();
        for (f32* component : components) {
            ReadToken(value_, kValueLimit);
            ParseDecimal(value_, *component);
            if (diag_ && scanner_.Current().code != kCloseBrace) CheckReal(scanner_.Current(), *component);
        }
        ExpectClose();
    }

    void ReadInteger(i16& field) {
        if (u32 v; scanner_.ShortUnsigned(v)) {
            field = static_cast<i16>(static_cast<std::uint16_t>(v));
            return;
        }
        field = static_cast<i16>(static_cast<std::uint16_t>(ParseUnsigned(SingleWordView())));
        if (diag_) CheckInteger(scanner_.Previous());
    }

    void ReadLong(u32& field) {
        if (scanner_.ShortUnsigned(field)) return;
        field = ParseUnsigned(SingleWordView());
        if (diag_) CheckInteger(scanner_.Previous());
    }

    // The value word of the body just read fails to be one of `what`.
    [[noreturn]] void BadValue(const char* text, const std::string& what) {
        if (diag_) BadValueFinding(text, what);
        ReaderFailAt(text);
    }

    void ReadFlag(i16& field) {
        const std::string& w = SingleWord();
        if (common::EqualsFolded(w, "TRUE")) field = 1;
        else if (common::EqualsFolded(w, "FALSE")) field = 0;
        else BadValue("value must be TRUE or FALSE", "not TRUE or FALSE");
    }

    template <std::size_t N>
    void ReadEnum(i16& field, const std::string_view (&names)[N]) {
        const std::string& w = SingleWord();
        for (std::size_t i = 0; i < N; ++i) {
            if (common::EqualsFolded(w, names[i])) {
                field = static_cast<i16>(i);
                return;
            }
        }
        std::string all = "none of ";
        for (std::size_t i = 0; i < N; ++i) (all += i ? ", " : "") += names[i];
        BadValue("unrecognized enumerated value", all);
    }

    void ReadText(Text& field) { field = SingleWord(); }

    // `n` reals, each word converted through double precision.
    void ReadWideReals(f32* out, int n) {
        ExpectOpen();
        long_word_.clear();
        for (int i = 0; i < n; ++i) {
            ReadToken(long_word_, kLongWordLimit);
            out[i] = WideReal(long_word_);
            if (diag_ && scanner_.Current().code != kCloseBrace) CheckWideReal(scanner_.Current());
        }
        ExpectClose();
    }

    template <typename T>
    static T* FindIdentifier(const IdentifierMap<T>& map, u32 id) {
        auto it = map.find(id);
        return it == map.end() ? nullptr : it->second;
    }

    // Called just after the IDENTIFIER's value is read.
    template <typename T>
    void RegisterIdentifier(IdentifierMap<T>& map, u32 id, T* record) {
        map[id] = record;  // the latest registration wins
        if (diag_) diag_->Defined(KindOf<T>(), id, scanner_.Previous().at);
    }

    // A reference resolves only to a record registered before it.
    template <typename T>
    T* ReadReference(const IdentifierMap<T>& map) {
        u32 id = 0;
        ReadLong(id);
        T* found = FindIdentifier(map, id);
        if (diag_ && !found) diag_->Unresolved(KindOf<T>(), id, scanner_.Previous().at);
        return found;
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
            if (diag_) Dropped(count);
            SkipBlock();
        }
    }

    // Entries after the one just read, each taken whole by `take(entry)`
    // while the list has room for it, as ReadCountedEntry would store them.
    template <typename T, typename Take>
    static void TakeMoreEntries(i16 count, Array<T>& array, int& index, Take&& take) {
        while (index < count && array && std::size_t(index) < array->size() &&
               take((*array)[std::size_t(index)]))
            ++index;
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

    // Whether a growing list stores entry `index`.
    template <typename T>
    static bool GrowingRoom(i16 count, const Array<T>& array, int index) {
        return index < count && array && std::size_t(index) < array->capacity();
    }
    // The element entry `index` goes to, in a list with room for it.
    template <typename T>
    static T& GrowingSlot(Array<T>& array, int index, const T& blank) {
        while (array->size() <= std::size_t(index)) array->push_back(blank);
        return (*array)[std::size_t(index)];
    }

    template <typename T, typename MakeOne, typename ReadEntry>
    void ReadGrowingEntry(i16& count, Array<T>& array, int& index, const T& blank,
                          MakeOne&& make_one, ReadEntry&& read_entry) {
        if (count == 0) {
            count = 1;
            index = 0;
            make_one();
        }
        if (GrowingRoom(count, array, index)) {
            read_entry(GrowingSlot(array, index, blank));
            ++index;
        } else {
            if (diag_) Dropped(count);
            SkipBlock();
        }
    }


    SceneScanner scanner_;
    ReadDiagnostics* diag_ = nullptr;  // null: nobody listens
    std::string tag_text_;             // the block loop's last tag, as written
    Place tag_at_;
    long dropped_list_ = -1;           // the list whose dropped entries were reported
    std::string block_buffer_;  // tags read by block loops
    std::string value_;         // single values and triples
    std::string long_word_;     // words of BOUNDING_BOX, ROTATION and DATE
};

}  // namespace scene
