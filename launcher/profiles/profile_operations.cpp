// Switching profiles, opening another game's launcher, and the textures the profile screens share.
#include "launcher/profiles/profile_operations.h"

#include <cmath>
#include <cstdio>

#include "launcher/shell/app.h"
#include "launcher/shell/log.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/svg.h"
#include "launcher/ui/text.h"
#include "platform/message_box.h"
#include "platform/sdl3/child_process.h"

namespace launcher {

ProfileTotalCounts ProfilesState::ProfileTotals() const {
    return ProfileTotalsOf(games);
}

// Does nothing if the profile is already current. The new id is set before the reloads because
// LoadProfileGames copies the store, and an earlier copy would still name the old profile.
void ProfilesState::UseProfile(App& app, const std::string& id) {
    if (store.newer_schema || id == store.current) return;
    store.current = id;
    if (Profile* profile = store.Find(id)) {
        profile->last_used = app.WallClock();
        store.SaveProfile(*profile);
    }
    store.SaveStore(kStoreWriter);
    notice.clear();
    app.achievements.Load(app);
    LoadProfileGames(app);
    CheckInstallationMigration(app);
}

// This game is played by the running launcher itself. Another game's launcher is started detached,
// in its own folder, and this one closes only if that start succeeded; otherwise it stays open and
// shows an error.
void ProfilesState::StartOtherLauncher(App& app, const ProfileGame& game) {
    if (game.is_this_game) {
        app.SetPending(PendingAction::kPlay);
        return;
    }
    const std::filesystem::path& path = game.game.launcher;
    platform::ChildProcess child;
    if (!path.empty() && child.Start(path, {}, path.parent_path(), {.detached = true})) {
        Log("started the launcher of %s", game.game.name.c_str());
        app.SetPending(PendingAction::kClose);
        return;
    }
    std::string text = FillText(app.Text(372), {game.game.name});
    CutToWholeCharacters(text, 511);
    Log("error shown: %s", text.c_str());
    platform::ShowMessageBox("Stagefire Launcher", text, platform::MessageBoxKind::Error);
}

TextureId ProfilesState::AvatarTexture(const Profile& profile) {
    if (profile.avatar != "photo") return nullptr;
    const auto found = avatar_textures.find(profile.id);
    if (found != avatar_textures.end()) return found->second;
    TextureId texture = nullptr;
    if (std::optional<Picture> picture = LoadPictureScaled(profile.folder / "avatar.png", 256)) {
        texture = CreateTexture(picture->pixels.data(), static_cast<int>(picture->width),
                                static_cast<int>(picture->height));
    }
    // A failed load is stored as a null texture too, so a missing picture is not read from disk
    // again on every call. A changed picture shows only after ReleaseAvatarTexture has dropped the
    // entry.
    avatar_textures.emplace(profile.id, texture);
    return texture;
}

void ProfilesState::ReleaseAvatarTexture(const std::string& id) {
    const auto found = avatar_textures.find(id);
    if (found == avatar_textures.end()) return;
    if (found->second) ReleaseTexture(found->second);
    avatar_textures.erase(found);
}

void ProfilesState::ReleaseAvatarTextures() {
    for (auto& [id, texture] : avatar_textures) {
        if (texture) ReleaseTexture(texture);
    }
    avatar_textures.clear();
}

// Makes the texture on first use and then frees the pixels, so the texture becomes the only copy.
// Once it is released, the icon stays null until the games are read again. Must run where textures
// may be created.
TextureId ProfilesState::ProfileAchievementIcon(ProfileGame& game, std::size_t index) {
    if (!game.list.list_read || index >= game.achievement_textures.size() ||
        index >= game.list.achievements.size()) {
        return nullptr;
    }
    TextureId& texture = game.achievement_textures[index];
    Achievement& achievement = game.list.achievements[index];
    if (!texture && !achievement.icon_pixels.empty()) {
        texture = CreateTexture(achievement.icon_pixels.data(), static_cast<int>(achievement.icon_width),
                                static_cast<int>(achievement.icon_height));
        achievement.icon_pixels.clear();
        // clear alone would keep the memory allocated.
        achievement.icon_pixels.shrink_to_fit();
    }
    return texture;
}

namespace ui {
namespace {

constexpr Colour kIconOutline = 0xffefeded;
constexpr Colour kCardFill = 0xed151212;
constexpr Colour kCardOutline = 0x14ffffff;
constexpr Colour kCardTitle = 0xffefeded;
constexpr Colour kNoAccent = 0xff9a3dff;

// 0xRRGGBB as the UI's colour order with full alpha.
Colour FromRgb(std::uint32_t rgb) {
    // Swaps red and blue: 0xFF3D9A becomes 0xff9a3dff.
    return 0xff000000u | (rgb & 0xff) << 16 | (rgb & 0xff00) | (rgb >> 16 & 0xff);
}

std::uint32_t Blend(std::uint32_t channel, std::uint32_t base) {
    // Moves 14% of the way from base to channel, in floating point because channel may be the
    // smaller. With base 26, channel 255 gives 58.06, so 58, and channel 0 gives 22.36, so 22.
    const double value = (static_cast<double>(channel) - base) * 0.14 + base;
    return static_cast<std::uint32_t>(std::lround(value));
}

}  // namespace

// Picks the first that exists: the supplied picture for this game, the game's own icon texture, or
// a dark tile tinted with its accent. On the tile the vector icon is drawn if the record has one.
void DrawGameIcon(ImVec2 position, float size, const ProfileGame& game, TextureId this_game_picture) {
    // Only positions and rectangles are in scaled pixels. Roundings, icon sizes and line widths
    // are passed on unscaled, so multiplying those here would scale them twice.
    const float s = size * Scale();
    const ImRect rect(position, ImVec2(position.x + s, position.y + s));
    const float rounding = 0.22f * size;
    const TextureId picture = game.is_this_game && this_game_picture ? this_game_picture : game.icon_texture;
    if (picture) {
        DrawTextureRounded(picture, rect, rounding);
        StrokeRect(rect, ScaleAlpha(kIconOutline, 0.08f), rounding, 1);
        return;
    }
    const Colour accent = game.game.accent ? FromRgb(game.game.accent) : kNoAccent;
    const Colour fill = 0xff000000u | Blend(accent >> 16 & 0xff, 26) << 16 | Blend(accent >> 8 & 0xff, 23) << 8 |
                        Blend(accent & 0xff, 23);
    FillRect(rect, fill, rounding);
    if (game.game.icon.empty()) return;
    const float icon = 0.52f * size;
    // Centres the icon: at size 100 it is 52 wide, which leaves 24 units on each side before
    // scaling.
    const float offset = (size - icon) / 2 * Scale();
    DrawIconPath(game.game.icon, ImVec2(position.x + offset, position.y + offset), icon, accent, 2);
}

void ChoiceRing(const ImRect& rect, ItemFlags flags, bool chosen, Colour chosen_colour, Colour hover_colour) {
    const float s = Scale();
    // Converted back to unscaled units, which FocusRing expects.
    const float radius = rect.GetWidth() / 2 / s;
    const Colour ring = chosen ? chosen_colour : (flags & kItemHovered) ? hover_colour : 0;
    // The line is 3 wide and centred 1.5 inside the edge, so its outer side meets the rectangle:
    // radius 30 covers 27 to 30. Colour 0 means no ring.
    if (ring) ImGui::GetWindowDrawList()->AddCircle(rect.GetCenter(), (radius - 1.5f) * s, ring, 64, 3 * s);
    if (flags & kItemFocused) FocusRing(rect, radius);
}

void DrawSectionCard(const ImRect& rect, std::string_view title) {
    FillRect(rect, kCardFill, 14);
    StrokeRect(rect, kCardOutline, 14, 1);
    const float s = Scale();
    DrawText(TextStyle{Font::kOswaldBold, 20, 0.02f}, ImVec2(rect.Min.x + 22 * s, rect.Min.y + 22 * s), kCardTitle,
             ToUpper(title));
}

}  // namespace ui
}  // namespace launcher
