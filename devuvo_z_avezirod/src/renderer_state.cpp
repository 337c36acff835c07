/*
 * Builds the shared renderer state on the first call, thread-safely, as a function-local static.
 */
#include "renderer_state.h"

namespace devuvo_z_avezirod::renderer {

RendererState& State() {
    static RendererState state;
    return state;
}

}  // namespace devuvo_z_avezirod::renderer
