#include "scene/scene_tags.h"

#include <cstdint>

#include "common/ascii.h"

namespace scene {
namespace {

using common::UpperAscii;

// Upper-cased tag text -> number, the first position winning: a small
// open-addressing table, since every tag of the input is looked up here.
class TagIndex {
public:
    constexpr TagIndex() {
        for (int i = 0; i < int(std::size(kTagTable)); ++i) {
            std::string_view t = kTagTable[i];
            std::size_t slot = Hash(t) & kMask;
            while (slots_[slot].text.data() && slots_[slot].text != t) slot = (slot + 1) & kMask;
            if (!slots_[slot].text.data()) slots_[slot] = {t, i};
        }
    }
    int Find(std::string_view word) const {
        // Every tag begins with a letter; numbers and the like stop here.
        if (word.empty() || word.size() > kLongestTag || UpperAscii(word[0]) < 'A' ||
            UpperAscii(word[0]) > 'Z')
            return 0;
        char folded[kLongestTag];
        for (std::size_t i = 0; i < word.size(); ++i) folded[i] = UpperAscii(word[i]);
        std::string_view key(folded, word.size());
        for (std::size_t slot = Hash(key) & kMask; slots_[slot].text.data(); slot = (slot + 1) & kMask)
            if (slots_[slot].text == key) return slots_[slot].number;
        return 0;
    }

private:
    static constexpr std::size_t kMask = 511;
    static_assert(std::size(kTagTable) * 2 <= kMask + 1, "the index keeps half its slots free");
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
};

constexpr TagIndex kTagIndex;

}  // namespace

int LookupTag(std::string_view word) { return kTagIndex.Find(word); }

}  // namespace scene
