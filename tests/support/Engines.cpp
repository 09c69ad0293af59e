#include "support/Engines.h"

#include <cstring>

#include "crypt/CNGWinCrypt.h"
#include "crypt/NoCrypt.h"
#include "crypt/WinCrypt.h"
#include "support/EngineTable.h"

namespace test {

std::unique_ptr<ICrypt> MakeEngine(const std::string& name) {
    if (name == kEngines[kCng].vectors)
        return std::make_unique<CNGWinCrypt>();
    if (name == kEngines[kCryptoApi].vectors)
        return std::make_unique<WinCrypt>();
    return std::make_unique<NoCrypt>();
}

std::vector<unsigned char> KeyBuffer(const std::string& text) {
    std::vector<unsigned char> buffer(128, 0);
    std::memcpy(buffer.data(), text.data(), text.size() < 127 ? text.size() : 127);
    return buffer;
}

} // namespace test
