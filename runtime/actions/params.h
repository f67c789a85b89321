// Arguments a person supplies when invoking an action (the palette's text field, the automation
// driver's ARG). Actions take at most one text argument today, named "value".
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace velm_actions::params {

class ActionArgs {
  public:
    ActionArgs() = default;
    static ActionArgs with_text(std::string name, std::string value);

    void set_text(std::string name, std::string value);
    // A missing argument reads as empty text: builders never have to tell absent from empty.
    std::string text(std::string_view name) const;
    bool has(std::string_view name) const;

  private:
    std::map<std::string, std::string, std::less<>> texts_;
};

}  // namespace velm_actions::params
