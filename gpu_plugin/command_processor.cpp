/*
 * Executes a guest's command ring on a thread of its own. Register writes place the ring and move
 * its write pointer under ring_mutex_, then signal ring_changed_; Run copies the ring and
 * ExecuteRing feeds its packets to a PacketExecutor, publishing the read pointer after each. The
 * executor has this object as its draw handler, and draws, swaps and sample counts go on to
 * callbacks held in slots with locks of their own. A guest sets the ring's base and size before
 * the write pointer, since either one resets both pointers.
 */
#include "gpu_plugin/command_processor.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/thread_start.h"
#include "rex/graphics/shader.h"
#include "runtime/gpu/command_ring.h"
#include "runtime/string_buffer.h"

namespace gpu_plugin {

namespace {

using rex::system::ShaderConstantUse;

// Keeps the low 29 bits, so 0xA0001000 and 0x1000 name the same physical byte. The size is the
// mask plus one, 0x20000000, and the range checks add in 64 bits so that a sum cannot wrap below
// it.
constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr std::uint64_t kPhysicalSize = 512u << 20;

// Each copy takes its length from the source bitmap, so the destination arrays must be at least as
// long.
ShaderConstantUse ConstantUseOf(const rex::graphics::UcodeConstantUsage& usage) {
    ShaderConstantUse use{};
    std::copy(usage.float_bitmap.begin(), usage.float_bitmap.end(), use.float_constants);
    use.loop_constants = usage.loop_bitmap;
    std::copy(usage.bool_bitmap.begin(), usage.bool_bitmap.end(), use.bool_constants);
    std::copy(usage.vertex_fetch_bitmap.begin(), usage.vertex_fetch_bitmap.end(), use.vertex_fetch_constants);
    use.float_dynamic_addressing = usage.float_dynamic_addressing ? 1 : 0;
    return use;
}

}  // namespace

CommandProcessor::CommandProcessor(std::function<std::uint8_t*()> memory_base)
    : memory_base_(std::move(memory_base)) {}

std::unique_ptr<CommandProcessor> CommandProcessor::Create(std::function<std::uint8_t*()> memory_base,
                                                           std::string& why) {
    std::unique_ptr<CommandProcessor> processor(new CommandProcessor(std::move(memory_base)));
    // Run begins under the ring's mutex: it waits here until thread_ names it.
    std::lock_guard lock(processor->ring_mutex_);
    std::optional<std::thread> thread = platform::StartThread(why, [raw = processor.get()] { raw->Run(); });
    // The lock is declared after the processor and so released before it is destroyed; the
    // destructor takes the same mutex.
    if (!thread) return nullptr;
    processor->thread_ = std::move(*thread);
    return processor;
}

// Does not drain the ring: the thread finishes the packet in hand, sees stop_ and leaves the rest.
// Setting the flag under the mutex keeps Run from missing it between its test and its sleep.
CommandProcessor::~CommandProcessor() {
    {
        std::lock_guard lock(ring_mutex_);
        stop_ = true;
    }
    ring_changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// The read pointer is that of the last finished packet. Swap counts are cut to their low 32 bits;
// SwapCounters gives the full values.
std::uint32_t CommandProcessor::ReadRegister(std::uint32_t offset) {
    std::lock_guard lock(ring_mutex_);
    switch (offset) {
        case rex::gpu::kRingBase:
            return ring_.address;
        case rex::gpu::kRingDwords:
            return ring_.dwords;
        case rex::gpu::kRingWritePointer:
            return ring_.write;
        case rex::gpu::kRingReadBack:
            return ring_.read_back;
        case rex::gpu::kRingReadPointer:
            return ring_.read;
        case rex::gpu::kRingSwapIssued:
            return static_cast<std::uint32_t>(swaps_issued_.load());
        case rex::gpu::kRingSwapsExecuted:
            return static_cast<std::uint32_t>(swaps_executed_.load());
        default:
            return 0;
    }
}

void CommandProcessor::WriteRegister(std::uint32_t offset, std::uint32_t value) {
    // The value is ignored: each write counts one swap, without the mutex and without waking
    // anyone.
    if (offset == rex::gpu::kRingSwapIssued) {
        swaps_issued_.fetch_add(1);
        return;
    }
    {
        std::lock_guard lock(ring_mutex_);
        switch (offset) {
            case rex::gpu::kRingBase:
                // The base is asked for anew at each write. While it is null, Run stays asleep
                // whatever the pointers say.
                ring_.base = memory_base_ ? memory_base_() : nullptr;
                ring_.address = value & kPhysicalMask;
                ring_.write = ring_.read = 0;
                // Counts up even when the same address is written again, so a pass under way
                // notices and does not store its old read pointer over the zero.
                ++ring_.generation;
                break;
            case rex::gpu::kRingDwords:
                ring_.dwords = value;
                ring_.write = ring_.read = 0;
                ++ring_.generation;
                break;
            // A ring at 0x1FFFF000 with 1024 dwords ends exactly at 0x20000000 and is accepted;
            // 1025 dwords are not. With a size of zero no pointer passes.
            case rex::gpu::kRingWritePointer:
                // A pointer outside the ring, or a ring outside physical memory, is ignored: the
                // processor would read past it.
                if (value < ring_.dwords && std::uint64_t{ring_.address} + 4ull * ring_.dwords <= kPhysicalSize)
                    ring_.write = value;
                break;
            case rex::gpu::kRingReadBack:
                ring_.read_back = value & kPhysicalMask;
                break;
            default:
                return;
        }
    }
    ring_changed_.notify_all();
}

// This and the next three setters skip the wait on the processor's own thread, where a callback
// removing itself would wait for its own return. Only a null callback waits: after a replacement,
// a call of the former one may still be using its user pointer.
bool CommandProcessor::SetDrawObserver(rex::system::DrawObserverCallback callback, const void* user) {
    observer_.Set(callback, user, !OnProcessorThread());
    return true;
}

void CommandProcessor::SetSignalGate(rex::system::SignalGateCallback gate) {
    gate_.Set(gate, nullptr, !OnProcessorThread());
}

void CommandProcessor::SetSwapCallback(rex::system::SwapCallback callback, void* user) {
    swap_callback_.Set(callback, user, !OnProcessorThread());
}

void CommandProcessor::SetOcclusionQueryCallback(rex::system::OcclusionQueryCallback callback, void* user) {
    occlusion_.Set(callback, user, !OnProcessorThread());
}

// Either pointer may be null. The counters are loaded one after the other, so a swap may fall
// between them.
void CommandProcessor::SwapCounters(std::uint64_t* issued, std::uint64_t* executed) const {
    if (issued)
        *issued = swaps_issued_.load();
    if (executed)
        *executed = swaps_executed_.load();
}

// The read pointer moves only after a packet and its gate call are done, so catching up means
// their effects are in place. False means the time ran out, as it would inside a callback, where
// the processor's thread would be waiting for itself.
bool CommandProcessor::WaitIdle(int timeout_ms) {
    std::unique_lock lock(ring_mutex_);
    return ring_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return ring_.read == ring_.write; });
}

ProcessorCounts CommandProcessor::counts() {
    std::lock_guard lock(ring_mutex_);
    return counts_;
}

void CommandProcessor::Run() {
    std::unique_lock lock(ring_mutex_);
    while (true) {
        ring_changed_.wait(lock, [&] { return stop_ || (ring_.base != nullptr && ring_.read != ring_.write); });
        if (stop_)
            return;
        // Works from a copy so that the mutex is free while packets run; registers stay
        // accessible, and a changed generation tells the pass that its copy is stale.
        const Ring ring = ring_;
        lock.unlock();
        ExecuteRing(ring);
        lock.lock();
    }
}

// Executes packet by packet from the read pointer to the write pointer, storing the read pointer
// after each one. Another ring base or size set meanwhile ends the pass.
void CommandProcessor::ExecuteRing(const Ring& ring) {
    // The executor outlives a pass, so registers and bound shaders carry over from one to the
    // next, even to another ring. Only a new memory base starts afresh, cached analyses included.
    if (!executor_ || executor_->base() != ring.base) {
        executor_ = std::make_unique<PacketExecutor>(ring.base);
        executor_->set_draw_handler(this);
        analyses_.clear();
    }
    PacketExecutor& executor = *executor_;
    // Relies on WriteRegister having checked the ring's range before it accepted a write pointer.
    const std::span<const std::uint32_t> memory = executor.Physical(ring.address, ring.dwords);
    std::uint32_t read = ring.read;
    std::uint32_t write = ring.write;
    while (read != write) {
        // The stretch up to the write pointer or the ring's end; a packet never wraps.
        const std::uint32_t available = (write > read ? write : ring.dwords) - read;
        // With 1024 dwords, read at 1000 and write at 8, 24 are available. A packet claiming more
        // is cut to 24, and read wraps to 0, where the next stretch has 8.
        const std::uint32_t dwords =
            static_cast<std::uint32_t>(std::min<std::size_t>(PacketExecutor::PacketDwords(memory[read]), available));
        executor.Execute((ring.address + 4 * read) & kPhysicalMask, memory.subspan(read, dwords));
        read = (read + dwords) % ring.dwords;

        // Nothing the guest waits on is signalled before the renderer has caught up with the commands
        // captured before it.
        CallGate();
        // Taken only now, so that callbacks made by the packet or the gate can use the registers
        // without deadlock.
        std::lock_guard lock(ring_mutex_);
        if (ring_.generation != ring.generation || stop_)
            return;
        ++counts_.ring_packets;
        counts_.executor = executor.counts();
        ring_.read = read;
        if (ring.read_back != 0) {
            // The guest reads big-endian: 5 is stored as the bytes 00 00 00 05. The release order
            // makes the packet's earlier writes visible to whoever sees the new pointer.
            auto* slot = reinterpret_cast<std::uint32_t*>(ring.base + (0xA0000000u | ring.read_back));
            __atomic_store_n(slot, __builtin_bswap32(read), __ATOMIC_RELEASE);
        }
        // Picks up packets queued meanwhile, so the pass goes on without returning to Run.
        write = ring_.write;
        ring_changed_.notify_all();
    }
}

// Everything is gathered inside the call, so without an observer no shader is analysed. The
// observation lives on the stack and is valid only until the callback returns.
void CommandProcessor::OnDraw(std::uint32_t packet_address, std::uint32_t) {
    observer_.Call([&](rex::system::DrawObserverCallback callback, const void* user) {
        PacketExecutor& executor = *executor_;
        rex::system::DrawObservation observation{};
        observation.packet_address = packet_address;
        observation.registers = executor.registers();
        // Index 0 is the vertex stage, 1 the pixel stage. The first pointer is held while the
        // second lookup may insert, so analyses_ must be a container whose entries stay in place.
        const Analysis* stages[2] = {};
        const BoundMicrocode* bound[2] = {&executor.vertex_shader(), &executor.pixel_shader()};
        for (int stage = 0; stage < 2; ++stage) {
            if (bound[stage]->bound)
                stages[stage] = &AnalysisOf(stage, *bound[stage]);
        }
        // An unbound stage reports hash 0, null constants and no memexport; a bound one whose
        // analysis failed still reports its hash.
        observation.vertex_shader_hash = bound[0]->bound ? bound[0]->hash : 0;
        observation.pixel_shader_hash = bound[1]->bound ? bound[1]->hash : 0;
        if (stages[0] && stages[0]->constants)
            observation.vertex_constants = &*stages[0]->constants;
        if (stages[1] && stages[1]->constants)
            observation.pixel_constants = &*stages[1]->constants;
        observation.vertex_memexport = stages[0] && stages[0]->memexport;
        observation.pixel_memexport = stages[1] && stages[1]->memexport;
        callback(user, &observation);
    });
}

void CommandProcessor::CallGate() {
    gate_.Call([](rex::system::SignalGateCallback gate, void*) { gate(); });
}

// The gate runs before the swap is counted, and the count rises before the callback, which gets
// this swap's number, starting at 1.
void CommandProcessor::OnSwapMarker() {
    CallGate();
    const std::uint64_t executed = swaps_executed_.fetch_add(1) + 1;
    swap_callback_.Call([executed](rex::system::SwapCallback callback, void* user) { callback(user, executed); });
}

void CommandProcessor::OnSampleCountAddress(std::uint32_t address) {
    const std::uint32_t physical = address & kPhysicalMask;
    // The last accepted address is 0x1FFFFFFC, whose four bytes end exactly at the limit.
    if (physical + std::uint64_t{4} > kPhysicalSize)
        return;
    std::uint64_t samples = rex::gpu::kFakeSampleCount;
    bool answered = false;
    occlusion_.Call([&](rex::system::OcclusionQueryCallback callback, void* user) {
        answered = callback(user, address, &samples);
    });
    // A callback that declines may still have written to samples, so the default is restored.
    if (!answered)
        samples = rex::gpu::kFakeSampleCount;
    // Clamped, not truncated: 0x100000000 samples would otherwise become 0, which reads as nothing
    // visible.
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(samples, 0xFFFFFFFFu));
    auto* slot = reinterpret_cast<std::uint32_t*>(executor_->base() + (0xA0000000u | physical));
    __atomic_store_n(slot, __builtin_bswap32(count), __ATOMIC_RELEASE);
}

// Analyses each microcode once per stage and keeps the result until the memory base changes. The
// stage is part of the key because the same code is analysed differently for each.
const CommandProcessor::Analysis& CommandProcessor::AnalysisOf(int stage, const BoundMicrocode& microcode) {
    const auto key = std::make_pair(stage, microcode.hash);
    const auto found = analyses_.find(key);
    if (found != analyses_.end())
        return found->second;
    // The entry exists before the analysis, so a failure is cached too, with empty constants, and
    // is not retried at every draw.
    Analysis& analysis = analyses_[key];
    rex::graphics::Shader shader(static_cast<rex::graphics::ShaderType>(stage), microcode.hash, microcode.raw,
                                 microcode.dwords, true);
    rex::string::StringBuffer scratch;
    shader.AnalyzeUcode(scratch);
    if (shader.is_ucode_analyzed()) {
        analysis.constants = ConstantUseOf(shader.analysis().constants);
        analysis.memexport = shader.analysis().export_data_written != 0;
    }
    return analysis;
}

}  // namespace gpu_plugin
