#pragma once
// What the profile screens draw alike besides the App's members: the game's icon tile and the
// Profile page's cards.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/profiles/profile_games.h"
#include "launcher/profiles/profile_views.h"

namespace launcher {

namespace ui {

// The game's icon tile: its picture (for this game `this_game_picture`) in rounded corners, else its
// accent over the base colour with its line icon on top.
void DrawGameIcon(ImVec2 position, float size, const ProfileGame& game, TextureId this_game_picture);
// A card of the Profile page with its title upper-cased in the top-left corner.
void DrawSectionCard(const ImRect& rect, std::string_view title);

}  // namespace ui
}  // namespace launcher
