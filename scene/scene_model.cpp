/*
 * Finds the material an object's facet index stands for, checking the index against both the
 * stored count and the array's real size, because the two can differ.
 */
#include "scene/scene_model.h"

namespace scene {

const Material* ObjectMaterial(const SceneObject& object, i16 index) {
    const MaterialTable* table = object.material_table;
    if (!table && object.shape) table = object.shape->material_table;
    if (!table || !table->materials) return nullptr;
    if (index < 0 || index >= table->count) return nullptr;
    if (static_cast<std::size_t>(index) >= table->materials->size()) return nullptr;
    return (*table->materials)[static_cast<std::size_t>(index)];
}

}  // namespace scene
