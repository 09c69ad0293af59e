// The plug-in object interface. The module is built with VEVAZERIZIR_BUILDING_MODULE, so its
// IPlugin has a virtual destructor in the compiler's own layout on every platform; the object
// that CreatePluginInterface hands a host is wrapped for the host's layout (exports/).
#pragma once

#include "VEVAZErizir.h"
