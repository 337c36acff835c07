#pragma once
// Every benchmark here is a pair measured in one run: "<group>/baseline[/args]" and
// "<group>/<variant>[/args]". The ratio of their times is what the report states and what goals are
// checked against, so that the figures do not depend on the machine. The pair is measured in rounds
// (see bench_rounds.h); a round's ratio compares a baseline and a variant measured back to back.
#include <optional>
#include <string>
#include <vector>

namespace stagefire::bench {

struct Measurement {
    std::string name;      // the benchmark's full name, as the library reports it
    double real_time = 0;  // per iteration, any unit, the same for all
    int round = 0;         // which round measured it
};

struct Ratio {
    std::string name;                // the variant's full name
    std::string baseline;            // the baseline's full name
    double ratio = 0;                // the median over rounds of variant time / baseline time
    double lowest = 0;               // the smallest round's ratio
    double highest = 0;              // the largest round's ratio
    int rounds = 0;                  // rounds that measured both
    std::optional<double> goal;      // the largest ratio allowed, when one was set
    // One unlucky round neither fails nor passes a goal: the median decides.
    bool met() const { return !goal || ratio <= *goal; }
};

// Where a benchmark belongs: its group with its arguments, and whether it is the group's baseline.
struct PairKey {
    std::string group_and_args;
    bool baseline = false;
};
std::optional<PairKey> KeyOf(const std::string& name);

// Records the goal for a variant (`group/variant`, without arguments), or for one of its argument sets
// (`group/variant/args`, the full name), which then wins over the variant's.
void SetGoal(const std::string& group_and_variant, double max_ratio);

// Pairs each variant with the baseline of the same group, arguments and round; variants without one
// (or with a zero baseline) are left out. One ratio per variant, in the order variants first appear.
std::vector<Ratio> ComputeRatios(const std::vector<Measurement>& measurements);

// One line per ratio: "<name>: <ratio>x of <baseline>[ (<n> rounds: <lowest>-<highest>)]
// [ (goal <= g: met|MISSED)]".
std::string FormatRatio(const Ratio& ratio);

}  // namespace stagefire::bench
