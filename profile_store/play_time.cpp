/*
 * Keeps a running count of play time for one profile and title in a TOML file. An addition is one
 * read, change and write: the old file becomes a PlayTime, the new span is cut into local days and
 * added to it, and the whole text is formatted again and written over the old one. Reading comes
 * first because it also reports damage, which decides whether the file may be replaced. Nothing is
 * held in memory between calls, so the file is the sole record of earlier spans.
 */
#include "profile_store/play_time.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "profile_store/store_files.h"
#include "profile_store/store_lines.h"
#include "profile_store/store_text.h"
#include "profile_store/toml_read.h"

namespace launcher {
namespace {

// `end` is where the next piece starts, or the end of the whole span for the last piece.
struct DayPiece {
    std::string key;
    std::int64_t end = 0;
};

// The local day of `from` and where its piece of a span ending at `end` stops: the next local midnight
// when that comes first. The midnight is left to the C library's daylight-saving rules.
DayPiece PieceOfDay(std::int64_t from, std::int64_t end) {
    const auto when = static_cast<std::time_t>(from);
    std::tm local {};
    // Without a local time the rest of the span goes under an empty key in one piece, which still
    // ends the caller's loop.
    if (!::localtime_r(&when, &local)) return {"", end};
    char key[16] = "";
    std::strftime(key, sizeof key, "%Y-%m-%d", &local);
    std::tm midnight = local;
    // mktime normalises the overflow: day 32 of January becomes 1 February.
    midnight.tm_mday += 1;
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    // A negative value lets mktime work out whether daylight saving holds at that midnight, so a
    // day of 23 or 25 hours is cut correctly.
    midnight.tm_isdst = -1;
    const std::int64_t next = static_cast<std::int64_t>(std::mktime(&midnight));
    // A midnight not after `from`, such as the -1 of a failed mktime, is ignored; otherwise the
    // caller's loop could stand still or run backwards.
    return {key, next > from && next < end ? next : end};
}

// Whether the numbers the launcher writes are numbers (or absent), and every day's time too.
bool HoldsPlayTimeKinds(const toml::table& file) {
    for (const char* key : {"seconds", "first", "last", "sessions"}) {
        if (file.contains(key) && !IntegerValue(file[key])) return false;
    }
    if (!file.contains("days")) return true;
    const toml::table* days = file["days"].as_table();
    if (!days) return false;
    for (const auto& [key, value] : *days) {
        if (!IntegerValue(toml::node_view<const toml::node>(value))) return false;
    }
    return true;
}

PlayTime PlayTimeFrom(const toml::table& file) {
    PlayTime time;
    time.seconds = ReadInteger(file["seconds"], 0);
    time.first = ReadInteger(file["first"], 0);
    time.last = ReadInteger(file["last"], 0);
    // Keeps the low 32 bits of an oversized number: 4294967297 is read as 1.
    time.sessions = static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadInteger(file["sessions"], 0)));
    if (const toml::table* days = file["days"].as_table()) {
        for (const auto& [key, value] : *days) {
            // A day whose value is no integer is skipped, so the other days of a damaged file
            // still count.
            if (const std::optional<std::int64_t> seconds = IntegerValue(toml::node_view<const toml::node>(value))) {
                time.days[std::string(key.str())] = *seconds;
            }
        }
    }
    return time;
}

}  // namespace

std::string PlayTimeText(const PlayTime& time) {
    std::string text = fmt::format(
        "# The time played in this game with this profile, counted by its launcher.\n"
        "seconds = {}\nfirst = {}\nlast = {}\nsessions = {}\n\n[days]\n",
        time.seconds, time.first, time.last, time.sessions);
    // The days come last because every key below the "[days]" header belongs to that table.
    for (const auto& [day, seconds] : time.days) text += fmt::format("{} = {}\n", TomlQuote(day), seconds);
    return text;
}

std::filesystem::path PlayTimePath(const std::filesystem::path& profile_folder, std::uint32_t title_id) {
    return profile_folder / "games" / (TitleIdText(title_id) + ".toml");
}

PlayTime ReadPlayTime(const std::filesystem::path& path, std::optional<DamagedFile>* damage, std::string* found) {
    PlayTime time;
    std::optional<DamagedFile> damaged;
    std::optional<std::string> bytes = ReadStoreFile(path, damaged);
    if (bytes) {
        std::optional<toml::table> file = ParseToml(*bytes);
        // An empty text is valid TOML, so it needs its own test to count as damage.
        if (!file || bytes->empty() || !HoldsPlayTimeKinds(*file)) {
            damaged = DamagedFile{path, false, false, {}};
            // A file that parsed but holds a wrong kind keeps its table; the wrong values fall
            // back to 0 in PlayTimeFrom.
            if (!file) file = ReadLinesThatRead(*bytes, true).table;
        }
        time = PlayTimeFrom(*file);
        if (found) *found = std::move(*bytes);
    }
    // Assigned without damage too, which clears what an earlier call left in the caller's
    // variable.
    if (damage) *damage = std::move(damaged);
    return time;
}

bool AddPlayTime(const std::filesystem::path& profile_folder, std::uint32_t title_id, std::int64_t start,
                 std::int64_t end, bool new_session) {
    if (start >= end || profile_folder.empty()) return false;
    const std::filesystem::path path = PlayTimePath(profile_folder, title_id);
    std::optional<DamagedFile> damage;
    std::string found;
    PlayTime time = ReadPlayTime(path, &damage, &found);
    // Nothing that stands there unread is replaced, and a damaged file only once its copy is kept;
    // counting then goes on from what could be read.
    if (!MayReplace(damage, found)) return false;
    // A span from 23:50 to 00:20 takes two rounds: 600 seconds go to the first day and 1200 to the
    // next, while the total below grows by 1800.
    for (std::int64_t from = start; from < end;) {
        const DayPiece piece = PieceOfDay(from, end);
        time.days[piece.key] += piece.end - from;
        from = piece.end;
    }
    time.seconds += end - start;
    if (time.first == 0) time.first = start;
    // A span added late, out of order, does not move `last` back.
    time.last = std::max(time.last, end);
    // Later parts of a running session pass false, so their time counts without another session.
    if (new_session) ++time.sessions;
    return WriteFileAtomically(path, PlayTimeText(time));
}

}  // namespace launcher
