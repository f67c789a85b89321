/*
 * Finds an event's pointer position in logical pixels; for events that carry none it returns false
 * and leaves `out` untouched.
 */
#include "ui/event.h"

namespace velm_ui::event {

bool logical_position(const Event& e, Point& out) {
    if (auto* m = as<PointerMove>(e)) {
        out = m->logical();
        return true;
    }
    if (auto* b = as<PointerButtonEvent>(e)) {
        out = b->logical();
        return true;
    }
    if (auto* w = as<WheelEvent>(e)) {
        out = w->logical();
        return true;
    }
    return false;
}

}  // namespace velm_ui::event
