#pragma once
// What the shader and pipeline cache tests share: microcode from the assembler in the game's byte
// order, a translator that stands in for the landed one, and the wait for a request to settle.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gfx/shader.h"
#include "glsl.h"
#include "rex/graphics/shader_translator.h"
#include "rex/graphics/spirv_shader.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace devuvo_z_avezirod::test {

using namespace xenos_test;

inline std::vector<std::uint32_t> GuestWords(const UcodeAssembler& assembler) {
    const std::vector<std::uint8_t> bytes = assembler.BigEndianBytes();
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Writes the position from float constants, or from a register when `constant` is negative.
inline std::vector<std::uint32_t> PositionShader(int constant) {
    UcodeAssembler a;
    Alu alu = Alu().Vector("add").Export(62).VectorMask(0xF);
    if (constant >= 0) {
        alu.Source(1, Const(static_cast<std::uint32_t>(constant))).Source(2, Const(0));
    } else {
        alu.Source(1, Reg(0)).Source(2, Reg(1));
    }
    a.ExecEnd({InClause(alu)});
    return GuestWords(a);
}

// A latch the fixture translator waits on inside a step.
struct Gate {
    std::mutex mutex;
    std::condition_variable signal;
    bool open = false;
    int waiting = 0;
    void Wait() {
        std::unique_lock lock(mutex);
        ++waiting;
        signal.notify_all();
        signal.wait(lock, [this] { return open; });
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        signal.notify_all();
    }
    void AwaitWaiting(int count) {
        std::unique_lock lock(mutex);
        signal.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= count; });
    }
};

enum class Behaviour { kWords, kFail, kThrow, kWait };

// Stands in for the translator: gives `words` as the module, reports a fatal error, throws, or waits.
class FixtureTranslator : public rex::graphics::ShaderTranslator {
public:
    FixtureTranslator(Behaviour behaviour, std::vector<std::uint32_t> words, Gate* gate,
                      std::vector<std::uint32_t> textures = {}, std::vector<std::uint32_t> samplers = {})
        : behaviour_(behaviour), words_(std::move(words)), gate_(gate), textures_(std::move(textures)),
          samplers_(std::move(samplers)) {}

protected:
    void BeginShader() override {
        if (behaviour_ == Behaviour::kThrow) throw std::runtime_error("fixture refuses");
        if (behaviour_ == Behaviour::kFail) EmitTranslationError("fixture failure");
        if (behaviour_ == Behaviour::kWait) gate_->Wait();
    }
    std::vector<std::uint8_t> EndShader() override {
        std::vector<std::uint8_t> bytes(words_.size() * 4);
        if (!bytes.empty()) std::memcpy(bytes.data(), words_.data(), bytes.size());
        return bytes;
    }
    // Binding words, as the translator records them from the shader's first valid translation.
    void AfterShader() override {
        auto& shader = const_cast<rex::graphics::SpirvShader&>(
            static_cast<const rex::graphics::SpirvShader&>(current_shader()));
        if (shader.ClaimBindingRecording()) shader.RecordBindings(textures_, samplers_, textures_.empty() ? 0 : 1);
    }

private:
    Behaviour behaviour_;
    std::vector<std::uint32_t> words_;
    Gate* gate_;
    std::vector<std::uint32_t> textures_;
    std::vector<std::uint32_t> samplers_;
};

// A pixel shader with one texture and one sampler in set 3, named as the translator names them.
inline std::vector<std::uint32_t> TexturePixelWords() {
    return CompileGlsl(1, R"(
layout(set = 3, binding = 0) uniform texture2D xe_texture0_2d_u;
layout(set = 3, binding = 1) uniform sampler xe_sampler0_lll_a0;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(xe_texture0_2d_u, xe_sampler0_lll_a0), vec2(0.5)); }
)", "texture pixel fixture");
}


// Asks until the request is no longer pending (at most ten seconds).
template <typename Request>
inline gfx::Shader* Settle(Request&& request, bool& pending) {
    const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    gfx::Shader* shader = nullptr;
    do {
        shader = request(pending);
        if (!pending) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    return shader;
}

}  // namespace devuvo_z_avezirod::test
