#pragma once
// The runtime's "kernel" log category, for the kernel, content, achievement, input and plugin calls.
// Messages begin with their component's tag ("[kernel] ", "[content] ", ...).
#include "runtime/logging.h"

namespace rex::system {

inline LogCategoryId KernelLogCategory() {
    static const LogCategoryId id = RegisterLogCategory("kernel");
    return id;
}

}  // namespace rex::system

#define REX_KERNEL_LOG(severity, ...) \
    REX_LOG_IN(::rex::system::KernelLogCategory(), ::spdlog::level::severity, __VA_ARGS__)
