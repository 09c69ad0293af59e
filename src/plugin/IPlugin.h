// The plug-in object interface, as hosts see it.
#pragma once

#include "../../include/VEVAZErizir.h"
