#include "AesNi.h"

#include <cpuid.h>
#include <cstring>
#include <immintrin.h>

#include "Padded.h"
#include "crypt/FixedIV.h"

// The functions that use the AES instructions are compiled for them alone, so the rest of the
// program runs on any x86-64 CPU and asks HasAesNi() first.
#define VZ_AES __attribute__((target("aes")))

namespace bench {

namespace {

constexpr unsigned kCpuidAes = 1u << 25; // CPUID leaf 1, ECX

// The word sums of a key expansion step: each 32-bit word of `k` XORed with all below it,
// then `w` added.
VZ_AES inline __m128i Mix(__m128i k, __m128i w) {
    __m128i t = _mm_slli_si128(k, 4);
    k = _mm_xor_si128(k, t);
    t = _mm_slli_si128(t, 4);
    k = _mm_xor_si128(k, t);
    t = _mm_slli_si128(t, 4);
    k = _mm_xor_si128(k, t);
    return _mm_xor_si128(k, w);
}

// AES-256's round keys come in pairs: the even one from the last pair's even key with
// RotWord, SubWord and the round constant of the odd key's last word, the odd one from the
// last odd key with SubWord of the new even key's last word.
template <int Rcon> VZ_AES inline __m128i NextEven(__m128i even, __m128i odd) {
    return Mix(even, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(odd, Rcon), 0xff));
}

VZ_AES inline __m128i NextOdd(__m128i odd, __m128i even) {
    return Mix(odd, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xaa));
}

VZ_AES inline __m128i Load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VZ_AES inline void Store(unsigned char* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

VZ_AES void ExpandKey(const unsigned char* key, unsigned char (*encrypt)[16],
                      unsigned char (*decrypt)[16]) {
    __m128i k[15];
    k[0] = Load(key);
    k[1] = Load(key + 16);
    k[2] = NextEven<0x01>(k[0], k[1]);
    k[3] = NextOdd(k[1], k[2]);
    k[4] = NextEven<0x02>(k[2], k[3]);
    k[5] = NextOdd(k[3], k[4]);
    k[6] = NextEven<0x04>(k[4], k[5]);
    k[7] = NextOdd(k[5], k[6]);
    k[8] = NextEven<0x08>(k[6], k[7]);
    k[9] = NextOdd(k[7], k[8]);
    k[10] = NextEven<0x10>(k[8], k[9]);
    k[11] = NextOdd(k[9], k[10]);
    k[12] = NextEven<0x20>(k[10], k[11]);
    k[13] = NextOdd(k[11], k[12]);
    k[14] = NextEven<0x40>(k[12], k[13]);
    // The equivalent inverse cipher: the keys in reverse, InvMixColumns on all but the ends.
    for (int r = 0; r < 15; ++r) {
        Store(encrypt[r], k[r]);
        Store(decrypt[r], r == 0 || r == 14 ? k[14 - r] : _mm_aesimc_si128(k[14 - r]));
    }
}

// The 13 middle rounds of one block's encryption.
VZ_AES inline __m128i EncryptRounds(__m128i x, const __m128i* k) {
#pragma GCC unroll 13
    for (int r = 1; r < 14; ++r)
        x = _mm_aesenc_si128(x, k[r]);
    return x;
}

// `blocks` 16-byte blocks from `in` to `out` (which may be `in`), the CBC chain taken from
// `chain` and left there, so that a message can go through in several calls. The chain is
// serial: each block's last round takes the next block and the first round key in its round
// key, so that only the AES rounds are on it, and its cipher block is taken out again apart.
VZ_AES void EncryptCbc(const unsigned char (*keys)[16], unsigned char* chain,
                       const unsigned char* in, size_t blocks, unsigned char* out) {
    if (blocks == 0)
        return;
    __m128i k[15];
    for (int r = 0; r < 15; ++r)
        k[r] = Load(keys[r]);
    __m128i x = _mm_xor_si128(Load(chain), _mm_xor_si128(Load(in), k[0]));
    for (size_t b = 0; b + 1 < blocks; ++b) {
        __m128i next = _mm_xor_si128(Load(in + 16 * (b + 1)), k[0]);
        x = _mm_aesenclast_si128(EncryptRounds(x, k), _mm_xor_si128(next, k[14]));
        Store(out + 16 * b, _mm_xor_si128(x, next));
    }
    x = _mm_aesenclast_si128(EncryptRounds(x, k), k[14]);
    Store(out + 16 * (blocks - 1), x);
    Store(chain, x);
}

constexpr int kLanes = 8; // decryption's blocks at a time

VZ_AES void DecryptCbc(const unsigned char (*keys)[16], unsigned char* chain,
                       const unsigned char* in, size_t blocks, unsigned char* out) {
    // The round keys are read where they are, each once per round for all lanes: held in
    // registers beside eight lanes they would be spilled to the stack.
    const __m128i* k = reinterpret_cast<const __m128i*>(keys);
    __m128i previous = Load(chain);
    size_t b = 0;
    for (; b + kLanes <= blocks; b += kLanes) {
        const unsigned char* c = in + 16 * b;
        __m128i x[kLanes];
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i)
            x[i] = _mm_xor_si128(Load(c + 16 * i), k[0]);
#pragma GCC unroll 13
        for (int r = 1; r < 14; ++r) {
            __m128i key = k[r];
#pragma GCC unroll 8
            for (int i = 0; i < kLanes; ++i)
                x[i] = _mm_aesdec_si128(x[i], key);
        }
        // The cipher blocks are read again for the chain, all before any is written over.
        x[0] = _mm_xor_si128(_mm_aesdeclast_si128(x[0], k[14]), previous);
#pragma GCC unroll 8
        for (int i = 1; i < kLanes; ++i)
            x[i] = _mm_xor_si128(_mm_aesdeclast_si128(x[i], k[14]), Load(c + 16 * (i - 1)));
        previous = Load(c + 16 * (kLanes - 1));
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i)
            Store(out + 16 * (b + i), x[i]);
    }
    for (; b < blocks; ++b) {
        __m128i c = Load(in + 16 * b);
        __m128i x = _mm_xor_si128(c, k[0]);
#pragma GCC unroll 13
        for (int r = 1; r < 14; ++r)
            x = _mm_aesdec_si128(x, k[r]);
        Store(out + 16 * b, _mm_xor_si128(_mm_aesdeclast_si128(x, k[14]), previous));
        previous = c;
    }
    Store(chain, previous);
}

} // namespace

bool HasAesNi() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & kCpuidAes) != 0;
}

AesNi::AesNi(const unsigned char* key) {
    ExpandKey(key, encrypt_, decrypt_);
}

int AesNi::Encrypt(const unsigned char* plain, int size, unsigned char* out) const {
    unsigned char chain[kBlock];
    std::memcpy(chain, FixedIV, kBlock);
    return EncryptPadded(
        [&](const unsigned char* in, int bytes, unsigned char* to) {
            EncryptCbc(encrypt_, chain, in, static_cast<size_t>(bytes / kBlock), to);
            return true;
        },
        plain, size, out);
}

int AesNi::Decrypt(const unsigned char* message, int length, unsigned char* out) const {
    unsigned char chain[kBlock];
    std::memcpy(chain, FixedIV, kBlock);
    return DecryptPadded(
        [&](const unsigned char* in, int bytes, unsigned char* to) {
            DecryptCbc(decrypt_, chain, in, static_cast<size_t>(bytes / kBlock), to);
            return true;
        },
        message, length, out);
}

} // namespace bench
