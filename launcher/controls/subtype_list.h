#pragma once
// The text of `gamepad_device_subtypes` ("<device key>=<value>,..."; value 1 marks the singer's
// controller) and the device key under which every per-controller setting is stored.
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

inline constexpr std::string_view kKeyboardDeviceKey = "keyboard";

// True when the last entry named `key` (ignoring case, names and values trimmed) has the value 1.
bool ListMarksSinger(std::string_view subtypes, std::string_view key);
// The list after a press on the controller's Instrument chip: its entries go, the others stay in order
// (trimmed; pieces without "=" are dropped), and "<key>=1" follows when it was not the singer.
std::string ToggleSinger(std::string_view subtypes, std::string_view key);

// The device key: the serial when it is 1 to 64 characters of [0-9A-Za-z:._-], else the GUID text. A
// serial is outside data, and one holding ",", "=" or ";" would split the lists keyed by it. The
// game's input layer forms its keys by the same rule.
std::string DeviceKeyOf(const std::optional<std::string>& serial, std::string_view guid_text);
bool IsSafeSerial(std::string_view serial);

}  // namespace launcher
