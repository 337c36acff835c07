// Completing "stagefire.toml" without breaking it: each key of the template that the file lacks comes
// with the comments that explain it, planned by the same editor as the settings dialog's save.
#include "src/startup_config_completion.h"

#include <vector>

namespace stagefire {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The template's keys, each with the comment block right above it; a key that shares its block with
// the key before it comes without the block.
std::vector<rex::ConfigKeyEdit> TemplateKeys(std::string_view config_template) {
    std::vector<rex::ConfigKeyEdit> keys;
    std::string pending;
    std::string_view rest = config_template;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);

        if (line.empty()) {
            pending.clear();
        } else if (line.front() == '#') {
            pending.append(line);
            pending.push_back('\n');
        } else if (const std::size_t equals = line.find('='); equals == std::string_view::npos) {
            pending.clear();
        } else {
            std::string_view key = line.substr(0, equals);
            while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
            rex::ConfigKeyEdit edit;
            edit.key = std::string(key);
            edit.block = pending;
            edit.block.append(line);
            edit.block.push_back('\n');
            keys.push_back(std::move(edit));
            pending.clear();
        }
    }
    return keys;
}

}  // namespace

Completion PlanCompletion(std::string_view content, std::string_view config_template) {
    return rex::PlanConfigEdit(content, TemplateKeys(config_template));
}

}  // namespace stagefire
