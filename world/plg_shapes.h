// The objects of a PLG file as its first whole read gave them, so that the
// object lines that name the file again make their objects from memory
// instead of reading the text once more.
//
// Each object made is a new one, as if the file had been read again: its
// own records, vertices, polygons, surfaces and surface map, with the
// vertices scaled by that line's scale.  Only what the records cannot give
// back is kept besides them: the vertex numbers as the file gives them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "world/world.h"

namespace world {

// One object of a PLG file.
class PlgShape {
public:
    // The shape of `object`, which the PLG loader has just read from the
    // vertex numbers in `coords` (x, y, z of each vertex line, in file
    // order).  False, with nothing kept, for an object whose records are not
    // of the form the loader makes.
    bool Take(const WorldObject& object, const std::vector<double>& coords);

    // A new object as the loader would read it with the load transform
    // `scale` and no shift; null when memory runs out (the World notes it).
    WorldObject* Make(World& w, const std::array<float, 3>& scale);

private:
    struct Level {
        std::int32_t size = 0;
        std::int16_t sort_mode = 0;
        std::int16_t vertex_count = 0;
        bool normals = false;
        std::uint32_t faces = 0;  // polygons of its list
    };
    struct Face {
        std::int16_t material = 0;
        std::int16_t index_count = 0;
        bool interior = false;
        std::uint16_t details = 0;  // detail polygons that follow it here
    };
    struct Colour {
        std::int16_t kind = 0;
        std::uint8_t hue = 0, value = 0;
    };
    std::vector<Level> levels_;
    std::vector<double> coords_;          // 3 per vertex of every level
    std::vector<Vector3> normals_;        // every vertex of each level with normals
    std::vector<Face> faces_;             // each polygon of a list, then its details
    std::vector<std::int16_t> indices_;   // every face's, as stored
    std::vector<Colour> colours_;         // the object's surfaces, in map order

    // The vertices and polygon normals that a scale gives, for the first
    // few scales met: lines that repeat a scale cost no normal.
    static constexpr std::size_t kScales = 64;
    struct Scaled {
        std::vector<Vector3> vertices;  // every level's
        std::vector<Vector3> normals;   // every face's, in the order of faces_
        Vector3 centre, box_min, box_max;  // the object's bounds
        std::int32_t radius = 0;
    };
    std::map<std::array<std::uint32_t, 3>, Scaled> scaled_;  // by the scale's bits
};

// The files read whole so far, by the DOS name they were opened by.
class PlgShapeFiles {
public:
    struct File {
        std::string path;  // the host file it was read from
        std::vector<PlgShape> objects;
    };
    File* Find(const std::string& dos_name) {
        auto found = files_.find(dos_name);
        return found == files_.end() ? nullptr : &found->second;
    }
    void Keep(const std::string& dos_name, File file) { files_[dos_name] = std::move(file); }

private:
    std::unordered_map<std::string, File> files_;
};

}  // namespace world
