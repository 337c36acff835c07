/*
 * Keeps a presenter's UI drawers, which it does not own, in ascending z and draws them in that
 * order, so that later ones land on top.
 */
#include "runtime/ui/presenter.h"

#include <algorithm>

namespace rex::ui {

void Presenter::AddUIDrawer(UIDrawer* drawer, std::size_t z_order) {
    // Leaves one entry per drawer: adding it again moves it to the new z.
    RemoveUIDrawer(drawer);
    // Goes after entries of equal z: adding z 5 to 1, 5, 9 gives 1, 5, 5, 9 with the newcomer
    // second from the top.
    const auto position = std::upper_bound(ui_drawers_.begin(), ui_drawers_.end(), z_order,
                                           [](std::size_t z, const auto& entry) { return z < entry.first; });
    ui_drawers_.insert(position, {z_order, drawer});
}

void Presenter::RemoveUIDrawer(UIDrawer* drawer) {
    std::erase_if(ui_drawers_, [drawer](const auto& entry) { return entry.second == drawer; });
}

bool Presenter::AnyUIDrawerWantsContinuousPaint() const {
    return std::any_of(ui_drawers_.begin(), ui_drawers_.end(),
                       [](const auto& entry) { return entry.second->WantsContinuousPaint(); });
}

void Presenter::DrawUIDrawers(AppUIDrawContext& context) {
    // A copy: a drawer may remove itself while it draws.
    const auto drawers = ui_drawers_;
    for (const auto& [z, drawer] : drawers) drawer->Draw(context);
}

}  // namespace rex::ui
