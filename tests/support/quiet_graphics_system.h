#pragma once
// A graphics system that offers nothing: set-up succeeds, there is no presenter or drawer provider, and
// every operation answers "not offered". Tests derive from it and override what they look at.
#include "runtime/gpu/graphics_system.h"

namespace stagefire::test {

class QuietGraphicsSystem : public rex::system::IGraphicsSystem {
public:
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
    bool GetGammaRamp(rex::system::GammaRamp*) override { return false; }
};

}  // namespace stagefire::test
