/*
 * Points the renderer's shared state at the fixture's profile and guest memory, starts its queue
 * with an executor that records what it runs, and drives calls through the tracker and the
 * renderer in step. SetUp must run first, because the play helpers use the registers and the queue
 * it prepares. The layout helpers put surface objects and device pointers into guest memory for a
 * played call to find.
 */
#include "tests/devuvo_z_avezirod/capture_fixture.h"

#include <fmt/format.h>

namespace devuvo_z_avezirod {
void PrintTo(const GuestSurface& surface, std::ostream* out) {
    *out << fmt::format("{{surface {:#x}: info {:#x}, colour/depth info {:#x}, {}x{}{}}}", surface.address,
                        surface.surface_info, surface.color_depth_info, surface.width, surface.height,
                        surface.is_depth ? ", depth" : "");
}
}  // namespace devuvo_z_avezirod

namespace capture_test {

void CaptureTest::SetUp() {
    TrackerTest::SetUp();
    dza::renderer::RendererState& state = dza::renderer::State();
    state.profile = &profile_;
    state.memory = memory_.get();
    state.has_device = true;
    state.queue.Start(false,
                      [this](RenderCommand& command) {
                          ++executed_;
                          last_inline_buffers_ = command.inline_buffer_count;
                          // Both counters are set before this return, so they hold with copies off
                          // as well.
                          if (!keep_copies_) return;
                          commands_.push_back(command);
                          // Taken from the executed command itself, not from the copy pushed
                          // above.
                          list_storage_.push_back(command.register_writes.data());
                      },
                      {});
    context_.r3.u64 = tracker_test::kDevice;
    context_.r1.u64 = kStack;
    LoadShadows();
}

void CaptureTest::Play(dza::CallKind kind, const std::function<void()>& inside) {
    tracker_->BeginCall(kind, context_.r3.u32, base_, false);
    dza::renderer::OnCallBegin(kind, context_, base_, false);
    if (inside) inside();
    // A null result means there is no record, and the renderer's capture is skipped.
    if (dza::CapturedCall* call = tracker_->EndCall(kind, base_, false)) {
        dza::renderer::OnCallCaptured(*call, *tracker_, context_, base_);
    }
}

void CaptureTest::PlayNested(dza::CallKind kind) {
    tracker_->BeginCall(kind, context_.r3.u32, base_, true);
    dza::renderer::OnCallBegin(kind, context_, base_, true);
    if (dza::CapturedCall* call = tracker_->EndCall(kind, base_, true)) {
        dza::renderer::OnCallCaptured(*call, *tracker_, context_, base_);
    }
}

dza::GuestSurface CaptureTest::MakeSurface(std::uint32_t address, std::uint32_t width, std::uint32_t height,
                                           bool depth) {
    // Width 1280 gives 1280 / 32 = 40 tiles, so 0x10028; a width that is no multiple of 32 is
    // rounded down.
    const std::uint32_t info = 0x10000 | (width / 32);  // 2x MSAA, pitch in tiles
    const std::uint32_t color_depth_info = (depth ? 0x10000 : 0x60000) | (address >> 8 & 0xFFF);
    Store32(address + 0x18, info);
    Store32(address + 0x1C, color_depth_info);
    // Sizes are stored less one: 1280x720 gives 1279 << 18 | 719 << 3 | 5 = 0x13FC167D.
    Store32(address + 0x24, (width - 1) << 18 | (height - 1) << 3 | 0x5);  // low bits: another field
    return {address, info, color_depth_info, width, height, static_cast<std::uint8_t>(depth ? 1 : 0)};
}

void CaptureTest::BindTargets() {
    for (std::uint32_t i = 0; i < 5; ++i) {
        const std::uint32_t address = kObjects + 0x1000 + 0x100 * i;
        // The last one, i = 4, is the depth surface of 1024x656.
        targets_[i] = MakeSurface(address, 1280 - 64 * i, 720 - 16 * i, i == 4);
        Shadow(i < 4 ? kColorTargets + 4 * i : kDepthTarget, address);
    }
}

void CaptureTest::StoreWords(std::uint32_t address, const std::vector<std::uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) Store32(address + 4 * static_cast<std::uint32_t>(i), words[i]);
}

void CaptureTest::Fill(int count) {
    for (int i = 0; i < count; ++i) dza::renderer::OnEndViewGeometry();
}

}  // namespace capture_test
