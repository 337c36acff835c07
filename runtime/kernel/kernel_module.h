#pragma once
// A module of the guest system by name ("xboxkrnl.exe", "xam.xex"). XAM's module carries the title's
// launch path, flags and data, which stay empty until loader exports fill them.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/kernel/xobject.h"

namespace rex::system {

class KernelModule : public XObject {
public:
    KernelModule(KernelState* kernel_state, std::string name) : XObject(kernel_state, Type::kModule), name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    // Written by the loader's exports on guest threads before the title exits; read after.
    std::string launch_path;
    std::uint32_t launch_flags = 0;
    std::vector<std::uint8_t> launch_data;

private:
    const std::string name_;
};

}  // namespace rex::system
