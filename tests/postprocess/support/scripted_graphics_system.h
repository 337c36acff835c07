#pragma once
// A graphics system whose gamma ramp answers a test sets case by case; it offers nothing else.
#include <optional>

#include "tests/support/null_graphics_system.h"

namespace postprocess_test {

class ScriptedGraphicsSystem final : public stagefire::test::NullGraphicsSystem {
public:
    // Every later GetGammaRamp fills `ramp`, or fails when it is none.
    void AnswerGammaRamp(std::optional<rex::system::GammaRamp> ramp) { answer_ = ramp; }
    int gamma_ramp_calls() const { return calls_; }

    bool GetGammaRamp(rex::system::GammaRamp* ramp) override {
        ++calls_;
        if (!answer_ || !ramp) return false;
        *ramp = *answer_;
        return true;
    }

private:
    std::optional<rex::system::GammaRamp> answer_;
    int calls_ = 0;
};

}  // namespace postprocess_test
