// Compiles the generated code's header on its own: nothing it needs may come from an earlier include.
#include "generated/default/stagefire_pch.h"
