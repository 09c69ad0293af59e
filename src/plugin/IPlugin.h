// The plug-in object interface. The module is built with VEVAZERIZIR_BUILDING_MODULE, so its
// IPlugin has a virtual destructor in the compiler's own layout on every platform: on Windows
// Microsoft's, which is what hosts expect, elsewhere the Itanium ABI's.
#pragma once

#include "VEVAZErizir.h"
