/*
 * Wraps dlopen, dlsym and dlclose in a move-only owner. A move empties its source and Close clears
 * the handle before closing, so a library is not closed twice.
 */
#include "shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace platform {

SharedLibrary::~SharedLibrary() { Close(); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        // The library held so far is closed before the other is taken over; symbols obtained from
        // it must no longer be used.
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

SharedLibrary SharedLibrary::Open(const std::filesystem::path& file, std::string* error) {
    // dlopen searches the library path for a name without a slash; a bare name means this folder.
    std::filesystem::path exact = file;
    if (!exact.has_parent_path()) exact = std::filesystem::path(".") / file;
    // Clears any earlier error, so the reason read below belongs to this dlopen.
    dlerror();
    void* handle = ::dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char* reason = dlerror();
        *error = reason ? reason : "the library could not be opened";
    }
    return SharedLibrary(handle);
}

void* SharedLibrary::Symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return ::dlsym(handle_, name);
}

void SharedLibrary::Close() {
    if (handle_) ::dlclose(std::exchange(handle_, nullptr));
}

}  // namespace platform
