/*
 * Gives callers SDL3-shaped events on top of SDL2's queue. PollEvent and WaitEventTimeout take an
 * SDL2 event and pass it through Translate, which fills the fields of an Event and keeps the SDL2
 * event beside them. Translate also frees the string a drop event owns, so a drop event taken off
 * the queue must go through it or be freed by hand. FlushEvents does the former before it clears
 * its range.
 */
#include "platform/sdl3/events.h"

#include <SDL2/SDL.h>

namespace sdl3 {
namespace {

// SDL2 sends one window event with a kind inside, where SDL3 numbers each kind as an event type. A
// kind without a number here stays SDL_WINDOWEVENT, and its SDL2 kind can still be read from the
// event kept in `sdl2`.
std::uint32_t WindowEventType(Uint8 kind) {
    switch (kind) {
        case SDL_WINDOWEVENT_SHOWN: return kEventWindowShown;
        case SDL_WINDOWEVENT_HIDDEN: return kEventWindowHidden;
        case SDL_WINDOWEVENT_EXPOSED: return kEventWindowExposed;
        case SDL_WINDOWEVENT_MOVED: return kEventWindowMoved;
        case SDL_WINDOWEVENT_RESIZED: return kEventWindowResized;
        case SDL_WINDOWEVENT_SIZE_CHANGED: return kEventWindowPixelSizeChanged;
        case SDL_WINDOWEVENT_MINIMIZED: return kEventWindowMinimized;
        case SDL_WINDOWEVENT_MAXIMIZED: return kEventWindowMaximized;
        case SDL_WINDOWEVENT_RESTORED: return kEventWindowRestored;
        case SDL_WINDOWEVENT_ENTER: return kEventWindowMouseEnter;
        case SDL_WINDOWEVENT_LEAVE: return kEventWindowMouseLeave;
        case SDL_WINDOWEVENT_FOCUS_GAINED: return kEventWindowFocusGained;
        case SDL_WINDOWEVENT_FOCUS_LOST: return kEventWindowFocusLost;
        case SDL_WINDOWEVENT_CLOSE: return kEventWindowCloseRequested;
        case SDL_WINDOWEVENT_HIT_TEST: return kEventWindowHitTest;
        case SDL_WINDOWEVENT_ICCPROF_CHANGED: return kEventWindowIccProfileChanged;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: return kEventWindowDisplayChanged;
        default: return SDL_WINDOWEVENT;  // "take focus" and kinds SDL3 has no number for
    }
}

// What data1 and data2 mean depends on the kind: a position for a move, a size for a resize.
void TranslateWindowEvent(const SDL_WindowEvent& window, Event& event) {
    event.type = WindowEventType(window.event);
    event.window_id = window.windowID;
    event.data1 = window.data1;
    event.data2 = window.data2;
    if (event.type == kEventWindowPixelSizeChanged) {
        // SDL2 reports the size in window units; SDL3's event carries pixels.
        if (SDL_Window* sdl_window = SDL_GetWindowFromID(window.windowID)) {
            SDL_GetWindowSizeInPixels(sdl_window, &event.data1, &event.data2);
        }
    }
}

}  // namespace

// Takes the event by non-const reference because a drop event loses its string here; translating
// the same event twice would give no text the second time. Types without a case go out with just
// their type and the SDL2 event.
Event Translate(SDL_Event& sdl2) {
    Event event;
    // SDL2's number stands unless a case below replaces it, as those for window events and
    // extended text editing do.
    event.type = sdl2.type;
    switch (sdl2.type) {
        case SDL_WINDOWEVENT:
            TranslateWindowEvent(sdl2.window, event);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            event.window_id = sdl2.key.windowID;
            event.scancode = sdl2.key.keysym.scancode;
            event.key = sdl2.key.keysym.sym;
            event.mod = sdl2.key.keysym.mod;
            event.down = sdl2.key.state == SDL_PRESSED;
            event.repeat = sdl2.key.repeat != 0;
            break;
        // SDL2's form for composition text too long for the fixed buffer of SDL_TEXTEDITING. It
        // goes out under the ordinary editing type, so callers handle one kind.
        case SDL_TEXTEDITING_EXT:
            event.type = kEventTextEditing;
            event.window_id = sdl2.editExt.windowID;
            if (sdl2.editExt.text) event.text = sdl2.editExt.text;
            break;
        case SDL_TEXTEDITING:
            event.window_id = sdl2.edit.windowID;
            event.text = sdl2.edit.text;
            break;
        case SDL_TEXTINPUT:
            event.window_id = sdl2.text.windowID;
            event.text = sdl2.text.text;
            break;
        case SDL_MOUSEMOTION:
            event.window_id = sdl2.motion.windowID;
            event.x = static_cast<float>(sdl2.motion.x);
            event.y = static_cast<float>(sdl2.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            event.window_id = sdl2.button.windowID;
            event.button = sdl2.button.button;
            event.down = sdl2.button.state == SDL_PRESSED;
            event.x = static_cast<float>(sdl2.button.x);
            event.y = static_cast<float>(sdl2.button.y);
            break;
        case SDL_MOUSEWHEEL:
            event.window_id = sdl2.wheel.windowID;
            // The precise values keep the fractions of a smooth wheel or touchpad, which the
            // integer fields lose.
            event.wheel_x = sdl2.wheel.preciseX;
            event.wheel_y = sdl2.wheel.preciseY;
            event.x = static_cast<float>(sdl2.wheel.mouseX);
            event.y = static_cast<float>(sdl2.wheel.mouseY);
            break;
        case SDL_JOYAXISMOTION:
            // Device ids go through IdFromInstance in each device case, so that an id from input
            // can be matched with the one from the device's arrival.
            event.which = IdFromInstance(sdl2.jaxis.which);
            event.axis = sdl2.jaxis.axis;
            event.axis_value = sdl2.jaxis.value;
            break;
        case SDL_JOYHATMOTION:
            event.which = IdFromInstance(sdl2.jhat.which);
            // A hat shares the axis fields: `axis` is the hat's index and `axis_value` its
            // SDL_HAT_ direction bits, not a position along an axis.
            event.axis = sdl2.jhat.hat;
            event.axis_value = sdl2.jhat.value;
            break;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            event.which = IdFromInstance(sdl2.jbutton.which);
            event.button = sdl2.jbutton.button;
            event.down = sdl2.jbutton.state == SDL_PRESSED;
            break;
        // These carry a device index. SDL2 keeps the indices of queued additions current: a removal
        // drops the addition of the removed device and moves the later ones down. So the index
        // names the right device when the event is taken.
        case SDL_JOYDEVICEADDED:
            event.which = IdFromInstance(SDL_JoystickGetDeviceInstanceID(sdl2.jdevice.which));
            break;
        case SDL_CONTROLLERDEVICEADDED:
            event.which = IdFromInstance(SDL_JoystickGetDeviceInstanceID(sdl2.cdevice.which));
            break;
        // Unlike an addition, a removal already carries the instance id. Looking it up as a device
        // index would name another device or none.
        case SDL_JOYDEVICEREMOVED:
            event.which = IdFromInstance(sdl2.jdevice.which);
            break;
        case SDL_JOYBATTERYUPDATED:
            event.which = IdFromInstance(sdl2.jbattery.which);
            break;
        case SDL_CONTROLLERAXISMOTION:
            event.which = IdFromInstance(sdl2.caxis.which);
            event.axis = sdl2.caxis.axis;
            event.axis_value = sdl2.caxis.value;
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            event.which = IdFromInstance(sdl2.cbutton.which);
            event.button = sdl2.cbutton.button;
            event.down = sdl2.cbutton.state == SDL_PRESSED;
            break;
        // Both carry an instance id, though SDL_CONTROLLERDEVICEADDED uses the same `cdevice`
        // field for a device index.
        case SDL_CONTROLLERDEVICEREMOVED:
        case SDL_CONTROLLERDEVICEREMAPPED:
            event.which = IdFromInstance(sdl2.cdevice.which);
            break;
        // Just the device is copied for touchpads and sensors; finger positions and readings are
        // to be read from `sdl2`.
        case SDL_CONTROLLERTOUCHPADDOWN:
        case SDL_CONTROLLERTOUCHPADMOTION:
        case SDL_CONTROLLERTOUCHPADUP:
            event.which = IdFromInstance(sdl2.ctouchpad.which);
            break;
        case SDL_CONTROLLERSENSORUPDATE:
            event.which = IdFromInstance(sdl2.csensor.which);
            break;
        case SDL_SENSORUPDATE:
            event.which = IdFromInstance(sdl2.sensor.which);
            break;
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPBEGIN:
        case SDL_DROPCOMPLETE:
            event.window_id = sdl2.drop.windowID;
            // The begin and complete events carry no string, so null is normal here.
            if (sdl2.drop.file) {
                event.text = sdl2.drop.file;
                SDL_free(sdl2.drop.file);
                sdl2.drop.file = nullptr;  // the copy beside it must not point at freed memory
            }
            break;
        default:
            break;
    }
    // Has to follow the switch: a copy made earlier would still hold the drop string's old
    // pointer.
    event.sdl2 = sdl2;
    return event;
}

// A null `event` still takes one event off the queue and discards it, so a dropped string is freed
// here, as Translate does not run.
bool PollEvent(Event* event) {
    SDL_Event sdl2;
    if (!SDL_PollEvent(&sdl2)) return false;
    if (event) {
        *event = Translate(sdl2);
    } else if (sdl2.type == SDL_DROPFILE || sdl2.type == SDL_DROPTEXT) {
        SDL_free(sdl2.drop.file);
    }
    return true;
}

bool WaitEventTimeout(Event* event, int timeout_ms) {
    // With null, SDL only reports that an event is waiting and leaves it queued, so there is no
    // string to free.
    if (event == nullptr) return SDL_WaitEventTimeout(nullptr, timeout_ms) != 0;
    SDL_Event sdl2;
    // SDL gives 0 for an error as well as for a timeout, so false covers both.
    if (!SDL_WaitEventTimeout(&sdl2, timeout_ms)) return false;
    *event = Translate(sdl2);
    return true;
}

void PumpEvents() { SDL_PumpEvents(); }

// Both ends of the range are included. A range from 0x202 is widened to start at SDL_WINDOWEVENT,
// 0x200, so flushing a single window kind drops the queued window events of all kinds.
void FlushEvents(std::uint32_t first, std::uint32_t last) {
    // SDL3's window kinds are all SDL2's one window event.
    if (first <= 0x2FF && last >= SDL_WINDOWEVENT) first = std::min<std::uint32_t>(first, SDL_WINDOWEVENT);
    // Drop events own their strings; take those through the translation so they are freed.
    SDL_Event drop;
    // Takes drop events one at a time from the part of the range that overlaps theirs, until SDL
    // finds no more or reports an error. The clipping keeps drop events outside the asked range
    // queued. SDL_PeepEvents does not pump, so only events already queued are taken.
    while (first <= SDL_DROPCOMPLETE && last >= SDL_DROPFILE &&
           SDL_PeepEvents(&drop, 1, SDL_GETEVENT, std::max<std::uint32_t>(first, SDL_DROPFILE),
                          std::min<std::uint32_t>(last, SDL_DROPCOMPLETE)) == 1) {
        // The result is not needed; the call is made for its freeing of the string.
        Translate(drop);
    }
    // Comes last: SDL_FlushEvents would discard drop events without giving their strings to the
    // loop above.
    SDL_FlushEvents(first, last);
}

}  // namespace sdl3
