/*
 * Walks a parsed TOML table and gathers the names of settings whose values break their rule.
 * MisfitOptionKeys starts CheckTable at the top level with an empty prefix; CheckTable calls
 * itself for a [section], finds the rule for each full name and lets Fits judge the value. Names
 * without a rule are passed over.
 */
#include "launcher/options/options_check.h"

#include <cmath>
#include <optional>

#include "launcher/options/option_values.h"

namespace launcher {
namespace {

std::optional<double> NumberOf(const toml::node& node) {
    if (const auto* integer = node.as_integer()) return static_cast<double>(integer->get());
    if (const auto* floating = node.as_floating_point()) return floating->get();
    return std::nullopt;
}

bool Fits(const OptionKeyRule& rule, const toml::node& node) {
    switch (rule.form) {
        case OptionForm::kBool: return node.is_boolean();
        case OptionForm::kText: return node.is_string();
        case OptionForm::kInteger:
        case OptionForm::kNumber: {
            if (const auto* text = node.as_string()) return !rule.word.empty() && text->get() == rule.word;
            // A whole number written as 2.0 is refused here, while kNumber takes both 2 and 2.0.
            if (rule.form == OptionForm::kInteger && !node.is_integer()) return false;
            const std::optional<double> number = NumberOf(node);
            // TOML allows inf and nan, so finiteness is tested too; both range ends are accepted.
            return number && std::isfinite(*number) && *number >= rule.min && *number <= rule.max;
        }
    }
    return false;
}

void CheckTable(const toml::table& table, const std::string& prefix, std::vector<std::string>& misfits) {
    for (const auto& [key, node] : table) {
        const std::string name = prefix + std::string(key.str());
        // A [section] of the file: its keys read as "<section>_<key>" (one level, as the key map takes them).
        if (const toml::table* inner = node.as_table(); inner && prefix.empty() && !FindOptionKeyRule(name)) {
            // The prefix is no longer empty inside, which stops a second descent.
            CheckTable(*inner, name + "_", misfits);
            continue;
        }
        const OptionKeyRule* rule = FindOptionKeyRule(name);
        if (rule && !Fits(*rule, node)) misfits.push_back(name);
    }
}

}  // namespace

std::vector<std::string> MisfitOptionKeys(const toml::table& table) {
    std::vector<std::string> misfits;
    CheckTable(table, "", misfits);
    return misfits;
}

}  // namespace launcher
