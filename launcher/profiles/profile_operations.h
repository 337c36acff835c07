#pragma once
// What the profile screens draw alike besides the App's members: the game's icon tile, the Profile
// page's cards and the ring of a round choice.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/profiles/profile_games.h"
#include "launcher/profiles/profile_views.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/interact.h"

namespace launcher {

namespace ui {

// The game's icon tile: its picture (for this game `this_game_picture`) in rounded corners, else its
// accent over the base colour with its line icon on top.
void DrawGameIcon(ImVec2 position, float size, const ProfileGame& game, TextureId this_game_picture);
// A card of the Profile page with its title upper-cased in the top-left corner.
void DrawSectionCard(const ImRect& rect, std::string_view title);
// The ring of a chosen or hovered round choice that fills the rectangle, 3 wide inside its edge,
// and the focus ring.
void ChoiceRing(const ImRect& rect, ItemFlags flags, bool chosen, Colour chosen_colour, Colour hover_colour);

}  // namespace ui
}  // namespace launcher
