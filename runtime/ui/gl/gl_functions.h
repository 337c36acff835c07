/*
 * Generates a table of OpenGL function pointers from one macro list, so that a member and the name
 * it is looked up by cannot drift apart. REX_GL_FUNCTIONS applies the macro it is given to each
 * entry: the struct expands it into members, LoadFunctions into lookups. The pointers start as
 * null, so LoadFunctions must have returned true, with a context current, before code calls freely
 * through the table.
 */
#pragma once
// The OpenGL 3.3 core entry points the presenter and the immediate drawer use, loaded through SDL for
// the current context.
#include <GL/glcorearb.h>

namespace rex::ui::gl {

// Each entry pairs a pointer type from glcorearb.h with the function's name less its gl prefix:
// X(PFNGLCLEARPROC, Clear) yields a member Clear and a lookup of "glClear". The type must belong
// to the same function, because the loader casts the address to it unchecked; a mismatch would
// compile and then call with the wrong signature. An entry added here becomes a requirement, since
// LoadFunctions returns false when its lookup fails. Each line but the last needs its trailing
// backslash, or the list ends early.
#define REX_GL_FUNCTIONS(X)                                                                        \
    X(PFNGLVIEWPORTPROC, Viewport)                                                                 \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                                             \
    X(PFNGLCLEARPROC, Clear)                                                                       \
    X(PFNGLENABLEPROC, Enable)                                                                     \
    X(PFNGLDISABLEPROC, Disable)                                                                   \
    X(PFNGLBLENDEQUATIONPROC, BlendEquation)                                                       \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                                               \
    X(PFNGLSCISSORPROC, Scissor)                                                                   \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                                           \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                     \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                                           \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                       \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                                       \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                                             \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                           \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                                             \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                                       \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                                             \
    X(PFNGLBUFFERDATAPROC, BufferData)                                                             \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                                   \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                                             \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                                   \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                                   \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                           \
    X(PFNGLCREATESHADERPROC, CreateShader)                                                         \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                         \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                                       \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                           \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                 \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                                         \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                       \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                                         \
    X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation)                                             \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                           \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                         \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                       \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                             \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                             \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                                               \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                                                               \
    X(PFNGLDRAWELEMENTSBASEVERTEXPROC, DrawElementsBaseVertex)                                     \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                                             \
    X(PFNGLFINISHPROC, Finish)

// Members are called like functions, as in gl.Clear(mask), with no check for null. The immediate
// drawer and its textures keep a pointer to the table rather than a copy, so it must stay in place
// for as long as they may still call through it.
struct Functions {
// Produces one member per entry, such as PFNGLENABLEPROC Enable = nullptr. The helper macro is
// undefined straight after use so that it does not leak into the files that include this header.
#define REX_GL_MEMBER(type, name) type name = nullptr;
    REX_GL_FUNCTIONS(REX_GL_MEMBER)
#undef REX_GL_MEMBER
};

// Loads the table for the current context; false when an entry point is missing.
bool LoadFunctions(Functions& functions);

}  // namespace rex::ui::gl
