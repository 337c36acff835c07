#include "profile_store/play_time.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "profile_store/store_files.h"
#include "profile_store/store_text.h"
#include "profile_store/toml_read.h"

namespace launcher {
namespace {

struct DayPiece {
    std::string key;
    std::int64_t end = 0;
};

// The local day of `from` and where its piece of a span ending at `end` stops: the next local midnight
// when that comes first. The midnight is left to the C library's daylight-saving rules.
DayPiece PieceOfDay(std::int64_t from, std::int64_t end) {
    const auto when = static_cast<std::time_t>(from);
    std::tm local {};
    if (!::localtime_r(&when, &local)) return {"", end};
    char key[16] = "";
    std::strftime(key, sizeof key, "%Y-%m-%d", &local);
    std::tm midnight = local;
    midnight.tm_mday += 1;
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    midnight.tm_isdst = -1;
    const std::int64_t next = static_cast<std::int64_t>(std::mktime(&midnight));
    return {key, next > from && next < end ? next : end};
}

}  // namespace

std::string PlayTimeText(const PlayTime& time) {
    std::string text = fmt::format(
        "# The time played in this game with this profile, counted by its launcher.\n"
        "seconds = {}\nfirst = {}\nlast = {}\nsessions = {}\n\n[days]\n",
        time.seconds, time.first, time.last, time.sessions);
    for (const auto& [day, seconds] : time.days) text += fmt::format("{} = {}\n", TomlQuote(day), seconds);
    return text;
}

std::filesystem::path PlayTimePath(const std::filesystem::path& profile_folder, std::uint32_t title_id) {
    return profile_folder / "games" / (TitleIdText(title_id) + ".toml");
}

PlayTime ReadPlayTime(const std::filesystem::path& path) {
    PlayTime time;
    const std::optional<toml::table> file = ParseTomlFile(path);
    if (!file) return time;
    time.seconds = ReadInteger((*file)["seconds"], 0);
    time.first = ReadInteger((*file)["first"], 0);
    time.last = ReadInteger((*file)["last"], 0);
    time.sessions = static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadInteger((*file)["sessions"], 0)));
    if (const toml::table* days = (*file)["days"].as_table()) {
        for (const auto& [key, value] : *days) {
            if (const std::optional<std::int64_t> seconds = IntegerValue(toml::node_view<const toml::node>(value))) {
                time.days[std::string(key.str())] = *seconds;
            }
        }
    }
    return time;
}

bool AddPlayTime(const std::filesystem::path& profile_folder, std::uint32_t title_id, std::int64_t start,
                 std::int64_t end, bool new_session) {
    if (start >= end || profile_folder.empty()) return false;
    const std::filesystem::path path = PlayTimePath(profile_folder, title_id);
    PlayTime time = ReadPlayTime(path);
    for (std::int64_t from = start; from < end;) {
        const DayPiece piece = PieceOfDay(from, end);
        time.days[piece.key] += piece.end - from;
        from = piece.end;
    }
    time.seconds += end - start;
    if (time.first == 0) time.first = start;
    time.last = std::max(time.last, end);
    if (new_session) ++time.sessions;
    return WriteFileAtomically(path, PlayTimeText(time));
}

}  // namespace launcher
