/*
 * Gives a widget a usable name, layout node and size when it overrides none of them.
 */
#include "ui/widget.h"

namespace velm_ui::widget {

std::string_view Widget::short_name() const {
    std::string_view t = type_name();
    std::size_t at = t.rfind("::");
    return at == std::string_view::npos ? t : t.substr(at + 2);
}

layout::NodeId Widget::build_layout(layout::Tree& tree) {
    return tree.leaf({}, this);
}

Size Widget::measure(const layout::MeasureInput& in) {
    // Width and height resolve separately: known width 40 with only an available height of 20
    // gives 40 by 20.
    return {in.known_width.value_or(in.available_width.value_or(0)),
            in.known_height.value_or(in.available_height.value_or(0))};
}

}  // namespace velm_ui::widget
