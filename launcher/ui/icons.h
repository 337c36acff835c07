#pragma once
// The built-in line icons: 24 x 24 SVG bodies rasterised white once per pixel size, stroke and form,
// and tinted when drawn. Into the current window's draw list; UI thread only.
#include <imgui.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "launcher/ui/colours.h"

namespace launcher::ui {

enum class Icon : int {
    kNone = 0,
    kPlay = 1,
    kTrophy = 2,
    kGamepad = 3,
    kSliders = 4,
    kRotateRight = 5,
    kRotateLeft = 6,
    kHeart = 7,
    kPick = 8,
    kCheck = 9,
    kArrowRight = 10,
    kArrowLeft = 11,
    kArrowUp = 12,
    kArrowDown = 13,
    kChevronDown = 14,
    kLock = 15,
    kExit = 16,
    kDisc = 17,
    kFolder = 18,
    kDrive = 19,
    kUpload = 20,
    kAlert = 21,
    kMouse = 22,
    kKeyboard = 23,
    kCross = 24,
    kCircle = 25,
    kSquare = 26,
    kTriangle = 27,
    kPackage = 28,
    kTrash = 29,
    kGuitar = 30,
    kDrum = 31,
    kCamera = 32,
    kClose = 33,
    kChevronUp = 34,
    kPencil = 35,
    kPin = 36,
    kInfo = 37,
    kPlus = 38,
    kClock = 39,
    kFlame = 40,
    kChevronRight = 41,
    kChevronLeft = 42,
    kMicrophone = 43,
};
inline constexpr int kIconCount = 43;

// The icon's body (no svg element around it); empty outside 1 to 43.
std::string_view IconBody(Icon icon);

// Whole documents around a 24 x 24 body: white strokes of `stroke_width` with round caps and joins,
// or white fills.
std::string OutlineSvg(std::string_view body, float stroke_width);
std::string FilledSvg(std::string_view body);

// Draws the icon size x size logical pixels with its top-left at `position`, tinted with `colour`.
// Outline icons are stroked `stroke_width` grid units wide; filled ones ignore it (it still keys the
// cache). Icons outside 1 to 43 draw nothing.
void DrawIcon(Icon icon, ImVec2 position, float size, Colour colour, float stroke_width = 2, bool filled = false);
// The same for an outline icon whose 24 x 24 body the caller gives; cached by that text.
void DrawIconPath(std::string_view body, ImVec2 position, float size, Colour colour, float stroke_width = 2);

// Releases every picture made for the current scale (icons, icon paths, inline pictures, the
// artwork, the glyph pages); the next frame makes what it draws again. The loop calls it when the
// UI scale changes and before the device goes.
void ReleaseCaches();

// For tests: the entries of the icon and icon path caches.
std::size_t IconCacheCount();
std::size_t IconPathCacheCount();

}  // namespace launcher::ui
