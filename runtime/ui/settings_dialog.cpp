/*
 * Shows the configuration flags by category and edits them through the registry. The list of flags
 * is taken once in the constructor, but their values are read anew on each frame, so a change made
 * elsewhere shows up. An accepted edit goes through Apply, which notes the name in edited_, and
 * Save writes the noted names to the file. status_ holds the last outcome for the line beside the
 * Save button.
 */
#include "runtime/ui/settings_dialog.h"

#include <imgui_stdlib.h>

#include "runtime/cvar_text.h"
#include "runtime/logging.h"
#include "runtime/ui/config_file_edit.h"

namespace rex::ui {

SettingsDialog::SettingsDialog(ImGuiDrawer* drawer, std::filesystem::path config_file)
    : ImGuiDialog(drawer), config_file_(std::move(config_file)) {
    for (cvar::FlagSummary& flag : cvar::ListFlags()) {
        // A copy, because the next line moves the whole flag away.
        const std::string category = flag.category.empty() ? "General" : flag.category;
        by_category_[category].push_back(std::move(flag));
    }
}

bool SettingsDialog::Apply(const std::string& name, const std::string& text) {
    if (!cvar::SetFlagByName(name, text)) {
        status_ = "Rejected: " + name + " = " + text;
        return false;
    }
    edited_.insert(name);
    status_.clear();
    return true;
}

bool SettingsDialog::Save() {
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& [category, flags] : by_category_) {
        for (const cvar::FlagSummary& flag : flags) {
            if (edited_.count(flag.name) == 0) continue;
            // Takes the registry's present value, not the text once given to Apply, so a later
            // change from elsewhere is what gets saved.
            values.emplace_back(flag.name, TomlValueText(flag.type, cvar::GetFlagByName(flag.name)));
        }
    }
    std::string reason;
    const bool saved = SaveConfigValues(config_file_, values, &reason);
    if (saved) {
        // Cleared on success alone: after a failed save the same keys are still marked for another
        // try.
        edited_.clear();
        status_ = "Saved to " + config_file_.string();
    } else {
        status_ = "Cannot save " + config_file_.string();
        REX_LOG_ERROR("[ui] settings: cannot save {}: {}", config_file_.string(), reason);
    }
    return saved;
}

void SettingsDialog::DrawKey(const cvar::FlagSummary& flag) {
    ImGui::PushID(flag.name.c_str());
    const std::string current = cvar::GetFlagByName(flag.name);
    if (flag.type == cvar::FlagType::kBool) {
        bool value = cvar::ParseBoolText(current);
        if (ImGui::Checkbox(flag.name.c_str(), &value)) Apply(flag.name, value ? "true" : "false");
    } else if (!flag.allowed_values.empty()) {
        if (ImGui::BeginCombo(flag.name.c_str(), current.c_str())) {
            for (const std::string& allowed : flag.allowed_values) {
                if (ImGui::Selectable(allowed.c_str(), allowed == current)) Apply(flag.name, allowed);
            }
            ImGui::EndCombo();
        }
    } else {
        std::string& buffer = buffers_[flag.name];
        // Follows the registry until the field has the focus; reloading during an edit would wipe
        // what is being typed.
        if (editing_ != flag.name) buffer = current;
        ImGui::InputText(flag.name.c_str(), &buffer);
        if (ImGui::IsItemActive()) {
            editing_ = flag.name;
        } else if (editing_ == flag.name) {
            // On the frame the focus leaves, editing_ still named this key above, so the buffer
            // kept the typed text for the Apply below. The next frame reloads it from the
            // registry, which also replaces a rejected text with the value in force.
            editing_.clear();
        }
        if (ImGui::IsItemDeactivatedAfterEdit()) Apply(flag.name, buffer);
    }
    if (!flag.description.empty()) ImGui::TextDisabled("%s", flag.description.c_str());
    ImGui::PopID();
}

void SettingsDialog::OnDraw(ImGuiIO& io) {
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.1f, io.DisplaySize.y * 0.1f), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.8f, io.DisplaySize.y * 0.8f), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoSavedSettings)) {
        if (ImGui::Button("Save")) Save();
        ImGui::SameLine();
        // The temporary path string lives until the end of this statement, long enough for the
        // call.
        ImGui::TextUnformatted(status_.empty() ? config_file_.string().c_str() : status_.c_str());
        ImGui::Separator();
        // A child region scrolls by itself, so the Save button and the status stay in view.
        ImGui::BeginChild("keys");
        for (const auto& [category, flags] : by_category_) {
            if (!ImGui::CollapsingHeader(category.c_str())) continue;
            for (const cvar::FlagSummary& flag : flags) DrawKey(flag);
        }
        ImGui::EndChild();
    }
    ImGui::End();
}

}  // namespace rex::ui
