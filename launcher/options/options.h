#pragma once
// The launcher's options: the values it edits, what it learns of the machine, and the file
// `stagefire_options.toml` through which every setting reaches the game.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/options/displays.h"
#include "launcher/options/key_value_reader.h"
#include "launcher/options/option_values.h"
#include "platform/bounded_read.h"

namespace launcher {

// How a save of the options file went. A file the player made read-only is left alone on purpose;
// any other save that did not write says why, as an errno value.
struct SaveOutcome {
    bool written = false;
    bool read_only = false;
    int error = 0;  // of a failed write: EISDIR for a folder in the file's place; 0 when not known
    // Of a file left alone as read-only because it is no file the launcher can read as its options:
    // a FIFO, a device, another kind or a file over the settings limit (kNone for a read-only file).
    platform::ReadRefusal unreadable = platform::ReadRefusal::kNone;
    bool dangling_link = false;  // of a failed write: the file's name is a link to nothing
    std::string detail;  // of a failed write, for the log: which path failed how, when known
};

struct Options {
    OptionValues values;
    DisplayList displays;
    std::vector<PixelSize> window_sizes;
    int dpi = 96;  // the primary display's
    bool vulkan_available = false;
    std::filesystem::path path;
    // Lines of the options file that Load could not read (their settings took their defaults), with
    // each known key whose value is not of its form or outside its range, or 1 for a file that no TOML
    // reader (the game's) can parse though every line looks whole; when
    // there were any, the file as found was copied to DamagedCopyPath() (`damaged_copy_kept`).
    int unreadable_lines = 0;
    bool damaged_copy_kept = false;
    // The options file was read-only when loaded: no save will replace it, so its frame rate is kept
    // as it stands (the rate the game will run at) even when the display does not offer it.
    bool read_only = false;
    // Something stands at the options file's name that could not be read at all (its settings show
    // their defaults): why, with a refusal of kNone when the file read or is not there.
    platform::ReadFailure load_failure;

    // Reads stagefire.toml, then stagefire_options.toml, from `folder` and corrects what the machine
    // cannot do. Never fails.
    static Options Load(const std::filesystem::path& folder);
    // The values a key map describes, stored window sizes scaled from 96 dpi to `dpi`.
    static OptionValues ApplyKeys(const KeyMap& map, int dpi);

    // Writes the whole file unless it is read-only (its owner's write permission taken away, or not
    // writable by this user): the rename of a fresh copy would otherwise put a writable file in its
    // place. Something other than a file in its place is never replaced either.
    SaveOutcome SaveFile() const;
    // What SaveFile would refuse before writing anything (a read-only file, what cannot be read as
    // options, a folder); `written` when nothing stands in the way of a write.
    SaveOutcome SaveRefusal() const;
    // SaveFile's `written`.
    bool Save() const { return SaveFile().written; }

    // "stagefire_options.toml.bad" beside the file: the last damaged file as it was found.
    std::filesystem::path DamagedCopyPath() const;

    const DisplayInfo& CurrentDisplay() const;
    PixelSize OutputSize() const;
    PixelSize DrawScale() const;
    void RefreshDisplayChoices();
};

// Whether what stands at `path` is not the launcher's to replace (see SaveFile): a file read-only for
// this program, or what it cannot read as its options (a FIFO, a device, a file over the settings limit).
bool IsReadOnlyFile(const std::filesystem::path& path);
// Why what stands at `path` cannot be read as options (kFifo, kDevice, kOther, kTooLarge), following
// links; kNone for a file that can, a folder or nothing at all.
platform::ReadRefusal UnreadableKind(const std::filesystem::path& path);

// The exact text Save writes ("\r\n" line ends, UTF-8).
std::string FormatOptionsText(const Options& options);

// Whether the Vulkan loader can be loaded; tests replace it (nullptr restores the real probe).
using VulkanProbe = bool (*)();
void SetVulkanProbe(VulkanProbe probe);

// Writes `text` as the file at `path`, replacing it whole or leaving it as it was (by default
// platform::ReplaceFile); tests replace it (an empty function restores the default).
using OptionsFileWriter = std::function<bool(const std::filesystem::path& path, std::string_view text)>;
void SetOptionsFileWriter(OptionsFileWriter writer);

}  // namespace launcher
