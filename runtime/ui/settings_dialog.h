#pragma once
// Every configuration key by category, with its help text. An edited value is applied at once through
// the registry (so change callbacks run); "Save" writes the edited keys into the configuration file.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/cvar.h"
#include "runtime/ui/imgui_dialog.h"

namespace rex::ui {

class SettingsDialog final : public ImGuiDialog {
public:
    SettingsDialog(ImGuiDrawer* drawer, std::filesystem::path config_file);
    void OnDraw(ImGuiIO& io) override;

    // Applies `text` to the key and marks it for "Save"; false when the registry rejects it.
    bool Apply(const std::string& name, const std::string& text);
    // Writes the edited keys; false when the file cannot be replaced.
    bool Save();

private:
    void DrawKey(const cvar::FlagSummary& flag);

    std::filesystem::path config_file_;
    std::map<std::string, std::vector<cvar::FlagSummary>> by_category_;
    std::map<std::string, std::string> buffers_;  // the text being edited, by key
    std::string editing_;                          // the key whose text field has the focus
    std::set<std::string> edited_;
    std::string status_;
};

}  // namespace rex::ui
