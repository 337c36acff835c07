/*
 * Maps handles to plain object pointers and holds no reference of its own. An object's constructor
 * adds the entry and its last Release removes it, so a lookup has to win a reference before
 * handing the object out.
 */
#include "runtime/kernel/object_table.h"

#include "runtime/kernel/seam_points.h"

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
    object_ref<XObject> object;
    {
        // The last Release needs this mutex in Remove before it deletes the object, so the pointer
        // stays valid through TryRetain.
        std::lock_guard lock(mutex_);
        const auto found = objects_.find(handle);
        // An object whose count reached 0 is between its last release and its removal: not found.
        if (found != objects_.end() && found->second->TryRetain()) object = object_ref<XObject>(found->second);
    }
    seam::JournalFormat("kernel.lookup", "{:08X} {}", handle, object ? "found" : "none");
    return object;
}

}  // namespace rex::system::util
