#include "support/UnitEngines.h"

#include <cstring>

#include "crypt/EngineMaker.h"
#include "support/EngineNames.h"

namespace test {

std::unique_ptr<ICrypt> MakeEngine(const std::string& name) {
    for (const EngineInfo& engine : kEngines)
        if (name == engine.vectors)
            return std::unique_ptr<ICrypt>(NewEngine(engine.engine));
    return nullptr;
}

std::vector<unsigned char> KeyBuffer(const std::string& text) {
    std::vector<unsigned char> buffer(128, 0);
    std::memcpy(buffer.data(), text.data(), text.size() < 127 ? text.size() : 127);
    return buffer;
}

} // namespace test
