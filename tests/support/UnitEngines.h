// The engines as the unit tests make them, and the key buffer that their Init reads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "crypt/ICrypt.h"

namespace test {

// The key of most engine records in engine_messages.txt.
constexpr const char* kEngineKey = "VncPassword16chr";

// The engine that the vector tables call `name` (EngineInfo::vectors); null for another name.
std::unique_ptr<ICrypt> MakeEngine(const std::string& name);

// The 128-byte key buffer that Init gets: the key text, then zero bytes.
std::vector<unsigned char> KeyBuffer(const std::string& text = kEngineKey);

} // namespace test
