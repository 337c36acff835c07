#pragma once
// Libraries opened at run time: a handle, its symbols by name, and closing it.
#include <filesystem>
#include <string>

namespace platform {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The library at `file` exactly (never looked for on the search path: a path without a folder is
    // taken as "./file"), its symbols resolved now and kept to itself. None, with the loader's
    // reason in `error`, when it cannot be opened.
    static SharedLibrary Open(const std::filesystem::path& file, std::string* error = nullptr);

    bool IsOpen() const { return handle_ != nullptr; }
    explicit operator bool() const { return IsOpen(); }
    // The symbol's address, or null.
    void* Symbol(const char* name) const;
    template <typename Function>
    Function As(const char* name) const {
        return reinterpret_cast<Function>(Symbol(name));
    }
    void Close();
    // Keeps the library loaded until the process ends and forgets the handle.
    void Release() { handle_ = nullptr; }

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace platform
