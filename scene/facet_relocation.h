// Facets are referred to by address (the facet map, BASE_FACET and
// FACET_BEHIND), so a facet array that a late COUNT replaces is not simply
// freed: the facets of it that a reference can still reach move to storage
// the scene keeps, and the links to them follow.
#pragma once

#include <vector>

#include "scene/identifier_map.h"
#include "scene/scene_model.h"

namespace scene {

// Moves the facets of `old` that a reference can still reach (through the
// facet map under one of `ids`, the identifiers registered on `old`, or
// through the BASE_FACET of such a facet) to a new array that `scene` keeps,
// and points those links at the moved facets.  Only facets of
// the array being replaced can link into it: objects and other shapes were
// read before it existed or are read after it is gone.
void RetireFacets(std::vector<Facet>& old, const std::vector<u32>& ids,
                  IdentifierMap<Facet>& facets, SceneData& scene);

}  // namespace scene
