#pragma once
#include "runtime/logging.h"

namespace rex {

// The category of the program's own code, registered on first use; every call answers the same id.
LogCategoryId CoreLogCategory();

}  // namespace rex
