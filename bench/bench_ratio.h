#pragma once
// Every benchmark here is a pair measured in one run: "<group>/baseline[/args]" and
// "<group>/<variant>[/args]". The ratio of their times is what the report states and what goals are
// checked against, so that the figures do not depend on the machine.
#include <optional>
#include <string>
#include <vector>

namespace stagefire::bench {

struct Measurement {
    std::string name;      // the benchmark's full name, as the library reports it
    double real_time = 0;  // per iteration, any unit, the same for all
};

struct Ratio {
    std::string name;                // the variant's full name
    std::string baseline;            // the baseline's full name
    double ratio = 0;                // variant time / baseline time
    std::optional<double> goal;      // the largest ratio allowed, when one was set
    bool met() const { return !goal || ratio <= *goal; }
};

// Records the goal for a variant (`group/variant`, without arguments).
void SetGoal(const std::string& group_and_variant, double max_ratio);

// Pairs each variant with the baseline of the same group and arguments; variants without one are left out.
std::vector<Ratio> ComputeRatios(const std::vector<Measurement>& measurements);

// One line per ratio: "<name>: <ratio>x of <baseline>[ (goal <= g: met|MISSED)]".
std::string FormatRatio(const Ratio& ratio);

}  // namespace stagefire::bench
