/*
 * Rescues the facets of an outgoing array that are still referred to. It marks those reachable
 * from the identifier map, follows base links from them, packs the marked ones into a new array
 * and redirects the links.
 */
#include "scene/facet_relocation.h"

#include <cstddef>
#include <functional>

namespace scene {

void RetireFacets(std::vector<Facet>& old, const std::vector<u32>& ids,
                  IdentifierMap<Facet>& facets, SceneData& scene) {
    if (ids.empty() || old.empty()) return;
    const Facet* begin = old.data();
    const Facet* end = begin + old.size();
    // std::less orders unrelated pointers reliably, where a bare < need not. An identifier since
    // registered elsewhere fails this test and is left alone.
    auto inside = [&](const Facet* f) {
        return f && !std::less<const Facet*>()(f, begin) && std::less<const Facet*>()(f, end);
    };
    std::vector<char> keep(old.size(), 0);
    std::vector<std::size_t> pending;
    auto mark = [&](const Facet* f) {
        std::size_t i = std::size_t(f - begin);
        // Marking each facet once also ends the walk when base links form a loop.
        if (!keep[i]) {
            keep[i] = 1;
            pending.push_back(i);
        }
    };
    for (u32 id : ids) {
        auto it = facets.find(id);
        if (it != facets.end() && inside(it->second)) mark(it->second);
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
        // Keeping facets 1 and 3 gives them slots 0 and 1.
        slot[i] = moved.size();
        moved.push_back(std::move(old[i]));
    }
    auto relocate = [&](Facet*& f) {
        // A repeated identifier is harmless: its link already points outside the old array.
        if (inside(f)) f = &moved[slot[std::size_t(f - begin)]];
    };
    for (Facet& f : moved) relocate(f.base_facet);
    for (u32 id : ids) {
        auto it = facets.find(id);
        if (it != facets.end()) relocate(it->second);
    }
    scene.KeepFacets(std::move(moved));  // the buffer, and so the addresses, stay
}

}  // namespace scene
