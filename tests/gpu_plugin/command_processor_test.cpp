// The plugin's command processor on rings and buffers laid out by hand in guest memory: submission and
// read-position write-back, nesting, cut packets, the draw observations and the observer's removal,
// and the renderer's hooks: the signal gate, the swap counts and the occlusion answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "devuvo_z_avezirod/src/state_programs.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/pm4_writer.h"
#include "gpu_plugin/command_processor.h"
#include "rex/graphics/shader.h"
#include "runtime/gpu/command_ring.h"
#include "runtime/memory.h"
#include "runtime/string_buffer.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace {

using gpu_plugin::CommandProcessor;
using rex::system::DrawObservation;
using rex::system::ShaderConstantUse;
using standin::Pm4Writer;

constexpr std::uint32_t kRing = 0xA0100000;      // the primary ring, in the uncached view
constexpr std::uint32_t kReadBack = 0xA0110000;  // its read-pointer dword
constexpr std::uint32_t kBuffers = 0xA0200000;   // indirect buffers, 0x1000 bytes apart
constexpr std::uint32_t kMicrocode = 0xA0300000;
constexpr std::uint32_t kAutoIndexed = (2u << 6) | 4;  // a draw initiator: auto indices, triangle list

std::uint32_t PhysicalOf(std::uint32_t uncached) {
    return uncached & 0x1FFFFFFF;
}

// What one observation carried, copied inside the callback.
struct Seen {
    std::uint32_t address = 0;
    std::vector<std::uint32_t> registers;
    std::uint64_t vertex_hash = 0, pixel_hash = 0;
    std::optional<ShaderConstantUse> vertex_constants, pixel_constants;
    bool vertex_memexport = false, pixel_memexport = false;
    std::vector<std::uint8_t> bytes;  // the record as laid out
};

// Guest memory is one reservation per process, kept for all the cases.
rex::memory::Memory* GuestMemory() {
    static const std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
    return memory.get();
}

class CommandProcessorTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(GuestMemory(), nullptr);
        processor_ = NewProcessor();
    }
    static std::unique_ptr<CommandProcessor> NewProcessor() {
        std::string why;
        std::unique_ptr<CommandProcessor> processor =
            CommandProcessor::Create([] { return GuestMemory()->virtual_membase(); }, why);
        EXPECT_NE(processor, nullptr) << why;
        return processor;
    }

    static std::uint8_t* base() { return GuestMemory()->virtual_membase(); }

    // A ring of `dwords` at kRing, read pointer written back at kReadBack.
    void MakeRing(std::uint32_t dwords) {
        ring_dwords_ = dwords;
        write_ = 0;
        ppc::StoreU32(base(), kReadBack, 0xFFFFFFFF);
        processor_->WriteRegister(rex::gpu::kRingBase, PhysicalOf(kRing));
        processor_->WriteRegister(rex::gpu::kRingDwords, dwords);
        processor_->WriteRegister(rex::gpu::kRingReadBack, PhysicalOf(kReadBack));
    }
    // Puts the packets `write` lays out into the ring at its write pointer (they must not wrap), then
    // stores the new write pointer and waits until they ran.
    void Submit(const std::function<void(Pm4Writer&)>& write) {
        Pm4Writer writer(base(), kRing + 4 * write_);
        write(writer);
        write_ = ((writer.position() - kRing) / 4) % ring_dwords_;
        processor_->WriteRegister(rex::gpu::kRingWritePointer, write_);
        ASSERT_TRUE(processor_->WaitIdle(5000));
    }
    // A ring of 256 dwords holding one INDIRECT_BUFFER call of what `write` lays out at kBuffers.
    void RunBuffer(const std::function<void(Pm4Writer&)>& write) {
        Pm4Writer buffer(base(), kBuffers);
        write(buffer);
        MakeRing(256);
        Submit([&](Pm4Writer& w) { w.IndirectBuffer(PhysicalOf(kBuffers), (buffer.position() - kBuffers) / 4); });
    }
    std::uint32_t Register(std::uint32_t number) {
        std::vector<std::uint32_t> values;
        Observe();
        Submit([](Pm4Writer& w) { w.DrawIndx2(kAutoIndexed); });
        processor_->SetDrawObserver(nullptr, nullptr);
        return seen_.back().registers.at(number);
    }

    // Installs the observer that keeps a copy of each observation in seen_.
    void Observe() {
        seen_.clear();
        ASSERT_TRUE(processor_->SetDrawObserver(&Keep, this));
    }
    static void Keep(const void* user, const DrawObservation* o) {
        auto* self = static_cast<CommandProcessorTest*>(const_cast<void*>(user));
        Seen& seen = self->seen_.emplace_back();
        seen.address = o->packet_address;
        seen.registers.assign(o->registers, o->registers + gpu_plugin::kRegisterCount);
        seen.vertex_hash = o->vertex_shader_hash;
        seen.pixel_hash = o->pixel_shader_hash;
        if (o->vertex_constants)
            seen.vertex_constants = *o->vertex_constants;
        if (o->pixel_constants)
            seen.pixel_constants = *o->pixel_constants;
        seen.vertex_memexport = o->vertex_memexport != 0;
        seen.pixel_memexport = o->pixel_memexport != 0;
        const auto* raw = reinterpret_cast<const std::uint8_t*>(o);
        seen.bytes.assign(raw, raw + sizeof(DrawObservation));
    }

    std::unique_ptr<CommandProcessor> processor_;
    std::vector<Seen> seen_;  // written on the processor's thread while WaitIdle waits
    std::uint32_t ring_dwords_ = 0;
    std::uint32_t write_ = 0;
};


std::vector<std::uint32_t> One(std::uint32_t value) {
    return {value};
}

TEST_F(CommandProcessorTest, RingWrapsAndWritesBackItsReadPosition) {
    MakeRing(7);
    // Two-dword packets at 0, 2 and 4; then a filler pads the end and the next packet starts at 0.
    const std::uint32_t expected_read[] = {2, 4, 6, 2, 4};
    for (std::uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        if (i == 3) {
            ppc::StoreU32(base(), kRing + 4 * 6, rex::gpu::kRingFiller);
            write_ = 0;
        }
        Submit([&](Pm4Writer& w) { w.Type0(0x2000 + i, One(0x100 + i)); });
        EXPECT_EQ(processor_->ReadRegister(rex::gpu::kRingReadPointer), expected_read[i]);
        EXPECT_EQ(ppc::LoadU32(base(), kReadBack), expected_read[i]);
    }
    EXPECT_EQ(Register(0x2003), 0x103u);
    // A write pointer outside the ring is not taken.
    processor_->WriteRegister(rex::gpu::kRingWritePointer, 7);
    EXPECT_EQ(processor_->ReadRegister(rex::gpu::kRingWritePointer), 6u);
    EXPECT_EQ(processor_->counts().ring_packets, 7u);  // five packets, the filler and Register's draw
}

TEST_F(CommandProcessorTest, BuffersNestToTheirLimitAndEndAtACutPacket) {
    // Buffer k lies at kBuffers + 0x1000 k.
    const auto buffer = [](std::uint32_t k) { return kBuffers + 0x1000 * k; };
    struct Case {
        const char* name;
        std::function<void()> lay_out;  // the buffers behind buffer 0
        std::function<void(Pm4Writer&)> first;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> registers;  // (register, value) expected
        std::uint64_t deep;
        std::uint64_t cut;
    };
    const Case cases[] = {
        {"a chain of six: four levels run, the fifth call is stepped over",
         [&] {
             for (std::uint32_t k = 1; k < 6; ++k) {
                 Pm4Writer w(base(), buffer(k));
                 w.Type0(0x2100 + k, One(k + 1));
                 w.IndirectBuffer(PhysicalOf(buffer(k + 1)), 5);
             }
         },
         [&](Pm4Writer& w) {
             w.Type0(0x2100, One(1));
             w.IndirectBuffer(PhysicalOf(buffer(1)), 5);
             w.Type0(0x2200, One(9));  // after the calls, the buffer goes on
         },
         {{0x2100, 1}, {0x2101, 2}, {0x2102, 3}, {0x2103, 4}, {0x2104, 0}, {0x2200, 9}},
         1,
         0},
        {"a buffer that calls itself ends at the limit",
         [] {},
         [&](Pm4Writer& w) {
             w.Type0(0x2100, One(5));
             w.IndirectBuffer(PhysicalOf(buffer(0)), 5);
         },
         {{0x2100, 5}},
         1,
         0},
        {"a packet past its buffer's end ends that buffer only",
         [&] {
             Pm4Writer w(base(), buffer(1));
             w.Type0(0x2101, One(3));
             w.Type0(0x2102, std::vector<std::uint32_t>{1, 2, 3, 4});  // the call gives 4 of its 5 dwords
         },
         [&](Pm4Writer& w) {
             w.IndirectBuffer(PhysicalOf(buffer(1)), 2 + 4);
             w.Type0(0x2103, One(8));
         },
         {{0x2101, 3}, {0x2102, 0}, {0x2103, 8}},
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        processor_ = NewProcessor();
        c.lay_out();
        RunBuffer(c.first);
        for (const auto& [number, value] : c.registers)
            EXPECT_EQ(Register(number), value) << std::hex << number;
        EXPECT_EQ(processor_->counts().executor.deep_indirect_buffers, c.deep);
        EXPECT_EQ(processor_->counts().executor.cut_packets, c.cut);
    }
}

// The shaders of the observation cases, assembled; host-order words.
std::vector<std::uint32_t> ReadingShader(bool vertex) {
    using namespace xenos_test;
    UcodeAssembler assembler;
    if (vertex) {
        ExecOptions conditional;
        conditional.bool_constant = 200;
        assembler.Exec(
            rex::graphics::UcodeCfOpcode::kCondExec,
            {InClause(Alu().Vector("add").VectorDest(1).VectorMask(0xF).Source(1, Const(200)).Source(2, Reg(0)))},
            conditional);
        assembler.ExecEnd({InClause(Alu().Vector("add").Export(34).VectorMask(1).Source(1, Reg(1)))});
    } else {
        const auto body = assembler.NewLabel();
        const auto skip = assembler.NewLabel();
        assembler.LoopStart(skip, 3);
        assembler.Bind(body);
        assembler.Exec(
            {InClause(Alu().Vector("add").VectorDest(0).VectorMask(0xF).Source(1, Const(3)).Source(2, Reg(0)))});
        assembler.LoopEnd(body, 3);
        assembler.Bind(skip);
        assembler.ExecEnd(
            {InClause(Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0)))});
    }
    return assembler.Words();
}

std::vector<std::uint32_t> MalformedShader() {
    xenos_test::UcodeAssembler assembler;
    assembler.ExecEnd({xenos_test::RawFetch({2, 0, 0})});  // fetch opcode 2 does not exist
    return assembler.Words();
}

std::vector<std::uint32_t> BigEndian(std::vector<std::uint32_t> words) {
    for (std::uint32_t& w : words)
        w = __builtin_bswap32(w);
    return words;
}

std::optional<ShaderConstantUse> AnalysisOf(rex::graphics::ShaderType type, const std::vector<std::uint32_t>& words,
                                            bool* memexport) {
    rex::graphics::Shader shader(type, 1, words.data(), words.size(), false);
    rex::string::StringBuffer scratch;
    shader.AnalyzeUcode(scratch);
    if (!shader.is_ucode_analyzed())
        return std::nullopt;
    const rex::graphics::UcodeConstantUsage& u = shader.analysis().constants;
    ShaderConstantUse use{};
    for (int i = 0; i < 4; ++i)
        use.float_constants[i] = u.float_bitmap[i];
    use.loop_constants = u.loop_bitmap;
    for (int i = 0; i < 8; ++i)
        use.bool_constants[i] = u.bool_bitmap[i];
    for (int i = 0; i < 3; ++i)
        use.vertex_fetch_constants[i] = u.vertex_fetch_bitmap[i];
    use.float_dynamic_addressing = u.float_dynamic_addressing;
    *memexport = shader.analysis().export_data_written != 0;
    return use;
}

void ExpectSameUse(const std::optional<ShaderConstantUse>& seen, const std::optional<ShaderConstantUse>& want) {
    ASSERT_EQ(seen.has_value(), want.has_value());
    if (!seen)
        return;
    EXPECT_EQ(std::memcmp(seen->float_constants, want->float_constants, sizeof want->float_constants), 0);
    EXPECT_EQ(seen->loop_constants, want->loop_constants);
    EXPECT_EQ(std::memcmp(seen->bool_constants, want->bool_constants, sizeof want->bool_constants), 0);
    EXPECT_EQ(
        std::memcmp(seen->vertex_fetch_constants, want->vertex_fetch_constants, sizeof want->vertex_fetch_constants),
        0);
    EXPECT_EQ(seen->float_dynamic_addressing, want->float_dynamic_addressing);
}

TEST_F(CommandProcessorTest, DrawObservationsCarryTheBoundShadersAndTheirAnalysis) {
    const std::vector<std::uint32_t> vertex = ReadingShader(true), pixel = ReadingShader(false);
    const std::vector<std::uint32_t> malformed = MalformedShader();
    for (std::size_t i = 0; i < vertex.size(); ++i)
        ppc::StoreU32(base(), kMicrocode + 4 * static_cast<std::uint32_t>(i), vertex[i]);
    const std::vector<std::uint32_t> pixel_raw = BigEndian(pixel), malformed_raw = BigEndian(malformed);

    MakeRing(512);
    Observe();
    std::uint32_t first_draw = 0;
    Submit([&](Pm4Writer& w) {
        w.Type0(0x2000, One(0x77));
        w.ImLoad(0, PhysicalOf(kMicrocode), static_cast<std::uint32_t>(vertex.size()));
        w.ImLoadImmediate(1, static_cast<std::uint32_t>(pixel.size()), pixel_raw);
        first_draw = w.position();
        w.DrawIndx2(kAutoIndexed);
        w.ImLoadImmediate(0, static_cast<std::uint32_t>(malformed.size()), malformed_raw);
        w.DrawIndx2(kAutoIndexed);
    });
    processor_->SetDrawObserver(nullptr, nullptr);
    ASSERT_EQ(seen_.size(), 2u);

    // Hashes as the tracker names its programs, over the microcode as it lies.
    const Seen& first = seen_[0];
    const auto* in_memory = reinterpret_cast<const std::uint32_t*>(rex::memory::GuestToHost(base(), kMicrocode));
    EXPECT_EQ(first.vertex_hash,
              devuvo_z_avezirod::MicrocodeHash(in_memory, static_cast<std::uint32_t>(vertex.size())));
    EXPECT_EQ(first.pixel_hash,
              devuvo_z_avezirod::MicrocodeHash(pixel_raw.data(), static_cast<std::uint32_t>(pixel.size())));
    EXPECT_EQ(seen_[1].vertex_hash,
              devuvo_z_avezirod::MicrocodeHash(malformed_raw.data(), static_cast<std::uint32_t>(malformed.size())));
    EXPECT_EQ(first.address, PhysicalOf(kRing) + (first_draw - kRing));
    EXPECT_EQ(first.registers[0x2000], 0x77u);

    // The constants each reads, as the analysis finds them; none for the malformed one.
    bool vertex_memexport = false, pixel_memexport = true, malformed_memexport = false;
    const auto vertex_use = AnalysisOf(rex::graphics::ShaderType::kVertex, vertex, &vertex_memexport);
    const auto pixel_use = AnalysisOf(rex::graphics::ShaderType::kPixel, pixel, &pixel_memexport);
    ASSERT_TRUE(vertex_use && pixel_use);
    EXPECT_FALSE(AnalysisOf(rex::graphics::ShaderType::kVertex, malformed, &malformed_memexport));
    EXPECT_EQ(vertex_use->bool_constants[6], 1u << 8);  // the shaders read what they were made to read
    EXPECT_EQ(vertex_use->float_constants[3], std::uint64_t{1} << 8);
    EXPECT_EQ(pixel_use->loop_constants, 1u << 3);
    ExpectSameUse(first.vertex_constants, vertex_use);
    ExpectSameUse(first.pixel_constants, pixel_use);
    ExpectSameUse(seen_[1].vertex_constants, std::nullopt);
    ExpectSameUse(seen_[1].pixel_constants, pixel_use);
    EXPECT_TRUE(vertex_memexport);
    EXPECT_FALSE(pixel_memexport);
    EXPECT_EQ(first.vertex_memexport, vertex_memexport);
    EXPECT_EQ(first.pixel_memexport, pixel_memexport);
    EXPECT_FALSE(seen_[1].vertex_memexport);

    // The record's bytes at the offsets the observer reads.
    const auto at = [&](std::size_t offset, auto value) {
        std::memcpy(&value, first.bytes.data() + offset, sizeof value);
        return value;
    };
    EXPECT_EQ(at(0, std::uint32_t{}), first.address);
    EXPECT_NE(at(8, std::uintptr_t{}), 0u);
    EXPECT_EQ(at(0x30, std::uint64_t{}), first.vertex_hash);
    EXPECT_EQ(at(0x38, std::uint64_t{}), first.pixel_hash);
    EXPECT_NE(at(0x40, std::uintptr_t{}), 0u);
    EXPECT_NE(at(0x48, std::uintptr_t{}), 0u);
    EXPECT_EQ(at(0x50, std::uint8_t{}), 1u);
    EXPECT_EQ(at(0x51, std::uint8_t{}), 0u);
    EXPECT_EQ(std::memcmp(first.bytes.data() + 0x10, std::vector<std::uint8_t>(0x20, 0).data(), 0x20), 0);
    const Seen& second = seen_[1];
    std::uintptr_t none = 1;
    std::memcpy(&none, second.bytes.data() + 0x40, sizeof none);
    EXPECT_EQ(none, 0u);
}

// Keeps the ring fed, from a thread of its own, with calls of one buffer until destroyed.
class RingFeeder {
public:
    RingFeeder(CommandProcessor& processor, std::uint32_t buffer_dwords, std::uint32_t entries)
        : thread_([this, &processor, buffer_dwords, entries] {
              std::uint32_t write = 0;
              while (!stop_.load()) {
                  const std::uint32_t next = (write + 3) % (3 * entries);
                  if (next == processor.ReadRegister(rex::gpu::kRingReadPointer)) {
                      std::this_thread::yield();
                      continue;
                  }
                  Pm4Writer w(GuestMemory()->virtual_membase(), kRing + 4 * write);
                  w.IndirectBuffer(PhysicalOf(kBuffers), buffer_dwords);
                  write = next;
                  processor.WriteRegister(rex::gpu::kRingWritePointer, write);
              }
          }) {}
    ~RingFeeder() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A callback that notes whether it runs, and how often it ran.
struct Probe {
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> calls{0};
    void Run() {
        running.store(true);
        calls.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(1));
        running.store(false);
    }
};

// Installs the probe and removes it again and again while the ring runs; counts the rounds in which it
// still ran, or started, after its removal returned.
std::uint64_t LateCalls(Probe& probe, const std::function<void(bool install)>& set) {
    std::uint64_t late = 0;
    for (int round = 0; round < 200; ++round) {
        set(true);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        set(false);
        const std::uint64_t calls = probe.calls.load();
        if (probe.running.load())
            ++late;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        if (probe.calls.load() != calls)
            ++late;
    }
    return late;
}

// Draws run without a pause on the processor's thread while the observer is installed and removed
// again and again: once a removal returns, no callback runs and none starts.
TEST_F(CommandProcessorTest, NoCallbackAfterTheRemovalReturns) {
    Pm4Writer buffer(base(), kBuffers);
    for (int i = 0; i < 64; ++i)
        buffer.DrawIndx2(kAutoIndexed);
    constexpr std::uint32_t kEntries = 32;
    MakeRing(3 * kEntries);
    Probe probe;
    std::uint64_t late = 0;
    {
        RingFeeder feeder(*processor_, (buffer.position() - kBuffers) / 4, kEntries);
        const auto callback = [](const void* user, const DrawObservation*) {
            static_cast<Probe*>(const_cast<void*>(user))->Run();
        };
        late = LateCalls(probe, [&](bool install) {
            ASSERT_TRUE(processor_->SetDrawObserver(install ? +callback : nullptr, install ? &probe : nullptr));
        });
    }
    EXPECT_EQ(late, 0u);
    EXPECT_GT(probe.calls.load(), 0u);
}

// ---- The renderer's hooks ----------------------------------------------------------------------------

constexpr std::uint32_t kSampleCounts = 0xA0120000;  // where queries' sample counts go

// What the stand-in's Swap leaves: the swap counted issued, then its marker in the stream.
void Swap(CommandProcessor& processor, Pm4Writer& w) {
    processor.WriteRegister(rex::gpu::kRingSwapIssued, 1);
    const std::uint32_t tag = rex::gpu::kSwapMarkerTag;
    w.Type3(rex::gpu::kSwapMarkerOpcode, std::span(&tag, 1));
}

// A gate that holds the processor until released, counting its calls.
struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int calls = 0;
};
Latch* latch = nullptr;  // the one the installed gate holds on

void HeldGate() {
    std::unique_lock lock(latch->mutex);
    ++latch->calls;
    latch->changed.notify_all();
    latch->changed.wait(lock, [] { return latch->open; });
}

class RendererHooksTest : public CommandProcessorTest {
protected:
    void TearDown() override {
        processor_->SetSignalGate(nullptr);
        latch = nullptr;
    }
    // Waits until the held gate has been entered `calls` times.
    void AwaitGateCalls(Latch& held, int calls) {
        std::unique_lock lock(held.mutex);
        ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(5), [&] { return held.calls >= calls; }));
    }
    static void Release(Latch& held) {
        std::lock_guard lock(held.mutex);
        held.open = true;
        held.changed.notify_all();
    }
    // Puts packets into the ring and stores the write pointer, without waiting for them.
    void Put(const std::function<void(Pm4Writer&)>& write) {
        Pm4Writer writer(base(), kRing + 4 * write_);
        write(writer);
        write_ = ((writer.position() - kRing) / 4) % ring_dwords_;
        processor_->WriteRegister(rex::gpu::kRingWritePointer, write_);
    }
    std::uint64_t Executed() {
        std::uint64_t issued = 0, executed = 0;
        processor_->SwapCounters(&issued, &executed);
        return executed;
    }
};

TEST_F(RendererHooksTest, AHeldGateHoldsBackTheWriteBackAndTheSwap) {
    Latch held;
    latch = &held;
    processor_->SetSignalGate(&HeldGate);
    MakeRing(64);
    Put([](Pm4Writer& w) { w.Type0(0x2000, One(1)); });
    AwaitGateCalls(held, 1);
    EXPECT_EQ(ppc::LoadU32(base(), kReadBack), 0xFFFFFFFFu) << "the write-back waits for the gate";
    EXPECT_EQ(processor_->ReadRegister(rex::gpu::kRingReadPointer), 0u);
    Release(held);
    ASSERT_TRUE(processor_->WaitIdle(5000));
    EXPECT_EQ(ppc::LoadU32(base(), kReadBack), 2u);

    {
        std::lock_guard lock(held.mutex);
        held.open = false;
    }
    Put([&](Pm4Writer& w) { Swap(*processor_, w); });
    AwaitGateCalls(held, 2);
    std::uint64_t issued = 0, executed = 0;
    processor_->SwapCounters(&issued, &executed);
    EXPECT_EQ(issued, 1u);
    EXPECT_EQ(executed, 0u) << "the swap waits for the gate";
    Release(held);
    ASSERT_TRUE(processor_->WaitIdle(5000));
    EXPECT_EQ(Executed(), 1u);
    EXPECT_EQ(held.calls, 3) << "the swap, then its write-back";
}

TEST_F(RendererHooksTest, SwapsAreCountedAndTheCallbackGetsEachExecutedCount) {
    static std::vector<std::uint64_t> told;
    told.clear();
    int user = 0;
    processor_->SetSwapCallback([](void* u, std::uint64_t executed) {
        EXPECT_NE(u, nullptr);
        told.push_back(executed);
    }, &user);
    MakeRing(64);
    for (int i = 0; i < 3; ++i) Submit([&](Pm4Writer& w) { Swap(*processor_, w); });
    EXPECT_EQ(told, (std::vector<std::uint64_t>{1, 2, 3}));
    std::uint64_t issued = 0, executed = 0;
    processor_->SwapCounters(&issued, &executed);
    EXPECT_EQ(issued, 3u);
    EXPECT_EQ(executed, 3u);
    EXPECT_EQ(processor_->ReadRegister(rex::gpu::kRingSwapIssued), 3u);
    EXPECT_EQ(processor_->ReadRegister(rex::gpu::kRingSwapsExecuted), 3u);
    // A NOP that carries anything else is no swap.
    Submit([](Pm4Writer& w) { w.Type3(rex::gpu::kSwapMarkerOpcode, One(0x12345678)); });
    EXPECT_EQ(Executed(), 3u);
    processor_->SetSwapCallback(nullptr, nullptr);
}

TEST_F(RendererHooksTest, QueriesGetTheRenderersCountOrTheFakeOne) {
    struct Answer {
        bool installed;
        bool answers;
        std::uint64_t samples;
        std::uint32_t written;
    };
    const Answer cases[] = {
        {false, false, 0, rex::gpu::kFakeSampleCount},
        {true, true, 4242, 4242},
        {true, true, 0, 0},
        {true, true, std::uint64_t{1} << 40, 0xFFFFFFFFu},
        {true, false, 4242, rex::gpu::kFakeSampleCount},
    };
    static const Answer* current = nullptr;
    static std::uint32_t asked = 0;
    MakeRing(256);
    for (const Answer& c : cases) {
        SCOPED_TRACE(c.samples);
        current = &c;
        asked = 0;
        processor_->SetOcclusionQueryCallback(
            c.installed ? +[](void*, std::uint32_t address, std::uint64_t* samples) {
                asked = address;
                *samples = current->samples;
                return current->answers;
            }
                        : nullptr,
            nullptr);
        ppc::StoreU32(base(), kSampleCounts, 0xDEADBEEF);
        Submit([](Pm4Writer& w) { w.Type0(rex::gpu::kSampleCountAddressRegister, One(PhysicalOf(kSampleCounts))); });
        EXPECT_EQ(ppc::LoadU32(base(), kSampleCounts), c.written);
        EXPECT_EQ(asked, c.installed ? PhysicalOf(kSampleCounts) : 0u);
    }
    // Clearing the address asks nothing and writes nothing.
    ppc::StoreU32(base(), kSampleCounts, 0xDEADBEEF);
    Submit([](Pm4Writer& w) { w.Type0(rex::gpu::kSampleCountAddressRegister, One(0)); });
    EXPECT_EQ(ppc::LoadU32(base(), kSampleCounts), 0xDEADBEEFu);
    // The address amid a run of registers, of one packet or of a constant packet, is asked once.
    current = &cases[1];
    for (const bool constant : {false, true}) {
        SCOPED_TRACE(constant ? "SET_CONSTANT" : "type 0");
        asked = 0;
        ppc::StoreU32(base(), kSampleCounts, 0xDEADBEEF);
        Submit([constant](Pm4Writer& w) {
            const std::vector<std::uint32_t> values = {7, PhysicalOf(kSampleCounts), 9};
            if (constant) {
                w.SetConstant(4, rex::gpu::kSampleCountAddressRegister - 0x2000 - 1, values);  // registers
            } else {
                w.Type0(rex::gpu::kSampleCountAddressRegister - 1, values);
            }
        });
        EXPECT_EQ(ppc::LoadU32(base(), kSampleCounts), 4242u);
        EXPECT_EQ(asked, PhysicalOf(kSampleCounts));
    }
    processor_->SetOcclusionQueryCallback(nullptr, nullptr);
}

// Each of the renderer's callbacks is installed and removed while the ring runs swaps and queries: once
// a removal returns, no call of it runs and none starts.
TEST_F(RendererHooksTest, NoHookCallAfterItsRemovalReturns) {
    Pm4Writer buffer(base(), kBuffers);
    for (int i = 0; i < 32; ++i) {
        Swap(*processor_, buffer);
        buffer.Type0(rex::gpu::kSampleCountAddressRegister, One(PhysicalOf(kSampleCounts)));
    }
    constexpr std::uint32_t kEntries = 32;
    MakeRing(3 * kEntries);
    static Probe* probe = nullptr;
    const std::function<void(bool)> setters[] = {
        [&](bool on) { processor_->SetSignalGate(on ? +[] { probe->Run(); } : nullptr); },
        [&](bool on) {
            processor_->SetSwapCallback(on ? +[](void*, std::uint64_t) { probe->Run(); } : nullptr, nullptr);
        },
        [&](bool on) {
            processor_->SetOcclusionQueryCallback(on ? +[](void*, std::uint32_t, std::uint64_t*) {
                probe->Run();
                return true;
            }
                                                     : nullptr,
                                                  nullptr);
        },
    };
    RingFeeder feeder(*processor_, (buffer.position() - kBuffers) / 4, kEntries);
    for (const auto& set : setters) {
        Probe each;
        probe = &each;
        EXPECT_EQ(LateCalls(each, set), 0u);
        EXPECT_GT(each.calls.load(), 0u);
    }
}

}  // namespace
