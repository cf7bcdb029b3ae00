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

class ValueReader {
public:
    SceneScanner& scanner() { return scanner_; }

protected:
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
        if (common::EqualsFolded(w, "TRUE")) field = 1;
        else if (common::EqualsFolded(w, "FALSE")) field = 0;
        else ReaderFailAt("value must be TRUE or FALSE");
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


    SceneScanner scanner_;
    std::string block_buffer_;  // tags read by block loops
    std::string value_;         // single values and triples
    std::string long_word_;     // words of BOUNDING_BOX, ROTATION and DATE
};

}  // namespace scene
