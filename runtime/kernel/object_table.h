#pragma once
// Handles of the guest's kernel objects. A lookup takes a reference, so an object found stays alive
// while the caller uses it even if its last other reference goes meanwhile.
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "runtime/kernel/xobject.h"

namespace rex::system::util {

class ObjectTable {
public:
    // The object with `handle` and a reference to it, or none. `already_locked` is the guest's flag
    // for callers holding the table; this table locks on its own either way.
    object_ref<XObject> LookupObject(std::uint32_t handle, bool already_locked = false);
    template <typename T>
    object_ref<T> LookupObject(std::uint32_t handle, bool already_locked = false) {
        object_ref<XObject> object = LookupObject(handle, already_locked);
        T* typed = dynamic_cast<T*>(object.get());
        if (!typed) return {};
        object.release();
        return object_ref<T>(typed);
    }

    std::uint32_t Add(XObject* object);
    void Remove(std::uint32_t handle);

private:
    std::mutex mutex_;
    std::unordered_map<std::uint32_t, XObject*> objects_;  // guarded by mutex_
    std::uint32_t next_handle_ = 0xF8000000;             // guarded by mutex_
};

}  // namespace rex::system::util
