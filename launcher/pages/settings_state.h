#pragma once
// The App's record of what the Settings pages own (their selection and item ids); the shell reads
// none of it, so it holds nothing until the Settings pages fill it in.
namespace launcher {

struct SettingsState {};

}  // namespace launcher
