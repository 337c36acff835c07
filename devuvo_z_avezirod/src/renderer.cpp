// The renderer's configuration keys and its long-lived objects. Both are made before main in the order
// written here. The keys, which unregister themselves, are destroyed at exit; the objects once, by the
// renderer's teardown (or the exit handler that stands in for it), the ones holding GPU objects before
// the Device.
#include <memory>
#include <new>

#include "runtime/cvar_define.h"
#include "renderer_state.h"
#include "renderer_statics.h"

namespace {
// In an unnamed namespace, so the name stays private to this file; every key below passes it as
// its category.
constexpr const char* kCategory = "DevuvoZAvezirod";
}  // namespace

REX_DEFINE_bool(devuvo_z_avezirod, false, kCategory,
    "Draw the game with DevuvoZAvezirod instead of the SDK's Xenos emulation (read at "
    "startup). Off in the library; a game that is ready turns it on in its own configuration "
    "(Tidecrown: D56). If it cannot start, the Xenos path draws");
// The scene's resolve that smaa and fxaa depend on is recognised during the capture:
// IsSceneResolve compares the return address of the Resolve call with the profile's
// scene_resolve_caller, and a caller of 0 there marks no resolve at all.
REX_DEFINE_string(devuvo_z_avezirod_antialiasing, "smaa", kCategory,
    "Antialiasing (read at startup): smaa or fxaa on the finished scene, before the HUD "
    "(needs the game's profile to name the scene's resolve); dlaa, NVIDIA DLSS at the render "
    "resolution before the game's post-processing (needs the game's hooks to mark its views; "
    "SMAA where DLSS is not available); or off. Experimental, not finished (D53): "
    "dlss_quality, dlss_balanced, dlss_performance or dlss_ultra_performance, the 3D view "
    "drawn at a lower resolution and upscaled by DLSS; fsr_native, AMD FSR 3.1 at the render "
    "resolution, and fsr_quality, fsr_balanced, fsr_performance or fsr_ultra_performance, "
    "upscaled by FSR 3.1 (D116)");
REX_DEFINE_bool(devuvo_z_avezirod_object_motion, true, kCategory,
    "DLSS (DLAA and the DLSS modes): motion vectors of their own for the objects that move on "
    "their own, characters and animated props (read at startup); false: the camera's motion "
    "only");
// The hook's matrix arrives through OnBeginView, which copies its 16 floats into the command; a
// null pointer gives a command with has_view_matrix 0, so a view can begin without one.
REX_DEFINE_bool(devuvo_z_avezirod_camera_vote, false, kCategory,
    "DLSS and FSR 3.1: the camera's motion found by a vote of the main view's draws (their "
    "world-view-projection this frame and the last, D118) instead of the matrix the game's "
    "view hook gives (read at startup); the log compares the two where the game has the hook");
// With hooks, both ends of the view travel as commands in the same queue as the draws, so a draw's
// place between them tells whether it belongs to the view.
REX_DEFINE_string(devuvo_z_avezirod_views, "", kCategory,
    "DLSS and FSR 3.1: where the main 3D view starts and ends (read at startup): hooks (the "
    "game's BeginView / EndViewGeometry, D47), auto (found from the draws, up to the "
    "profile's upscale_resolve_caller, with the camera vote: D119), or empty for the "
    "profile's choice");
REX_DEFINE_bool(devuvo_z_avezirod_frame_generation, false, kCategory,
    "AMD FSR 3.1 frame generation (read at startup, D123): a frame between each two of the "
    "game's, presented before the game's. Needs DLSS or FSR 3.1 (their 3D view and motion "
    "vectors) and a game running at half the display's refresh rate; with V-Sync the two are "
    "shown a refresh apart");
REX_DEFINE_bool(devuvo_z_avezirod_pipeline_storage, true, kCategory,
    "Keep the shaders and pipelines used between runs, and prepare them at startup (read at "
    "startup)");
REX_DEFINE_bool(devuvo_z_avezirod_wait_offscreen_pipelines, true, kCategory,
    "A draw into a target not of the game's output size (post-processing, masks, shadows) "
    "waits for its shaders and pipeline instead of being skipped (D101); false: skipped, as "
    "the scene's draws");
// Refines devuvo_z_avezirod_wait_offscreen_pipelines: it exempts steady passes from that wait, so
// it matters only while that key is true.
REX_DEFINE_bool(devuvo_z_avezirod_skip_steady_passes, true, kCategory,
    "A pass the game draws frame after frame does not wait for its pipelines as other "
    "offscreen draws do: skipped until they are ready, it mends itself, and a slow pipeline "
    "does not stop the game (D126); false: every offscreen draw waits");
REX_DEFINE_bool(devuvo_z_avezirod_fill_screen, true, kCategory,
    "Fill an output that is not 16:9, with a render scale per axis, when the game's hooks "
    "widen its cameras (read at startup); false: the 16:9 image with bars");
// For example, 2.3889 on a 2560x1440 output (1.7778) makes an image wider than the output: it
// takes the full 2560 columns and about 1072 rows, and bars fill the rest.
REX_DEFINE_double(devuvo_z_avezirod_aspect, 0.0, kCategory,
    "With devuvo_z_avezirod_fill_screen, the image's aspect ratio (read at startup, D104): 0 "
    "= the output's, which it fills; another (2.3889 for 21:9, 3.5556 for 32:9) renders the "
    "game at that ratio, with bars where the output is narrower or wider");
// Off, RenderQueue::Commit executes each command before it returns, while the capture still holds
// its mutex, so a slow command also holds up any other thread that wants to capture. On, the
// capturing thread waits for the consumer only when the ring is full.
REX_DEFINE_bool(devuvo_z_avezirod_thread, true, kCategory,
    "Run the renderer on a thread of its own (read at startup, D71): the game's render thread "
    "only captures what each D3D call needs, and the renderer's thread draws, through the "
    "graphics layer and the driver. Off: all of it on the game's render thread, inside its "
    "D3D calls");
// The capture gives each Present the swap it belongs to: the larger of the last one plus 1 and the
// graphics system's issued count. After swap 10, an issued count of 10 gives 11, and an issued
// count of 14 gives 14, so the number rises with each Present even when the count stands still.
REX_DEFINE_bool(devuvo_z_avezirod_present_with_swaps, false, kCategory,
    "Show each frame when the command processor executes the game's swap for it, as the SDK's "
    "presenters do, instead of when the game calls Present (read at startup, D86): the game's "
    "CPU runs a frame ahead, and its delays (Morrowisp's Bink videos) then do not reach the "
    "screen. Needs the renderer's own thread (devuvo_z_avezirod_thread)");
REX_DEFINE_string(devuvo_z_avezirod_scaling, "bilinear", kCategory,
    "How the image is scaled into the window when the internal resolution is lower (read at "
    "startup, D115): bilinear; fsr, AMD FidelityFX Super Resolution 1; nis, NVIDIA Image "
    "Scaling");
// The default lies below the range because 0 already means no sharpening: with nis, 0 turns it off
// while -1 gives 0.5; with bilinear the two come to the same.
REX_DEFINE_double(devuvo_z_avezirod_sharpness, -1.0, kCategory,
    "Sharpening when presenting, 0 to 1 (read at startup, D115): with bilinear AMD CAS, with "
    "fsr FSR 1's RCAS, with nis NIS's own; 0 none; negative, the filter's default (bilinear "
    "none, fsr RCAS at 0.2 stops, nis 0.5)");
// For example, a 1280x720 image on a 3840x2160 monitor gives 3.
REX_DEFINE_double(devuvo_z_avezirod_resolution_scale, 0.0, kCategory,
    "Render scale, host pixels per guest pixel (read at startup). 0: from the screen, the "
    "largest at which the game's image fits the monitor or the window (at least 1)");
// Works as a lower bound: at a render scale of 3, a value of 2 still gives shadow maps at 3, while
// 4 gives 4.
REX_DEFINE_double(devuvo_z_avezirod_shadow_scale, 0.0, kCategory,
    "The shadow maps' scale, host pixels per guest pixel on both axes (read at startup, D92): "
    "the depth passes with no color target that are not of the game's output size are drawn "
    "at least at this scale (2: twice the game's resolution, 4: four times). 0, or below the "
    "render scale: the render scale, as everything else");
// The sizes named are 1280x720 divided by 2 and by 4.
REX_DEFINE_bool(devuvo_z_avezirod_unscaled_screen_fractions, true, kCategory,
    "For a game whose profile asks for it (read at startup, D127): the reduced copies of the "
    "screen its post-processing works on (the output size divided by a whole number, as "
    "640x360 and 320x180) are drawn at the game's resolution, as on the console, so that its "
    "bloom and blurs show no lattice; false: at the render scale, as everything else");
// The limit is compared with the size of all resolved textures together, so those in use count
// toward it and can push out idle ones.
REX_DEFINE_int32(devuvo_z_avezirod_resolved_memory_mb, 384, kCategory,
    "Resolved textures unused for a minute that still hold the game's resolve are kept while "
    "all the resolved textures take at most this many MB, as the console's memory keeps a "
    "resolve until something writes there; above it the least recently used are freed (D96). "
    "0: freed after a minute unused, as before D96");
REX_DEFINE_int32(devuvo_z_avezirod_upload_ahead, 256, kCategory,
    "Uploads ahead (D98): the vertex and index data of up to this many draws queued behind a "
    "draw are uploaded with its own, up to the frame's end, so that their copies end the "
    "render pass once; 0: each draw uploads its own");

namespace devuvo_z_avezirod::renderer {
namespace {

// The long-lived objects but the overlay (never destroyed) and the queue (the state's), in their order.
// They live in storage of their own that static destruction never reaches: by then the driver has
// stopped its threads (its exit handlers run before this file's destructors) and the runtime's guest
// memory, with which the draw path registered its watches, may be gone. They are destroyed once, in
// the reverse order, by DestroyStatics.
struct Statics {
    // Members are destroyed in the reverse of their declaration, so the first one goes last:
    // whatever is declared below can still reach the Device in its destructor. Keep it first.
    std::unique_ptr<Device> device;
    RenderTargets render_targets;
    ResolvedTextures resolved_textures;
    Blitter blitter;
    DisplayGamma display_gamma;
    Scaling scaling;
    Antialiasing antialiasing;
    Upscaler upscaler;
    FrameGeneration frame_generation;
    OverlayMotion overlay_motion;
    std::vector<float> overlay_motion_positions;
    OcclusionQueries occlusion_queries;
    std::vector<RecordedTarget> recorded_targets;
    std::filesystem::path storage_root;
    // Its place decides when it goes: after the members declared below it, but before the render
    // targets, resolved textures and the rest above. Moving it up would let those die while it
    // still stands.
    std::unique_ptr<DrawPath> draw_path;
    std::vector<std::uint32_t> upload_ahead_draws;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> upload_ahead_ranges;
    PresentImages present_images;
    std::unique_ptr<rex::graphics::GpuRegisterFile> register_file;
    FrameTimeQueries frame_time_queries;
};

// A plain byte array has no destructor to run at exit. It needs the alignment of Statics, since an
// unsigned char array alone promises none.
alignas(Statics) unsigned char statics_storage[sizeof(Statics)];
// Runs before main and must stay above the references below: a file's dynamic initialisers run in
// the order written, and each of those references is bound through this pointer.
Statics* const statics = ::new (static_cast<void*>(statics_storage)) Statics;
// A plain bool, not an atomic, so two threads must not call DestroyStatics at the same time.
bool statics_alive = true;  // written once, by the thread that tears the renderer down

}  // namespace

// This and the references below name members of Statics. Initialisers in other files must not use
// them, since they may run before these are bound, and after DestroyStatics they refer to
// destroyed objects. This one refers to the pointer, not to the Device, so it can be tested for
// null.
std::unique_ptr<Device>& device = statics->device;
RenderTargets& render_targets = statics->render_targets;
ResolvedTextures& resolved_textures = statics->resolved_textures;
Blitter& blitter = statics->blitter;
// Allocated apart from Statics, so it stays valid after DestroyStatics.
Overlay* const overlay = new Overlay;
DisplayGamma& display_gamma = statics->display_gamma;
Scaling& scaling = statics->scaling;
Antialiasing& antialiasing = statics->antialiasing;
Upscaler& upscaler = statics->upscaler;
FrameGeneration& frame_generation = statics->frame_generation;
OverlayMotion& overlay_motion = statics->overlay_motion;
std::vector<float>& overlay_motion_positions = statics->overlay_motion_positions;
OcclusionQueries& occlusion_queries = statics->occlusion_queries;
std::vector<RecordedTarget>& recorded_targets = statics->recorded_targets;
std::filesystem::path& storage_root = statics->storage_root;
std::unique_ptr<DrawPath>& draw_path = statics->draw_path;
// Bound to the same queue the capture reaches through State(), which is therefore called before
// main. DestroyStatics does not touch it.
RenderQueue& render_queue = State().queue;
std::vector<std::uint32_t>& upload_ahead_draws = statics->upload_ahead_draws;
std::vector<std::pair<std::uint32_t, std::uint32_t>>& upload_ahead_ranges = statics->upload_ahead_ranges;
PresentImages& present_images = statics->present_images;
std::unique_ptr<rex::graphics::GpuRegisterFile>& register_file = statics->register_file;
FrameTimeQueries& frame_time_queries = statics->frame_time_queries;

// True only for the call that did the destroying; later calls return false and do nothing. Nothing
// may be using the objects by then, so the render thread has to have ended first. If it is never
// called, no destructor of Statics runs at all.
bool DestroyStatics() {
    if (!statics_alive) return false;
    // Cleared before the destructors run, so that a call made from within one of them returns
    // false instead of destroying twice.
    statics_alive = false;
    // Runs the destructor without freeing memory; delete would be wrong here, as the storage is a
    // static array and not from the heap.
    std::destroy_at(statics);
    return true;
}

}  // namespace devuvo_z_avezirod::renderer
