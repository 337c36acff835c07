#pragma once
// Test support for the primitive processor: a processor whose host buffers are plain byte vectors, a
// register-file builder for draws, and a reader of what the processor logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rex/graphics/cvar_cache.h"
#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/primitive_processor.h"
#include "runtime/cvar.h"
#include "runtime_memory/invalidation_recorder.h"
#include "shared_memory/recording_shared_memory.h"

namespace stagefire::test {

using rex::graphics::PrimitiveProcessor;
using rex::graphics::ProcessedPrimitives;

// Host buffers over std::vector. A converted buffer is over-allocated by 16 bytes and the returned pointer
// offset so that it is congruent to the guest address modulo 16 when co-alignment is asked for.
class VectorPrimitiveProcessor : public PrimitiveProcessor {
public:
    struct Request {
        std::uint32_t width;
        std::uint32_t count;
        bool coalign;
        std::uint32_t coalign_address;
        std::uintptr_t pointer;
    };

    VectorPrimitiveProcessor(const rex::graphics::GpuRegisterFile& registers, rex::memory::Memory& memory,
                             rex::graphics::SharedMemory& shared_memory)
        : PrimitiveProcessor(registers, memory, shared_memory) {}

    using PrimitiveProcessor::InitializeCommon;
    using PrimitiveProcessor::ReleaseCommon;

    // The host configuration of the renderer: every expansion and conversion on.
    bool InitializeLikeRenderer() { return InitializeCommon(true, false, false, false, false, false); }

    const std::vector<std::uint8_t>& builtin() const { return builtin_; }
    const std::vector<Request>& requests() const { return requests_; }

    // The converted indices behind a handle, widened to 32 bits.
    std::vector<std::uint32_t> Converted(std::uint64_t handle) const {
        const Request& request = requests_.at(handle);
        std::vector<std::uint32_t> values(request.count);
        const auto* data = reinterpret_cast<const std::uint8_t*>(request.pointer);
        for (std::uint32_t i = 0; i < request.count; ++i) {
            if (request.width == 1) {
                std::memcpy(&values[i], data + 4 * i, 4);
            } else {
                std::uint16_t value;
                std::memcpy(&value, data + 2 * i, 2);
                values[i] = value;
            }
        }
        return values;
    }

    bool fail_builtin = false;
    bool fail_requests = false;
    // Runs inside each request, between the cache lookup and its commit.
    std::function<void()> on_request;

protected:
    bool CreateBuiltinIndexBuffer(std::uint64_t size, const BuiltinFill& fill) override {
        if (fail_builtin) return false;
        builtin_.assign(size, 0);
        fill(builtin_.data());
        return true;
    }

    void* RequestHostConvertedIndexBufferForCurrentFrame(std::uint32_t width, std::uint32_t count, bool coalign,
                                                         std::uint32_t coalign_address,
                                                         std::uint64_t& handle) override {
        if (on_request) on_request();
        if (fail_requests) return nullptr;
        auto storage = std::make_unique<std::vector<std::uint8_t>>((std::size_t{count} << (width == 1 ? 2 : 1)) + 16);
        std::uint8_t* pointer = storage->data();
        if (coalign) pointer += (coalign_address - reinterpret_cast<std::uintptr_t>(pointer)) & 15;
        handle = requests_.size();
        requests_.push_back({width, count, coalign, coalign_address, reinterpret_cast<std::uintptr_t>(pointer)});
        storage_.push_back(std::move(storage));
        return pointer;
    }

private:
    std::vector<std::uint8_t> builtin_;
    std::vector<Request> requests_;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> storage_;
};

// The registers of one draw.
struct DrawRegisters {
    std::uint32_t type = PrimitiveProcessor::kTriangleList;
    std::uint32_t source_select = 2;  // 0 index buffer, 2 auto-indexed
    std::uint32_t count = 0;
    bool index_32bit = false;
    std::uint32_t base = 0;
    std::uint32_t buffer_count = 0xFFFFFF;
    std::uint32_t endian = 0;
    bool reset_enabled = false;
    std::uint32_t reset_index = 0;
    std::uint32_t path_select = 0;
    std::uint32_t tessellation_mode = 0;
    std::uint32_t tessellation_bits = 0;

    void WriteTo(rex::graphics::GpuRegisterFile& registers) const {
        registers[PrimitiveProcessor::kRegDrawInitiator] = type | source_select << 6 | tessellation_bits << 8 |
                                                           std::uint32_t{index_32bit} << 11 | count << 16;
        registers[PrimitiveProcessor::kRegDmaBase] = base;
        registers[PrimitiveProcessor::kRegDmaSize] = (buffer_count & 0xFFFFFF) | endian << 30;
        registers[PrimitiveProcessor::kRegPaSuScModeCntl] = std::uint32_t{reset_enabled} << 21;
        registers[PrimitiveProcessor::kRegMultiPrimIbResetIndex] = reset_index;
        registers[PrimitiveProcessor::kRegOutputPathCntl] = path_select;
        registers[PrimitiveProcessor::kRegHosCntl] = tessellation_mode;
    }
};

// The "gpu" lines logged since construction.
class GpuLines {
public:
    GpuLines();
    std::vector<std::string> Take() const;

private:
    std::uint64_t first_ = 0;
};

// Sets a runtime key for the scope and makes cached readers see it.
class ScopedKey {
public:
    ScopedKey(std::string name, const std::string& value);
    ~ScopedKey();

private:
    std::string name_;
    std::string old_;
};

// A guest memory, its mirror, a register file and a processor configured like the renderer's.
struct ProcessorTest : ::testing::Test {
    std::unique_ptr<rex::memory::Memory> memory = CreateGuestMemory();
    RecordingSharedMemory mirror{*memory};
    std::unique_ptr<rex::graphics::GpuRegisterFile> registers = std::make_unique<rex::graphics::GpuRegisterFile>();
    std::unique_ptr<VectorPrimitiveProcessor> processor = MakeProcessor();

    std::unique_ptr<VectorPrimitiveProcessor> MakeProcessor() {
        return std::make_unique<VectorPrimitiveProcessor>(*registers, *memory, mirror);
    }
    std::uint8_t* Physical(std::uint32_t address) const { return memory->physical_membase() + address; }
    template <typename T>
    void WriteIndices(std::uint32_t address, const std::vector<T>& values) const {
        std::memcpy(Physical(address), values.data(), values.size() * sizeof(T));
    }
    // Processes `draw`; the record is zeroed first.
    bool Run(const DrawRegisters& draw, ProcessedPrimitives& result) const {
        draw.WriteTo(*registers);
        result = {};
        return processor->Process(result);
    }
};

}  // namespace stagefire::test

namespace rex::graphics {

// What the cache tests observe of the cache's inside.
struct PrimitiveProcessorCacheAccess {
    static std::pair<std::uint32_t, std::uint32_t> Invalidate(PrimitiveProcessor& processor, std::uint32_t start,
                                                              std::uint32_t length, bool exact) {
        return PrimitiveProcessor::OnInvalidation(&processor, start, length, exact);
    }
    static std::size_t EntryCount(PrimitiveProcessor& processor) {
        std::lock_guard lock(processor.cache_mutex_);
        return static_cast<std::size_t>(std::count_if(processor.entries_.begin(), processor.entries_.end(),
                                                      [](const auto& entry) { return entry.live; }));
    }
    static std::size_t StorageSize(PrimitiveProcessor& processor) {
        std::lock_guard lock(processor.cache_mutex_);
        return processor.entries_.size();
    }
    static bool Registered(const PrimitiveProcessor& processor) { return processor.invalidation_handle_ != nullptr; }
};

}  // namespace rex::graphics
