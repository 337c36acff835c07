#pragma once
// A graphics system whose gamma ramp answers a test sets case by case; it offers nothing else.
#include <cstdint>
#include <optional>

#include "runtime/gpu/graphics_system.h"

namespace postprocess_test {

class ScriptedGraphicsSystem final : public rex::system::IGraphicsSystem {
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
    rex::X_STATUS Setup(rex::ui::WindowedAppContext*) override { return rex::X_STATUS_SUCCESS; }
    rex::ui::Presenter* presenter() override { return nullptr; }
    rex::system::ImmediateDrawerProvider* immediate_drawer_provider() override { return nullptr; }
    void InitializeShaderStorage(const std::filesystem::path&, std::uint32_t, bool) override {}
    bool SetDrawObserver(rex::system::DrawObserverCallback, const void*) override { return false; }
    bool SetHostRendering(bool) override { return false; }
    bool SetOcclusionQueryCallback(rex::system::OcclusionQueryCallback, void*) override { return false; }
    bool SetSignalGate(rex::system::SignalGateCallback, void*) override { return false; }
    bool GetSwapCounters(std::uint64_t*, std::uint64_t*) override { return false; }
    void SetSwapCallback(rex::system::SwapCallback, void*) override {}

private:
    std::optional<rex::system::GammaRamp> answer_;
    int calls_ = 0;
};

}  // namespace postprocess_test
