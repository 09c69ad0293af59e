#include "Host.h"

void SetKey(const DsmModule& module, const std::string& key) {
    if (key.find(',') != std::string::npos || key.size() > 127)
        throw UsageError{"the password must have at most 127 bytes and no comma"};
    if (module.SetParams(nullptr, key.c_str()) != 1)
        throw UsageError{"the module refused the password"};
}
