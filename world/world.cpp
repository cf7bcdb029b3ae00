/*
 * Makes the lights and cameras of a World and links them into its lists. A failed allocation comes
 * back as null through each creation step. InitLight links its light at once, but a camera stays
 * off the list until AddCamera, so it can be current before FindCamera can find it.
 */
#include "world/world.h"

#include <memory>
#include <new>

#include "common/ascii.h"

namespace world {

World::World() {
    default_surface.kind = kUnlit;
    default_surface.hue = 15;
    default_surface.value = 128;
}

bool SameName(std::string_view a, std::string_view b) { return common::EqualsFolded(a, b); }

void AddLight(World& w, WorldLight* light) {
    if (!light) return;
    light->next = w.lights;
    w.lights = light;
}

void AddCamera(World& w, WorldCamera* camera) {
    if (!camera) return;
    camera->next = w.cameras;
    w.cameras = camera;
}

WorldCamera* FindCamera(const World& w, std::string_view name) {
    // The list runs newest first, so of two cameras with the same name the one added later is
    // found.
    for (WorldCamera* c = w.cameras; c; c = c->next) {
        if (SameName(c->name, name)) return c;
    }
    return nullptr;
}

WorldLight* InitLight(World& w) {
    WorldLight* light = NewRecord<WorldLight>(w);
    if (!light) return nullptr;
    AddLight(w, light);
    return light;
}

WorldLight* CreateLight(World& w) {
    WorldLight* light = InitLight(w);
    if (!light) return nullptr;
    Segment* s = CreateSegment(w, nullptr);
    if (!s) {
        // No light without its segment: the half-made one leaves the list.
        w.lights = light->next;
        return nullptr;
    }
    light->segment = s;
    return light;
}

WorldCamera* InitCamera(World& w) {
    return NewRecord<WorldCamera>(w);
}

WorldCamera* CreateCamera(World& w) {
    WorldCamera* camera = InitCamera(w);
    if (!camera) return nullptr;  // no segment without its camera
    Segment* s = CreateSegment(w, nullptr);
    // The camera is on no list yet, so there is nothing to unlink; its record stays in the World's
    // storage.
    if (!s) return nullptr;
    camera->segment = s;
    if (!w.current_camera) w.current_camera = camera;
    return camera;
}

}  // namespace world
