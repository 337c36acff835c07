#pragma once
// SDL's virtual joysticks as the tests' pads: attached with the buttons and axes of a gamepad (or
// fewer buttons), known by their ids of platform/sdl3/gamepads.h.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdint>

#include "platform/sdl3/gamepads.h"

namespace virtual_pads {

// Attaches a virtual pad; gives its id.
inline sdl3::JoystickID Attach(std::uint16_t vendor, std::uint16_t product, SDL_JoystickType type, const char* name,
                               int buttons = SDL_CONTROLLER_BUTTON_MAX) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(type);
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.button_mask = (1u << buttons) - 1;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    return static_cast<sdl3::JoystickID>(SDL_JoystickGetDeviceInstanceID(index)) + 1;
}

inline void Detach(sdl3::JoystickID id) {
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) + 1 == static_cast<SDL_JoystickID>(id)) {
            SDL_JoystickDetachVirtual(index);
            return;
        }
    }
    ADD_FAILURE() << "no joystick " << id;
}

}  // namespace virtual_pads
