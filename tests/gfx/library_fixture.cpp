/*
 * Sets up the device and draws the quads for the pipeline library tests. StartDevice comes first:
 * it makes the device, the constant buffer and the signature with its binding. Game then describes
 * a pipeline on that signature, Make creates it, and DrawQuad draws with it through the shared
 * binding.
 */
#include "library_fixture.h"

#include <cstring>

namespace gfx::test {

void GfxLibrary::StartDevice(bool libraries, bool pool) {
    // What was made from the old device goes before the device, and the log is cleared last, so
    // messages from the teardown are not charged to the new one.
    signature_.reset();
    binding_.reset();
    constants_.reset();
    d_.reset();
    MessageLog::Get().Clear();
    EngineVkCreateInfo info = DefaultCreateInfo();
    if (libraries) EnablePipelineLibraries(info);
    info.Features.AsyncShaderCompilation = pool ? DEVICE_FEATURE_STATE_OPTIONAL : DEVICE_FEATURE_STATE_DISABLED;
    info.Features.DepthBiasClamp = DEVICE_FEATURE_STATE_OPTIONAL;
    info.NumAsyncShaderCompilationThreads = 4;
    d_ = MakeDevice(info);
    ASSERT_TRUE(*d_) << MessageLog::Get().All();
    // Must precede UseSignature, which puts this buffer into the binding.
    constants_ = Dynamic(64);
    UseSignature(device().CreatePipelineResourceSignature(GamePipelineSignature()));
}

void GfxLibrary::UseSignature(Ref<PipelineResourceSignature> signature) {
    ASSERT_TRUE(signature);
    signature_ = std::move(signature);
    binding_ = signature_->CreateShaderResourceBinding(true);
    binding_->GetVariableByName(SHADER_TYPE_VERTEX, "XeFloatConstants")->Set(constants_.get());
}

GraphicsPipelineStateCreateInfo GfxLibrary::Game(const std::string& name, bool link, const std::string& ps) {
    GraphicsPipelineStateCreateInfo info = Graphics(name, "library.vert", ps);
    info.ResourceSignatures = {signature_};
    info.Flags = PSO_CREATE_FLAG_IGNORE_MISSING_VARIABLES;
    if (link) info.Flags = info.Flags | PSO_CREATE_FLAG_LINK_FROM_PARTS;
    info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    info.GraphicsPipeline.RasterizerDesc.ScissorEnable = true;
    return info;
}

Ref<PipelineState> GfxLibrary::Make(const GraphicsPipelineStateCreateInfo& info) {
    Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
    EXPECT_TRUE(pipeline);
    // An asynchronous pipeline may still be compiling here, so its status is not checked.
    if (pipeline && !(info.Flags & PSO_CREATE_FLAG_ASYNCHRONOUS)) {
        EXPECT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY) << MessageLog::Get().All();
    }
    return pipeline;
}

void GfxLibrary::DrawQuad(PipelineState& pipeline, const Quad& quad) {
    const bool list = pipeline.graphics().PrimitiveTopology == PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    float* c = static_cast<float*>(context().MapBuffer(constants_.get(), MAP_WRITE, MAP_FLAG_DISCARD));
    ASSERT_NE(c, nullptr);
    // Sixteen floats, laid out as the vertex shader reads them; those not set below stay zero.
    std::memset(c, 0, 64);
    std::memcpy(c, quad.rect, sizeof(quad.rect));
    std::memcpy(c + 4, quad.colour, sizeof(quad.colour));
    c[8] = quad.z;
    c[9] = quad.mirrored ? 1.0f : 0.0f;
    c[10] = list ? 1.0f : 0.0f;
    context().SetPipelineState(&pipeline);
    context().CommitShaderResources(binding_.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Two triangles take six vertices as a list and four as a strip.
    context().Draw({list ? 6u : 4u});
}

Counts GfxLibrary::GetCounts() {
    Counts counts{};
    device().GetPipelineLibraryCounts(counts.data());
    return counts;
}

}  // namespace gfx::test
