// The module's own pieces of the runtime (Runtime.cpp).
#pragma once

// Seeds the stack protection's guard; DllMain calls it first, at load.
void SetStackGuard();
