#pragma once
// The launcher's palette. Colours are packed as the draw list wants them, 0xAABBGGRR: red in the
// lowest byte, alpha in the highest.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace launcher::ui {

using Colour = std::uint32_t;

namespace colour {
inline constexpr Colour kAccent = 0xff9a3dff;        // focus, active tab bar, primary buttons, links
inline constexpr Colour kAccentLight = 0xffc68cff;   // hovered link, number of the current setup step
inline constexpr Colour kInkOnAccent = 0xff16052a;   // text and icons on accent fills
inline constexpr Colour kText = 0xffefeded;
inline constexpr Colour kTextSecondary = 0xffd0c9c9;  // footer labels, finished steps
inline constexpr Colour kTextMuted = 0xffb2a9a9;      // inactive tabs, secondary icons
inline constexpr Colour kTextDim = 0xff9c9393;        // subtitles, disabled buttons
inline constexpr Colour kTextFaint = 0xff8a8080;      // version, placeholder text, future steps
inline constexpr Colour kLine = 0xff352e2e;           // outlines, field borders, scrollbar grab
inline constexpr Colour kFieldFill = 0xff272222;
inline constexpr Colour kDisabledFill = 0xff302a2a;
inline constexpr Colour kGround = 0xff100e0e;         // the window's ground
inline constexpr Colour kDimmingOverlay = 0xff10070a;  // alpha scaled where a page is dimmed
inline constexpr Colour kHeaderFill = 0xe00d0a0a;
inline constexpr Colour kFooterFill = 0xf00d0a0a;
inline constexpr Colour kHairline = 0x14ffffff;
inline constexpr Colour kRed = 0xff6b7bf0;      // danger text and outlines
inline constexpr Colour kRedFill = 0xff4c5bef;  // the donate button
inline constexpr Colour kRedInk = 0xff05061f;
inline constexpr Colour kGreen = 0xff89c45b;  // controller connected
inline constexpr Colour kFocusRing = 0xffffffff;
}  // namespace colour

// The colour with its alpha multiplied by `factor` (clamped to 0..255); red, green and blue stay.
inline Colour ScaleAlpha(Colour colour, float factor) {
    const float alpha = std::clamp(static_cast<float>(colour >> 24) * factor, 0.0f, 255.0f);
    return (colour & 0x00ffffffu) | (static_cast<Colour>(std::floor(alpha + 0.5f)) << 24);
}

// The hover form of a colour: red, green and blue 15 % brighter (clamped), alpha unchanged.
inline Colour Lighten(Colour colour) {
    Colour result = colour & 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const float channel = static_cast<float>((colour >> shift) & 0xffu);
        result |= static_cast<Colour>(std::min(255.0f, std::floor(channel * 1.15f + 0.5f))) << shift;
    }
    return result;
}

}  // namespace launcher::ui
