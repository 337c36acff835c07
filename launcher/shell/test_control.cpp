/*
 * Takes commands line by line from a FIFO and carries them out on the thread that calls TakeLines.
 * Pad and X11 commands act at once; a shot or dump only leaves its path in the shared state, which
 * BeforeFrame and AfterRender look at around the next drawn frame. A second thread reads no bytes:
 * it polls the descriptor and pushes an SDL user event so that a loop waiting for events comes
 * round. Start must come first, and Stop joins that thread before it closes the descriptors.
 */
#include "launcher/shell/test_control.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "launcher/shell/app.h"
#include "launcher/shell/device.h"
#include "launcher/shell/log.h"
#include "launcher/shell/picture.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"
#include "platform/replace_file.h"
// Last: Xlib's macros (None, Bool, Status) would otherwise name parts of the headers above.
#include <X11/Xlib.h>

namespace launcher::test_control {
namespace {

// Counted without the newline: a line of 4096 bytes is still taken, and the 4097th byte drops it.
constexpr std::size_t kLongestLine = 4096;

// The waker thread touches only read_fd, stop and woken. read_fd is set before that thread starts
// and changed after it is joined, so neither it nor the remaining fields need a lock.
struct State {
    int read_fd = -1;
    int keep_open_fd = -1;  // our own writer, so that writers coming and going never give end of file
    std::thread waker;
    std::atomic<bool> stop{false};
    // Set by the waker along with its event and cleared by TakeLines once the FIFO is drained;
    // while it is set no second event is pushed, so unread bytes cannot fill SDL's queue.
    std::atomic<bool> woken{false};
    // The start of a line whose newline has not arrived yet, kept between calls because a read can
    // end in the middle of a line.
    std::string partial;
    bool dropping = false;  // the rest of an over-long line
    std::deque<std::string> waiting;  // whole lines read but left for a later turn of the loop
    // Set by Carry and emptied by AfterRender. A second shot asked for before that frame replaces
    // the first path, and the same holds for dump.
    std::optional<std::filesystem::path> shot;
    std::optional<std::filesystem::path> dump;
    std::map<std::string, SDL_Joystick*> pads;  // the virtual pads by their names
};
State state;

// The whole text must be the number: "12x" fails although `value` then already holds 12, so
// callers use it only on true. Empty text, a leading space or "+", and a "0x" prefix in base 16
// fail too.
bool ParseNumber(const std::string& text, int& value, int base = 10) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, base);
    return error == std::errc() && at == end;
}

// SDL detaches by device index, which shifts as devices come and go, so the pad is searched for by
// its instance id. The id has to be read before the close, after which the pointer is no longer
// valid.
void DetachPad(SDL_Joystick* joystick) {
    const SDL_JoystickID instance = SDL_JoystickInstanceID(joystick);
    SDL_JoystickClose(joystick);
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == instance) {
            SDL_JoystickDetachVirtual(index);
            return;
        }
    }
}

// "attach NAME VID:PID gamepad|guitar|drumkit", "NAME button B down|up", "NAME axis A VALUE",
// "NAME detach"; buttons and axes by SDL3's numbers, which are SDL2's too.
void CarryPad(const std::string& rest) {
    // Words are split at white space, so a pad's name cannot contain any.
    std::istringstream words(rest);
    std::vector<std::string> word;
    for (std::string w; words >> w;) word.push_back(w);
    const auto refuse = [&rest](const char* why) {
        Log("test control: pad %s: %s", why, rest.substr(0, 80).c_str());
    };
    if (word.size() == 4 && word[0] == "attach") {
        const std::size_t colon = word[2].find(':');
        int vendor = 0, product = 0;
        // Both halves must fit the descriptor's 16-bit fields: "12ab:0010" gives 4779 and 16.
        // "1:2:3" is refused because the second half, "2:3", is not a number as a whole. The tests
        // for below zero are needed since a minus sign parses.
        if (colon == std::string::npos || !ParseNumber(word[2].substr(0, colon), vendor, 16) ||
            !ParseNumber(word[2].substr(colon + 1), product, 16) || vendor < 0 || vendor > 0xffff || product < 0 ||
            product > 0xffff) {
            return refuse("needs VID:PID in hexadecimal");
        }
        const SDL_JoystickType type = word[3] == "gamepad"   ? SDL_JOYSTICK_TYPE_GAMECONTROLLER
                                      : word[3] == "guitar"  ? SDL_JOYSTICK_TYPE_GUITAR
                                      : word[3] == "drumkit" ? SDL_JOYSTICK_TYPE_DRUM_KIT
                                                             : SDL_JOYSTICK_TYPE_UNKNOWN;
        if (type == SDL_JOYSTICK_TYPE_UNKNOWN) return refuse("needs gamepad, guitar or drumkit");
        if (state.pads.count(word[1])) return refuse("is attached already");
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = static_cast<Uint16>(type);
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = static_cast<Uint16>(vendor);
        desc.product_id = static_cast<Uint16>(product);
        // One bit for each button and axis, from bit 0 up: the six axes of SDL2 give (1 << 6) - 1
        // = 63.
        desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        desc.name = word[1].c_str();
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        SDL_Joystick* joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
        if (!joystick) {
            // Attached but not opened: without this the device would stay plugged in with no entry
            // in the map, out of reach of "detach" and of Stop.
            if (index >= 0) SDL_JoystickDetachVirtual(index);
            Log("test control: pad %s could not be attached: %s", word[1].c_str(), SDL_GetError());
            return;
        }
        state.pads[word[1]] = joystick;
        Log("test control: pad %s attached", word[1].c_str());
        return;
    }
    // A bare "pad" gives no words at all, so word[0] may be read only after the test for empty.
    const auto pad = word.empty() ? state.pads.end() : state.pads.find(word[0]);
    if (pad == state.pads.end()) return refuse("names no attached pad");
    int number = 0;
    if (word.size() == 2 && word[1] == "detach") {
        DetachPad(pad->second);
        state.pads.erase(pad);
        return;
    }
    // The number is tested only after it has parsed. A number out of range or a word other than
    // down or up falls through to the refusal at the end.
    if (word.size() == 4 && word[1] == "button" && ParseNumber(word[2], number) && number >= 0 &&
        number < SDL_CONTROLLER_BUTTON_MAX && (word[3] == "down" || word[3] == "up")) {
        SDL_JoystickSetVirtualButton(pad->second, number, word[3] == "down" ? SDL_PRESSED : SDL_RELEASED);
        return;
    }
    int value = 0;
    // The range keeps the cast to 16 bits exact; 32768 would otherwise turn into -32768.
    if (word.size() == 4 && word[1] == "axis" && ParseNumber(word[2], number) && number >= 0 &&
        number < SDL_CONTROLLER_AXIS_MAX && ParseNumber(word[3], value) && value >= -32768 && value <= 32767) {
        SDL_JoystickSetVirtualAxis(pad->second, number, static_cast<Sint16>(value));
        return;
    }
    refuse("is not understood");
}

// A thread other than the launcher's own is the first to find its X connection gone: a connection of
// its own whose reading end is cut, as a server that went away cuts them all, while the launcher's own
// connection stays. The thread's end is the process's: it is never joined.
void LoseX11OnAThread() {
    std::thread([] {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            Log("test control: x11: no display to lose");
            return;
        }
        // Cuts only the reading half of this one socket. XSync waits for a reply, meets end of
        // file instead, and Xlib calls its I/O error handler on this thread.
        shutdown(ConnectionNumber(display), SHUT_RD);
        XSync(display, False);
        XCloseDisplay(display);
    }).detach();
}

// The file itself need not exist, only its folder. "/tmp/" is refused since it names no file, and
// the error_code form turns a folder that cannot be looked up into false instead of an exception.
// `path` is assigned even when the answer is false.
bool UsablePath(const std::string& text, std::filesystem::path& path) {
    path = text;
    if (!path.is_absolute() || !path.has_filename()) return false;
    std::error_code error;
    return std::filesystem::is_directory(path.parent_path(), error);
}

void Carry(const std::string& line) {
    // Only the first space splits, so "shot /tmp/a b.png" keeps the path "/tmp/a b.png". With no
    // space the whole line is the command and the rest is empty.
    const std::size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "pad") {
        CarryPad(rest);
        return;
    }
    if (line == "x11 lost on a thread") {
        LoseX11OnAThread();
        return;
    }
    if (command == "shot" || command == "dump") {
        std::filesystem::path path;
        if (!UsablePath(rest, path)) {
            Log("test control: %s needs an absolute path in an existing folder: %s", command.c_str(), rest.c_str());
            return;
        }
        (command == "shot" ? state.shot : state.dump) = path;
        return;
    }
    Log("test control: unknown command dropped: %s", line.substr(0, 80).c_str());
}

// One JSON object per line: the page first, then the texts, then the items. JSON escapes line
// breaks, so a text of several lines still takes one line here.
std::string DumpText(const App& app) {
    std::string text;
    const auto add = [&text](const nlohmann::json& line) { text += line.dump() + "\n"; };
    add({{"page", std::string(PageName(app.CurrentPage()))},
         {"setup", app.InSetupMode()},
         {"focused", ui::RecordedFocusedId()}});
    for (const ui::RecordedText& record : ui::TextRecord()) {
        add({{"text", record.text},
             {"x", record.min.x},
             {"y", record.min.y},
             {"w", record.max.x - record.min.x},
             {"h", record.max.y - record.min.y},
             {"colour", record.colour},
             {"font", static_cast<int>(record.font)},
             {"size", record.size}});
    }
    for (const ui::RecordedItem& record : ui::ItemRecord()) {
        add({{"item", record.string_id},
             {"id", record.id},
             {"x", record.rect.Min.x},
             {"y", record.rect.Min.y},
             {"w", record.rect.GetWidth()},
             {"h", record.rect.GetHeight()},
             {"enabled", record.enabled},
             {"flags", record.flags}});
    }
    return text;
}

}  // namespace

void Start() {
    const char* name = std::getenv("REXTEST_LAUNCHER_CONTROL");
    if (!name || !*name) return;
    struct stat info {};
    if (stat(name, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        Log("test control: %s is no FIFO; the hook stays off", name);
        return;
    }
    // Without O_NONBLOCK the open would wait for a writer, and the read loop in TakeLines would
    // block once the FIFO was empty.
    state.read_fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (state.read_fd < 0) {
        Log("test control: %s could not be opened; the hook stays off", name);
        return;
    }
    // Opened second: a non-blocking open for writing fails on a FIFO that has no reader yet.
    state.keep_open_fd = open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    state.stop = false;
    state.waker = std::thread([] {
        while (!state.stop) {
            pollfd entry{state.read_fd, POLLIN, 0};
            // The timeout of 100 ms bounds how long the thread takes to notice `stop`. exchange
            // gives the old value, so the event is pushed only on the change from false to true.
            if (poll(&entry, 1, 100) > 0 && (entry.revents & POLLIN) && !state.woken.exchange(true)) {
                SDL_Event event{};
                event.type = SDL_USEREVENT;
                SDL_PushEvent(&event);
            }
            // Until TakeLines has drained the FIFO, poll returns at once each time; the short
            // sleep keeps this loop from spinning.
            if (state.woken) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The virtual pads outlive the gamepad subsystem's shutdown while the game runs, as plugged-in
    // devices do: the hook holds the joystick subsystem itself.
    SDL_InitSubSystem(SDL_INIT_JOYSTICK);
    Log("test control: on");
}

void Stop() {
    for (auto& [name, joystick] : state.pads) DetachPad(joystick);
    state.pads.clear();
    // With the hook off there is no hold on the joystick subsystem to give back. Past this point
    // the thread is joined before the close, or it could poll a descriptor number that is no
    // longer its own.
    if (state.read_fd < 0) return;
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    state.stop = true;
    if (state.waker.joinable()) state.waker.join();
    close(state.read_fd);
    if (state.keep_open_fd >= 0) close(state.keep_open_fd);
    state.read_fd = state.keep_open_fd = -1;
}

void TakeLines() {
    if (state.read_fd < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(state.read_fd, buffer, sizeof buffer);
        // An empty FIFO gives -1 here, which ends the draining.
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                // The newline of an over-long line only ends the dropping; nothing of that line is
                // queued.
                if (!state.dropping) state.waiting.push_back(state.partial);
                state.partial.clear();
                state.dropping = false;
            } else if (!state.dropping) {
                state.partial += c;
                if (state.partial.size() > kLongestLine) {
                    Log("test control: a line longer than %zu bytes dropped", kLongestLine);
                    state.partial.clear();
                    state.dropping = true;
                }
            }
        }
    }
    // Cleared after the draining, so bytes just read cause no second event. A line that arrives in
    // between is not lost: poll reports waiting bytes until they are read.
    state.woken = false;
    // One pad button changes per turn: SDL turns a virtual button's state into an event only when it
    // updates the pad, so a down and an up carried in one turn would never be seen, and a test that
    // writes them together gets a press that one frame sees, however long frames take.
    while (!state.waiting.empty()) {
        const std::string line = std::move(state.waiting.front());
        state.waiting.pop_front();
        Carry(line);
        // With "pad a button 0 down" and "pad a button 0 up" queued, this turn carries the first
        // and the next turn the second.
        if (line.starts_with("pad ") && line.find(" button ") != std::string::npos) break;
    }
    // These lines have already left the FIFO, so the waker would not see them; the loop needs an
    // event from here to come round again.
    if (!state.waiting.empty()) {
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        SDL_PushEvent(&event);
    }
}

void BeforeFrame() {
    if (!state.dump) return;
    ui::SetTextRecord(true);
    ui::SetItemRecord(true);
}

void AfterRender(const App& app, int width, int height) {
    if (state.shot) {
        Picture picture;
        picture.width = static_cast<std::uint32_t>(width);
        picture.height = static_cast<std::uint32_t>(height);
        picture.pixels = ReadFramePixels(width, height);
        if (!SaveAvatarPng(*state.shot, picture)) Log("test control: the shot could not be written");
        // Reset even when the write failed, so that a bad path is tried once and not at every
        // frame.
        state.shot.reset();
    }
    if (state.dump) {
        if (!platform::ReplaceFile(*state.dump, DumpText(app))) Log("test control: the dump could not be written");
        // Only after DumpText has read the records: they are switched off and emptied, so the next
        // dump holds the texts and items of its own frame.
        ui::SetTextRecord(false);
        ui::SetItemRecord(false);
        ui::ClearTextRecord();
        ui::ClearItemRecord();
        state.dump.reset();
    }
}

}  // namespace launcher::test_control
