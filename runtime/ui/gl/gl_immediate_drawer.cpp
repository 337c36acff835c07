/*
 * Draws batches of 2D triangles and lines with one shader program, one vertex array and two
 * streamed buffers. Begin builds these objects when the presenter's context serial differs from
 * the one they were made under, then sets the common state; BeginDrawBatch uploads a batch, Draw
 * clips and issues one range of it, and End switches the state off again. The drawing_ flag
 * carries Begin's success to the later calls, which issue no GL commands without it. Textures keep
 * their pixels and are uploaded by the first Draw that uses them in a context, so creating one
 * makes no GL call.
 */
#include "runtime/ui/gl/gl_immediate_drawer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

#include "runtime/logging.h"
#include "runtime/ui/gl/gl_presenter.h"

namespace rex::ui::gl {
namespace {

// The attribute locations 0 to 2 must match the VertexAttribPointer calls in EnsureObjects.
// scale_offset maps overlay coordinates to clip space.
constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;
uniform vec4 scale_offset;
out vec2 v_uv;
out vec4 v_color;
void main() {
    v_uv = in_uv;
    v_color = in_color;
    gl_Position = vec4(in_position * scale_offset.xy + scale_offset.zw, 0.0, 1.0);
}
)";

constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D overlay_texture;
out vec4 out_color;
void main() { out_color = v_color * texture(overlay_texture, v_uv); }
)";

// Keeps its pixels, so it can be uploaded again into a later context.
class GLTexture final : public ImmediateTexture {
public:
    GLTexture(std::uint32_t width, std::uint32_t height, ImmediateTextureFilter filter, bool repeat,
              const std::uint8_t* pixels)
        : ImmediateTexture(width, height), filter_(filter), repeat_(repeat) {
        // Widened before multiplying, since 32768 x 32768 x 4 would wrap to 0 in 32 bits. Null
        // pixels give a fully transparent texture of the same size.
        const std::size_t bytes = std::size_t{width} * height * 4;
        if (pixels != nullptr) pixels_.assign(pixels, pixels + bytes);
        else pixels_.assign(bytes, 0);
    }
    ~GLTexture() override {
        // A name of a context that is gone went with it.
        if (name_ != 0 && serial_ == CurrentContextSerial() && gl_ != nullptr) gl_->DeleteTextures(1, &name_);
    }

    // Binds the texture, uploading it first into this context.
    void Bind(const Functions& gl, std::uint64_t serial) {
        // A differing serial means the texture has no name in this context yet; any earlier name
        // is simply dropped, as it belonged to another context.
        if (serial_ != serial) {
            gl_ = &gl;
            serial_ = serial;
            gl.GenTextures(1, &name_);
            gl.BindTexture(GL_TEXTURE_2D, name_);
            const GLint filter = filter_ == ImmediateTextureFilter::kLinear ? GL_LINEAR : GL_NEAREST;
            const GLint wrap = repeat_ ? GL_REPEAT : GL_CLAMP_TO_EDGE;
            // Only level 0 is uploaded, and GL's default minifying filter expects mipmaps, so
            // without this the texture would be incomplete.
            gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
            gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
            gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
            gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
            // The pixels are tightly packed. Unpack settings belong to the context, so values left
            // by other code would skew the rows.
            gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
            gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width()), static_cast<GLsizei>(height()), 0,
                          GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
            return;
        }
        gl.BindTexture(GL_TEXTURE_2D, name_);
    }

private:
    ImmediateTextureFilter filter_;
    bool repeat_;
    std::vector<std::uint8_t> pixels_;
    // Borrowed from the presenter at upload; the destructor follows it only while the serial still
    // matches.
    const Functions* gl_ = nullptr;
    // 0 until the first upload. Begin refuses a context serial of 0, so the first Bind always
    // uploads.
    std::uint64_t serial_ = 0;
    GLuint name_ = 0;
};

// Returns 0 on failure, after logging as much of the compiler's message as fits the buffer and
// deleting the shader.
GLuint CompileShader(const Functions& gl, GLenum type, const char* source) {
    const GLuint shader = gl.CreateShader(type);
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    GLint compiled = GL_FALSE;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) return shader;
    char log[512] = {};
    gl.GetShaderInfoLog(shader, sizeof(log), nullptr, log);
    REX_LOG_ERROR("[ui] the immediate drawer's shader does not compile: {}", log);
    gl.DeleteShader(shader);
    return 0;
}

}  // namespace

GLImmediateDrawer::~GLImmediateDrawer() {
    white_.reset();
    ReleaseObjects();
}

std::unique_ptr<ImmediateTexture> GLImmediateDrawer::CreateTexture(std::uint32_t width, std::uint32_t height,
                                                                   ImmediateTextureFilter filter, bool repeat,
                                                                   const std::uint8_t* pixels) {
    return std::make_unique<GLTexture>(width, height, filter, repeat, pixels);
}

void GLImmediateDrawer::ReleaseObjects() {
    // Deletes only under the context the objects were made in, because the same numbers may name
    // unrelated objects in another one.
    if (objects_serial_ != 0 && objects_serial_ == CurrentContextSerial() && gl_ != nullptr) {
        gl_->DeleteProgram(program_);
        gl_->DeleteVertexArrays(1, &vertex_array_);
        gl_->DeleteBuffers(1, &vertex_buffer_);
        gl_->DeleteBuffers(1, &index_buffer_);
    }
    objects_serial_ = 0;
    program_ = vertex_array_ = vertex_buffer_ = index_buffer_ = 0;
}

bool GLImmediateDrawer::EnsureObjects(const GLPresenter& presenter) {
    // A failed build leaves program_ at 0, so the next Begin tries again.
    if (objects_serial_ == presenter.context_serial() && program_ != 0) return true;
    // Names of an earlier context are gone with it.
    objects_serial_ = 0;
    program_ = vertex_array_ = vertex_buffer_ = index_buffer_ = 0;
    const Functions& gl = presenter.functions();
    const GLuint vertex = CompileShader(gl, GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragment = CompileShader(gl, GL_FRAGMENT_SHADER, kFragmentShader);
    if (vertex == 0 || fragment == 0) {
        if (vertex != 0) gl.DeleteShader(vertex);
        if (fragment != 0) gl.DeleteShader(fragment);
        return false;
    }
    const GLuint program = gl.CreateProgram();
    gl.AttachShader(program, vertex);
    gl.AttachShader(program, fragment);
    gl.LinkProgram(program);
    // A shader attached to a program lives until the program goes, so these names can be given up
    // whether or not the link succeeded.
    gl.DeleteShader(vertex);
    gl.DeleteShader(fragment);
    GLint linked = GL_FALSE;
    gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        REX_LOG_ERROR("[ui] the immediate drawer's program does not link");
        gl.DeleteProgram(program);
        return false;
    }
    program_ = program;
    scale_offset_location_ = gl.GetUniformLocation(program_, "scale_offset");
    gl.UseProgram(program_);
    // Sampler unit 0 pairs with the ActiveTexture(GL_TEXTURE0) in Begin.
    gl.Uniform1i(gl.GetUniformLocation(program_, "overlay_texture"), 0);

    gl.GenVertexArrays(1, &vertex_array_);
    gl.GenBuffers(1, &vertex_buffer_);
    gl.GenBuffers(1, &index_buffer_);
    gl.BindVertexArray(vertex_array_);
    gl.BindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    // The vertex array records this binding, so it must be bound first; later index uploads reach
    // the buffer just by binding the array.
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
    constexpr GLsizei kStride = sizeof(ImmediateVertex);
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kStride,
                           reinterpret_cast<const void*>(offsetof(ImmediateVertex, x)));
    gl.EnableVertexAttribArray(1);
    gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kStride,
                           reinterpret_cast<const void*>(offsetof(ImmediateVertex, u)));
    gl.EnableVertexAttribArray(2);
    // Four colour bytes, normalized so that 255 reaches the shader as 1.0.
    gl.VertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, kStride,
                           reinterpret_cast<const void*>(offsetof(ImmediateVertex, color)));
    gl.BindVertexArray(0);
    // Recorded only once everything is built, so the early returns above never mark a partial set
    // as usable.
    objects_serial_ = presenter.context_serial();
    if (!white_) {
        const std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        white_ = CreateTexture(1, 1, ImmediateTextureFilter::kNearest, false, white);
    }
    return true;
}

void GLImmediateDrawer::Begin(AppUIDrawContext& context, float coordinate_width, float coordinate_height) {
    ImmediateDrawer::Begin(context, coordinate_width, coordinate_height);
    // Cleared first, so that each refusal below turns the batch and draw calls that follow into
    // no-ops.
    drawing_ = false;
    const auto* presenter = dynamic_cast<const GLPresenter*>(context.presenter());
    if (presenter == nullptr || presenter->context_serial() == 0 || coordinate_width <= 0.0f ||
        coordinate_height <= 0.0f || !EnsureObjects(*presenter)) {
        return;
    }
    gl_ = &presenter->functions();
    const Functions& gl = *gl_;
    gl.Viewport(0, 0, static_cast<GLsizei>(context.width()), static_cast<GLsizei>(context.height()));
    gl.Enable(GL_BLEND);
    gl.BlendEquation(GL_FUNC_ADD);
    // Alpha uses GL_ONE so that coverage adds up: 0.5 over 0.5 gives 0.75, where GL_SRC_ALPHA
    // would give 0.5.
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_DEPTH_TEST);
    gl.Enable(GL_SCISSOR_TEST);
    gl.UseProgram(program_);
    // Maps x from 0..width to -1..1 and y from 0..height to 1..-1, the negative scale putting the
    // origin at the top left. With a width of 1280, x = 320 becomes 320 * 2 / 1280 - 1 = -0.5.
    gl.Uniform4f(scale_offset_location_, 2.0f / coordinate_width, -2.0f / coordinate_height, -1.0f, 1.0f);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindVertexArray(vertex_array_);
    drawing_ = true;
}

void GLImmediateDrawer::BeginDrawBatch(const ImmediateDrawBatch& batch) {
    if (!drawing_) return;
    const Functions& gl = *gl_;
    gl.BindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(ImmediateVertex)) * batch.vertex_count,
                  batch.vertices, GL_STREAM_DRAW);
    const std::uint16_t* indices = batch.indices;
    std::int32_t index_count = batch.index_count;
    if (indices == nullptr || index_count <= 0) {
        // Without indices the vertices are drawn in order. Sixteen-bit indices reach 65535 at
        // most, hence the cap of 65536 vertices.
        index_count = std::min(batch.vertex_count, 65536);
        generated_indices_.resize(static_cast<std::size_t>(std::max(index_count, 0)));
        std::iota(generated_indices_.begin(), generated_indices_.end(), std::uint16_t{0});
        indices = generated_indices_.data();
    }
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(std::uint16_t)) * index_count, indices,
                  GL_STREAM_DRAW);
}

void GLImmediateDrawer::Draw(const ImmediateDraw& draw) {
    if (!drawing_ || draw.count == 0) return;
    const Functions& gl = *gl_;
    const AppUIDrawContext& context = *draw_context();
    const float width = static_cast<float>(context.width());
    const float height = static_cast<float>(context.height());
    float left = 0.0f, top = 0.0f, right = width, bottom = height;
    if (draw.scissor) {
        const float scale_x = width / coordinate_width();
        const float scale_y = height / coordinate_height();
        // Rounds outwards so that partly covered pixels stay visible. At 1920 pixels for 1280
        // units the scale is 1.5, so 11 to 21 becomes 16.5 to 31.5 and then 16 to 32. Clamping
        // keeps the box inside the target, and an empty box skips the draw.
        left = std::clamp(std::floor(draw.scissor_left * scale_x), 0.0f, width);
        top = std::clamp(std::floor(draw.scissor_top * scale_y), 0.0f, height);
        right = std::clamp(std::ceil(draw.scissor_right * scale_x), 0.0f, width);
        bottom = std::clamp(std::ceil(draw.scissor_bottom * scale_y), 0.0f, height);
        if (right <= left || bottom <= top) return;
    }
    // GL counts rows from the bottom.
    gl.Scissor(static_cast<GLint>(left), static_cast<GLint>(height - bottom), static_cast<GLsizei>(right - left),
               static_cast<GLsizei>(bottom - top));
    // Untextured draws sample the white texel, which leaves the vertex colour unchanged, so one
    // shader serves both cases.
    auto* texture = dynamic_cast<GLTexture*>(draw.texture != nullptr ? draw.texture : white_.get());
    if (texture == nullptr) return;  // made by another drawer
    texture->Bind(gl, objects_serial_);
    const GLenum mode = draw.primitive_type == ImmediatePrimitiveType::kLines ? GL_LINES : GL_TRIANGLES;
    // GL takes the offset in bytes: index 6 is byte 12. The base vertex is added to each index
    // after it is read, so a draw can reach vertices past the 16-bit range.
    gl.DrawElementsBaseVertex(mode, static_cast<GLsizei>(draw.count), GL_UNSIGNED_SHORT,
                              reinterpret_cast<const void*>(std::size_t{draw.index_offset} * sizeof(std::uint16_t)),
                              draw.base_vertex);
}

// Nothing to undo: the next batch's uploads replace the contents of both buffers.
void GLImmediateDrawer::EndDrawBatch() {}

void GLImmediateDrawer::End() {
    if (drawing_) {
        const Functions& gl = *gl_;
        gl.BindVertexArray(0);
        // A scissor box left on would clip whatever is drawn or cleared next in this context.
        gl.Disable(GL_SCISSOR_TEST);
        gl.Disable(GL_BLEND);
    }
    drawing_ = false;
    ImmediateDrawer::End();
}

}  // namespace rex::ui::gl
