// Making engines: the engine that the trace word chooses for a new object, and a new engine of a
// kind of the table (crypt/Engines.h). It includes every engine, so no engine includes it.
#pragma once

#include "crypt/Engines.h"

class ICrypt;
// A new engine of the kind chosen; null without memory.
ICrypt* NewEngine(CryptEngine engine);
// The engine for a new object, as TraceFlags chooses it; loads the flags first if no log call
// has.
CryptEngine ChosenEngine();
