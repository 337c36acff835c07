#include "runtime/indirect_calls.h"

#include <mutex>
#include <unordered_set>

#include "runtime/logging.h"

namespace rex::runtime {
namespace {

struct Unresolved {
    std::mutex mutex;
    // Distinct targets only: a stale function pointer called every frame must not grow the record for
    // as long as the game runs. Both guarded by mutex.
    std::unordered_set<std::uint32_t> logged;
    std::vector<std::uint32_t> seen;  // the same targets, in the order they first came
};

Unresolved& TheUnresolved() {
    static Unresolved* unresolved = new Unresolved;
    return *unresolved;
}

// The generated code stored the target in indirect_target before asking for this function.
void UnknownTarget(PPCContext& ctx, std::uint8_t*) {
    static const LogCategoryId category = RegisterLogCategory("cpu");
    const std::uint32_t target = ctx.indirect_target;
    bool first = false;
    {
        Unresolved& unresolved = TheUnresolved();
        std::lock_guard lock(unresolved.mutex);
        first = unresolved.logged.insert(target).second;
        if (first) unresolved.seen.push_back(target);
    }
    if (first) REX_LOG_IN(category, spdlog::level::err, "[cpu] no guest function at {:08X}", target);
}

}  // namespace

PPCFunc* ResolveIndirectFunction(std::uint32_t) { return UnknownTarget; }

namespace testing {
std::vector<std::uint32_t> UnresolvedTargets() {
    Unresolved& unresolved = TheUnresolved();
    std::lock_guard lock(unresolved.mutex);
    return unresolved.seen;
}
}  // namespace testing

}  // namespace rex::runtime
