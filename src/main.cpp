// The program's entry: the command line into the registry, logging, the UI context, then the
// application's start-up, message loop and teardown.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/cvar.h"
#include "runtime/logging.h"
#include "runtime/ui/sdl_windowed_app_context.h"
#include "src/stagefire_app.h"

int main(int argc, char** argv) {
    // The arguments are UTF-8 already; owned copies outlive every use the registry makes of them.
    std::vector<std::string> arguments(argv, argv + argc);
    std::vector<char*> pointers;
    pointers.reserve(arguments.size());
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    const std::vector<std::string> positional = rex::cvar::Init(int(pointers.size()), pointers.data());
    rex::cvar::ApplyEnvironment();
    rex::InitLoggingEarly();

    auto context = std::make_unique<rex::ui::SDLWindowedAppContext>();
    if (!context->Initialize()) return 1;

    std::unique_ptr<rex::ui::WindowedApp> app = stagefire::GetAppFactory()(*context);
    std::map<std::string, std::string> options;
    const std::vector<std::string>& names = app->positional_option_names();
    for (std::size_t i = 0; i < names.size() && i < positional.size(); ++i) options[names[i]] = positional[i];
    app->SetPositionalOptions(std::move(options));

    // A start that ends before the loop fails with 1, unless it set a code of its own that says more.
    const int result = app->OnInitialize() ? context->RunMainMessageLoop()
                                           : (context->exit_code() != 0 ? context->exit_code() : 1);
    context->ExecutePendingFunctionsFromUIThread(false);
    app->OnDestroy();
    app.reset();
    context.reset();
    return result;
}
