#include "bench_ratio.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

namespace stagefire::bench {
namespace {

struct NameParts {
    std::string group;
    std::string role;  // "baseline" or the variant's name
    std::string args;  // everything after the role, with its leading '/'
};

std::optional<NameParts> Split(const std::string& name) {
    const auto first = name.find('/');
    if (first == std::string::npos) return std::nullopt;
    const auto second = name.find('/', first + 1);
    NameParts parts;
    parts.group = name.substr(0, first);
    parts.role = name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    parts.args = second == std::string::npos ? "" : name.substr(second);
    return parts;
}

std::mutex goals_mutex;  // guards goals(); benchmarks may register from static initialisers
std::map<std::string, double>& goals() {
    static std::map<std::string, double> table;
    return table;
}

}  // namespace

void SetGoal(const std::string& group_and_variant, double max_ratio) {
    std::lock_guard lock(goals_mutex);
    goals()[group_and_variant] = max_ratio;
}

std::vector<Ratio> ComputeRatios(const std::vector<Measurement>& measurements) {
    std::map<std::string, const Measurement*> baselines;  // group + args → baseline
    for (const auto& m : measurements) {
        if (auto parts = Split(m.name); parts && parts->role == "baseline") {
            baselines[parts->group + parts->args] = &m;
        }
    }
    std::vector<Ratio> ratios;
    std::lock_guard lock(goals_mutex);
    for (const auto& m : measurements) {
        auto parts = Split(m.name);
        if (!parts || parts->role == "baseline") continue;
        auto base = baselines.find(parts->group + parts->args);
        if (base == baselines.end() || base->second->real_time <= 0) continue;
        Ratio ratio;
        ratio.name = m.name;
        ratio.baseline = base->second->name;
        ratio.ratio = m.real_time / base->second->real_time;
        if (auto goal = goals().find(parts->group + "/" + parts->role); goal != goals().end()) {
            ratio.goal = goal->second;
        }
        ratios.push_back(ratio);
    }
    return ratios;
}

std::string FormatRatio(const Ratio& ratio) {
    std::string line = fmt::format("{}: {:.2f}x of {}", ratio.name, ratio.ratio, ratio.baseline);
    if (ratio.goal) {
        line += fmt::format(" (goal <= {:.2f}: {})", *ratio.goal, ratio.met() ? "met" : "MISSED");
    }
    return line;
}

}  // namespace stagefire::bench
