// The initial-vector block shared by both AES engines, both directions and every message.
// Every peer must use the same value; its first 16 bytes serve as the CBC initial vector.
#pragma once

constexpr int kFixedIVSize = 32;
extern const unsigned char FixedIV[kFixedIVSize];
