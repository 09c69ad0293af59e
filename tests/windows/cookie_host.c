/* Loads the module and reads its load configuration in memory, as the loader does: it must
 * name a /GS stack cookie, and once the module is loaded that cookie must hold a seed of this
 * process (not the linked default 0x00002B992DDFA232, not zero, the top 16 bits clear so that
 * a string copy cannot forge it). A module whose functions check a cookie that was never
 * seeded gives every stack overflow the same, public cookie. Then one round trip through the
 * module's exports, whose calls run through its cookie checks and its indirect calls through
 * Control Flow Guard's dispatch. Exit code 0 when every check holds. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "VEVAZErizir.h"

#define DEFAULT_COOKIE 0x00002B992DDFA232ULL

/* The load configuration's size and SecurityCookie field (PE32+: a 32-bit size at offset 0,
 * the cookie's address at offset 88). */
#define COOKIE_FIELD 88

int wmain(int argc, wchar_t** argv) {
    HMODULE dll;
    const unsigned char* base;
    const IMAGE_NT_HEADERS64* nt;
    const IMAGE_DATA_DIRECTORY* directory;
    const unsigned char* config;
    DWORD size;
    ULONGLONG cookieAddress, cookie;
    VEVAZErizirTransformBufferFn transform;
    VEVAZErizirRestoreBufferFn restore;
    unsigned char plain[100], back[100], *message, *buffer;
    int n = 0, want = 0, got = 0, i;

    if (argc != 2) {
        fprintf(stderr, "usage: cookie_host MODULE\n");
        return 2;
    }
    dll = LoadLibraryW(argv[1]);
    if (!dll) {
        fprintf(stderr, "cannot load the module: error %lu\n", GetLastError());
        return 1;
    }
    base = (const unsigned char*)dll;
    nt = (const IMAGE_NT_HEADERS64*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    directory = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
    if (directory->VirtualAddress == 0 || directory->Size == 0) {
        fprintf(stderr, "the module has no load configuration\n");
        return 1;
    }
    config = base + directory->VirtualAddress;
    memcpy(&size, config, sizeof size);
    if (size < COOKIE_FIELD + sizeof cookieAddress) {
        fprintf(stderr, "the load configuration (%lu bytes) ends before its cookie\n", size);
        return 1;
    }
    memcpy(&cookieAddress, config + COOKIE_FIELD, sizeof cookieAddress);
    if (cookieAddress < (ULONGLONG)base ||
        cookieAddress + sizeof cookie > (ULONGLONG)base + nt->OptionalHeader.SizeOfImage) {
        fprintf(stderr, "the load configuration names no cookie in the module\n");
        return 1;
    }
    memcpy(&cookie, (const void*)(ULONG_PTR)cookieAddress, sizeof cookie);
    if (cookie == DEFAULT_COOKIE || cookie == 0 || (cookie >> 48) != 0) {
        fprintf(stderr, "the stack cookie was not seeded: %016llx\n", cookie);
        return 1;
    }

    transform =
        (VEVAZErizirTransformBufferFn)(void (*)(void))GetProcAddress(dll, "TransformBuffer");
    restore = (VEVAZErizirRestoreBufferFn)(void (*)(void))GetProcAddress(dll, "RestoreBuffer");
    if (!transform || !restore) {
        fprintf(stderr, "the module lacks its buffer exports\n");
        return 1;
    }
    for (i = 0; i < (int)sizeof plain; ++i)
        plain[i] = (unsigned char)(i * 5 + 1);
    message = transform(plain, (int)sizeof plain, &n);
    buffer = restore(NULL, (int)sizeof plain, &want);
    if (!message || !buffer || n <= 0 || want != n) {
        fprintf(stderr, "no message from the module\n");
        return 1;
    }
    memcpy(buffer, message, (size_t)n);
    restore(back, n, &got);
    if (got != (int)sizeof plain || memcmp(back, plain, sizeof plain) != 0) {
        fprintf(stderr, "the round trip failed\n");
        return 1;
    }
    FreeLibrary(dll);
    printf("stack cookie seeded at load; round trip intact\n");
    return 0;
}
