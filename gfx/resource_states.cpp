/*
 * Tests a resource state mask: whether the GPU writes in it, and whether it holds at most one bit.
 */
#include "resource_states.h"

#include <array>
#include <bit>

namespace gfx {
bool StateWrites(RESOURCE_STATE state) {
    return (state & (RESOURCE_STATE_UNORDERED_ACCESS | RESOURCE_STATE_RENDER_TARGET | RESOURCE_STATE_DEPTH_WRITE |
                     RESOURCE_STATE_COPY_DEST)) != 0;
}

bool IsSingleImageState(RESOURCE_STATE state) { return (state & (state - 1)) == 0; }

}  // namespace gfx
