/*
 * Keeps the frame's draw context and coordinate size for derived drawers, and handles the change
 * of presenter.
 */
#include "runtime/ui/immediate_drawer.h"

namespace rex::ui {

void ImmediateDrawer::Begin(AppUIDrawContext& context, float coordinate_width, float coordinate_height) {
    draw_context_ = &context;
    coordinate_width_ = coordinate_width;
    coordinate_height_ = coordinate_height;
}

void ImmediateDrawer::End() { draw_context_ = nullptr; }

void ImmediateDrawer::SetPresenter(Presenter* presenter) {
    if (presenter == presenter_) return;
    // Runs while presenter_ still names the old one; OnEnterPresenter runs once it names the new.
    if (presenter_ != nullptr) OnLeavePresenter();
    presenter_ = presenter;
    if (presenter_ != nullptr) OnEnterPresenter();
}

}  // namespace rex::ui
