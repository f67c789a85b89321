// An optional root interface for the automation driver's `status` command: the kind and text of
// the window's status line. A root offers it through Widget::query_interface.
#pragma once

#include <string>
#include <string_view>

namespace velm_ui::widget {

class StatusSource {
  public:
    static constexpr std::string_view k_interface_name = "velm_ui.status";
    virtual ~StatusSource() = default;
    virtual std::string status_kind() const = 0;  // e.g. "ready", "working", "success", "error"
    virtual std::string status_text() const = 0;
};

}  // namespace velm_ui::widget
