#pragma once
// What the profile screens share besides the App's members: the cut of a text at a whole character
// and the two tiles they draw.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/profiles/profile_games.h"
#include "launcher/profiles/profile_views.h"

namespace launcher {

// Cuts the UTF-8 text to at most `limit` bytes, at a whole character.
void CutToWholeCharacters(std::string& text, std::size_t limit);

namespace ui {

// The game's icon tile: its picture (for this game `this_game_picture`) in rounded corners, else its
// accent over the base colour with its line icon on top.
void DrawGameIcon(ImVec2 position, float size, const ProfileGame& game, TextureId this_game_picture);
// A card of the Profile page with its title upper-cased in the top-left corner.
void DrawSectionCard(const ImRect& rect, std::string_view title);

}  // namespace ui
}  // namespace launcher
