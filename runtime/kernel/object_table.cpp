#include "runtime/kernel/object_table.h"

namespace rex::system::util {

std::uint32_t ObjectTable::Add(XObject* object) {
    std::lock_guard lock(mutex_);
    const std::uint32_t handle = next_handle_;
    next_handle_ += 4;
    objects_[handle] = object;
    return handle;
}

void ObjectTable::Remove(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    objects_.erase(handle);
}

object_ref<XObject> ObjectTable::LookupObject(std::uint32_t handle, bool) {
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(handle);
    // An object whose count reached 0 is between its last release and its removal: not found.
    if (found == objects_.end() || !found->second->TryRetain()) return {};
    return object_ref<XObject>(found->second);
}

}  // namespace rex::system::util
