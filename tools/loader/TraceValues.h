// The bits of VEVAZERIZIR_TRACE as a host sets them (the module reads the variable as "0x" and
// hex digits): the log, its verbose lines, and the two bits that choose the engine of new
// objects, of which the pass-through bit wins. Shared by dsmhost and the tests.
#pragma once

#include <cstdint>

namespace host {

constexpr uint32_t kTraceLogFile = 0x01;
constexpr uint32_t kTraceVerbose = 0x02;
constexpr uint32_t kTraceEqualBytes = 0x04;
constexpr uint32_t kTraceNoCrypt = 0x10;
constexpr uint32_t kTraceWinCrypt = 0x20;

} // namespace host
