#pragma once
// The binding groups of the keyboard section: the guitar's three sections of the language, then
// every other control under "Other controls".
#include <optional>
#include <string_view>
#include <vector>

#include "launcher/controls/control_labels.h"
#include "launcher/shell/texts.h"

namespace launcher {

struct BindingGroup {
    struct Row {
        int control = 0;
        const GuitarControl* guitar = nullptr;  // the guitar label entry, null when it has none
    };
    std::string_view heading;
    std::vector<Row> rows;
};

std::vector<BindingGroup> BindingGroups(const GuitarControlTable& table, const TextTable& texts);

}  // namespace launcher
