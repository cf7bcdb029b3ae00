// The identifier a record carries in one export of the world as a scene.
#pragma once

#include <cstdint>

namespace world {

// Set by the export as it first names the record; `run` tells which export
// set it, so each export numbers the records afresh.
struct ExportTag {
    std::uint32_t run = 0;
    std::uint32_t id = 0;
};

}  // namespace world
