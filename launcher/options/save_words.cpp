#include "launcher/options/save_words.h"

#include <cerrno>
#include <cstring>

#include "launcher/shell/log.h"
#include "launcher/shell/texts.h"

namespace launcher {

std::string SaveFailureReason(const SaveOutcome& outcome, LanguageCode language) {
    const ExtraTextTable& texts = ExtraTexts(language);
    switch (outcome.error) {
        case EACCES:
        case EPERM: return texts[kTextAccessDenied];
        case EISDIR: return texts[kTextFolderInPlace];
        case ENOSPC:
        case EDQUOT: return texts[kTextDiskFull];
        case EROFS: return texts[kTextReadOnlyDrive];
        case 0: return texts[kTextNotWritten];
        // The rarer reasons in the system's own words, which name them better than a guess would.
        default: return FillText(texts[kTextSystemSays], {std::strerror(outcome.error)});
    }
}

std::string SaveFailureMessage(const SaveOutcome& outcome, const std::filesystem::path& path, LanguageCode language) {
    return FillText(Texts(language)[301], {ToUtf8(path)}) + " " + SaveFailureReason(outcome, language);
}

std::string UnsavedNote(const SaveOutcome& outcome, const std::filesystem::path& path, LanguageCode language) {
    if (outcome.written) return {};
    if (outcome.read_only) return FillText(ExtraTexts(language)[kTextOptionsReadOnly], {ToUtf8(path.filename())});
    return std::string(ExtraTexts(language)[kTextChangesNotSaved]) + " " + SaveFailureReason(outcome, language);
}

}  // namespace launcher
