#pragma once
// The game's application: the frame adapted to Stagefire. Only the factory names the concrete class.
#include <memory>

#include "runtime/ui/windowed_app.h"

namespace stagefire {

std::unique_ptr<rex::ui::WindowedApp> CreateStagefireApp(rex::ui::WindowedAppContext& context);

using AppFactory = std::unique_ptr<rex::ui::WindowedApp> (*)(rex::ui::WindowedAppContext&);
// The entry's way to the factory.
AppFactory GetAppFactory();

}  // namespace stagefire
