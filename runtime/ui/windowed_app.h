#pragma once
// The base of a windowed application: what the entry fills in before OnInitialize.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ui/windowed_app_context.h"

namespace rex::ui {

class WindowedApp {
public:
    WindowedApp(const WindowedApp&) = delete;
    WindowedApp& operator=(const WindowedApp&) = delete;
    virtual ~WindowedApp() = default;

    // True: run the message loop; false: the program ends with exit code 1.
    virtual bool OnInitialize() = 0;
    // After the loop, on the UI thread, before the application is destroyed.
    virtual void OnDestroy() {}

    WindowedAppContext& app_context() const { return app_context_; }
    const std::string& name() const { return name_; }
    const std::string& positional_options_usage() const { return positional_options_usage_; }
    const std::vector<std::string>& positional_option_names() const { return positional_option_names_; }
    const std::map<std::string, std::string>& positional_options() const { return positional_options_; }
    void SetPositionalOptions(std::map<std::string, std::string> options) {
        positional_options_ = std::move(options);
    }

protected:
    WindowedApp(WindowedAppContext& app_context, std::string name, std::string positional_options_usage = {},
                std::vector<std::string> positional_option_names = {})
        : app_context_(app_context),
          name_(std::move(name)),
          positional_options_usage_(std::move(positional_options_usage)),
          positional_option_names_(std::move(positional_option_names)) {}

private:
    WindowedAppContext& app_context_;  // not owned; outlives the application
    std::string name_;
    std::string positional_options_usage_;
    std::vector<std::string> positional_option_names_;
    std::map<std::string, std::string> positional_options_;
};

}  // namespace rex::ui
