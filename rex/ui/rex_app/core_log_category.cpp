/*
 * Keeps the "core" log category's id in a function-local static.
 */
#include "rex/ui/rex_app/core_log_category.h"

namespace rex {

LogCategoryId CoreLogCategory() {
    static const LogCategoryId id = RegisterLogCategory("core");
    return id;
}

}  // namespace rex
