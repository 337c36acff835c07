/*
 * Turns the times gathered over all rounds into one median ratio per variant and sets it against a
 * goal. KeyOf splits a benchmark's name at its slashes, and ComputeRatios uses the parts to divide
 * a variant's time by that of its baseline from the same round. Goals sit in one mutex-guarded
 * table that SetGoal fills, so a goal counts only if it is set before ComputeRatios runs.
 * FormatRatio then puts a finished ratio into words.
 */
#include "bench_ratio.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace stagefire::bench {
namespace {

std::mutex goals_mutex;  // guards goals(); benchmarks may register from static initialisers
// The table is built on first use, so a static initialiser in another file can set a goal whatever
// order the files are initialised in.
std::map<std::string, double>& goals() {
    static std::map<std::string, double> table;
    return table;
}

// Takes a copy because it sorts. The list must not be empty, or middle - 1 would wrap. For 1.0,
// 1.2, 1.4 and 2.0 the result is (1.2 + 1.4) / 2 = 1.3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

// "g/fast/8" gives "g/8" and "g/baseline/8" gives the same, so they pair up. A name without a
// slash belongs to no pair.
std::optional<PairKey> KeyOf(const std::string& name) {
    const auto first = name.find('/');
    if (first == std::string::npos) return std::nullopt;
    const auto second = name.find('/', first + 1);
    const std::string role = name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    const std::string args = second == std::string::npos ? "" : name.substr(second);
    return PairKey{name.substr(0, first) + args, role == "baseline"};
}

void SetGoal(const std::string& group_and_variant, double max_ratio) {
    std::lock_guard lock(goals_mutex);
    goals()[group_and_variant] = max_ratio;
}

std::vector<Ratio> ComputeRatios(const std::vector<Measurement>& measurements) {
    // The pointers lead into `measurements`, which must stay unchanged while they are used.
    std::map<std::pair<std::string, int>, const Measurement*> baselines;  // (group + args, round)
    std::vector<std::string> variants;                                    // in order of appearance
    std::map<std::string, std::vector<const Measurement*>> variant_rounds;
    for (const auto& m : measurements) {
        const auto key = KeyOf(m.name);
        if (!key) continue;
        if (key->baseline) {
            baselines[{key->group_and_args, m.round}] = &m;
        } else {
            auto& rounds = variant_rounds[m.name];
            if (rounds.empty()) variants.push_back(m.name);
            rounds.push_back(&m);
        }
    }
    std::vector<Ratio> ratios;
    std::lock_guard lock(goals_mutex);
    for (const std::string& name : variants) {
        const auto key = KeyOf(name);
        Ratio ratio;
        ratio.name = name;
        std::vector<double> values;
        for (const Measurement* m : variant_rounds[name]) {
            const auto base = baselines.find({key->group_and_args, m->round});
            // A round without a usable baseline is dropped for this variant; its other rounds
            // still count.
            if (base == baselines.end() || base->second->real_time <= 0) continue;
            ratio.baseline = base->second->name;
            values.push_back(m->real_time / base->second->real_time);
        }
        if (values.empty()) continue;
        ratio.ratio = Median(values);
        ratio.lowest = *std::min_element(values.begin(), values.end());
        ratio.highest = *std::max_element(values.begin(), values.end());
        ratio.rounds = static_cast<int>(values.size());
        // Cuts off the arguments: "g/fast/8" becomes "g/fast". Without a second slash, find
        // returns npos and the whole name stays.
        const std::string role = name.substr(0, name.find('/', name.find('/') + 1));
        // A goal for one argument set wins over the variant's goal for all of them.
        if (auto goal = goals().find(name); goal != goals().end()) {
            ratio.goal = goal->second;
        } else if (auto variant_goal = goals().find(role); variant_goal != goals().end()) {
            ratio.goal = variant_goal->second;
        }
        ratios.push_back(ratio);
    }
    return ratios;
}

std::string FormatRatio(const Ratio& ratio) {
    std::string line = fmt::format("{}: {:.2f}x of {}", ratio.name, ratio.ratio, ratio.baseline);
    if (ratio.rounds > 1) line += fmt::format(" ({} rounds: {:.2f}-{:.2f})", ratio.rounds, ratio.lowest, ratio.highest);
    if (ratio.goal) {
        line += fmt::format(" (goal <= {:.2f}: {})", *ratio.goal, ratio.met() ? "met" : "MISSED");
    }
    return line;
}

}  // namespace stagefire::bench
