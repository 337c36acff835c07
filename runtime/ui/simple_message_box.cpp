#include "runtime/ui/simple_message_box.h"

#include <string>

#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "runtime/test_seams.h"

namespace rex {

void ShowSimpleMessageBox(SimpleMessageBoxType type, std::string_view text) {
    seams::JournalFormat(seams::names::kMessageBox, "type={} {}", static_cast<int>(type), text);
    std::string title = platform::ExecutablePath().filename().string();
    if (title.empty()) title = "StagefireRecomp";
    // The platform's warning box asks yes or no; a notice has one button, so a warning shows as
    // information.
    const platform::MessageBoxKind kind =
        type == SimpleMessageBoxType::kError ? platform::MessageBoxKind::Error : platform::MessageBoxKind::Information;
    platform::ShowMessageBox(title, text, kind);
}

}  // namespace rex
