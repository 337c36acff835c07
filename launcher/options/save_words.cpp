/*
 * Builds the sentences about an options file that could not be read or written. UnreadableReason
 * words a refusal, and both the notices at start and SaveFailureReason draw on it, so one obstacle
 * reads the same everywhere. An empty string means there is nothing to report, and callers here
 * test for it.
 */
#include "launcher/options/save_words.h"

#include <cerrno>
#include <cstring>

#include "launcher/shell/log.h"
#include "launcher/shell/text_ids.h"
#include "launcher/shell/texts.h"

namespace launcher {

std::string UnreadableReason(const platform::ReadFailure& failure, LanguageCode language) {
    const ExtraTextTable& texts = ExtraTexts(language);
    switch (failure.refusal) {
        // A missing file is no obstacle to name, so it gives an empty reason just as kNone does.
        case platform::ReadRefusal::kNone:
        case platform::ReadRefusal::kMissing: return {};
        case platform::ReadRefusal::kFolder: return texts[kExtraFolderInPlace];
        case platform::ReadRefusal::kFifo: return texts[kExtraFifoInPlace];
        case platform::ReadRefusal::kDevice: return texts[kExtraDeviceInPlace];
        case platform::ReadRefusal::kTooLarge: return texts[kExtraTooLarge];
        case platform::ReadRefusal::kOther: return texts[kExtraNotWritten];
        // Leaves the switch for the sentence below, which quotes the system's own text.
        case platform::ReadRefusal::kSystemError: break;
    }
    return FillText(texts[kExtraSystemSays], {failure.system_text});
}

std::string UnreadableOptionsNotice(const Options& options, LanguageCode language) {
    if (options.load_failure.refusal == platform::ReadRefusal::kNone) return {};
    const std::string reason = UnreadableReason(options.load_failure, language);
    return FillText(ExtraTexts(language)[kExtraOptionsUnreadable], {ToUtf8(options.path.filename()), reason});
}

std::string DamagedOptionsNotice(const Options& options, LanguageCode language) {
    // The unreadable notice wins; damaged lines are reported only when it comes back empty.
    if (std::string unreadable = UnreadableOptionsNotice(options, language); !unreadable.empty()) return unreadable;
    if (options.unreadable_lines == 0) return {};
    return FillText(ExtraTexts(language)[kExtraOptionsDamaged], {ToUtf8(options.DamagedCopyPath().filename())});
}

std::string SaveFailureReason(const SaveOutcome& outcome, LanguageCode language) {
    const ExtraTextTable& texts = ExtraTexts(language);
    // The order of the tests sets the priority: what stands in the file's place, then a dangling
    // link, and the error number last.
    if (outcome.unreadable != platform::ReadRefusal::kNone) {
        platform::ReadFailure failure;
        failure.refusal = outcome.unreadable;
        return UnreadableReason(failure, language);
    }
    if (outcome.dangling_link) return texts[kExtraDanglingLink];
    switch (outcome.error) {
        case EACCES:
        case EPERM: return texts[kExtraAccessDenied];
        case EISDIR: return texts[kExtraFolderInPlace];
        case ENOSPC:
        case EDQUOT: return texts[kExtraDiskFull];
        case EROFS: return texts[kExtraReadOnlyDrive];
        // No error number was recorded, so there is no system text to quote and the general
        // sentence is used.
        case 0: return texts[kExtraNotWritten];
        // The rarer reasons in the system's own words, which name them better than a guess would.
        default: return FillText(texts[kExtraSystemSays], {std::strerror(outcome.error)});
    }
}

std::string SaveFailureMessage(const SaveOutcome& outcome, const std::filesystem::path& path, LanguageCode language) {
    return FillText(Texts(language)[301], {ToUtf8(path)}) + " " + SaveFailureReason(outcome, language);
}

std::string UnsavedNote(const SaveOutcome& outcome, const std::filesystem::path& path, LanguageCode language) {
    if (outcome.written) return {};
    // A read-only mark counts only without a refusal; with both set, the code falls through and
    // SaveFailureReason names the refusal.
    if (outcome.read_only && outcome.unreadable == platform::ReadRefusal::kNone) {
        return FillText(ExtraTexts(language)[kExtraOptionsReadOnly], {ToUtf8(path.filename())});
    }
    return std::string(ExtraTexts(language)[kExtraChangesNotSaved]) + " " + SaveFailureReason(outcome, language);
}

}  // namespace launcher
