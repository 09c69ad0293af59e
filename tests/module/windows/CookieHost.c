/* The module's /GS stack cookie, as a host's process meets it.
 *
 *   cookie_host MODULE         loads the module and reads its load configuration in memory, as
 *                              the loader does: it must name a /GS stack cookie, and once the
 *                              module is loaded that cookie must hold a seed of this process
 *                              (not the linked default 0x00002B992DDFA232, not zero, the top 16
 *                              bits clear so that a string copy cannot forge it), with its
 *                              complement beside it. A module whose functions check a cookie
 *                              that was never seeded gives every stack overflow the same, public
 *                              cookie. Then one round trip through the module's exports, whose
 *                              calls run through its cookie checks and its indirect calls
 *                              through Control Flow Guard's dispatch.
 *   cookie_host MODULE smash   runs a host (this program again) that tells the module, as
 *                              Windows before 8 does, that the processor has no fast fail, holds
 *                              a handler that would catch the failure and go on, and changes
 *                              the module's cookie while the module's functions run: the host
 *                              must end with STATUS_STACK_BUFFER_OVERRUN, having asked, and no
 *                              handler may have run.
 * Exit code 0 when every check holds. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "VEVAZErizir.h"

#define DEFAULT_COOKIE 0x00002B992DDFA232ULL

/* The load configuration's size and SecurityCookie field (PE32+: a 32-bit size at offset 0,
 * the cookie's address at offset 88). */
#define COOKIE_FIELD 88

/* Set when the module asks whether the processor has fast fail (the smashed host). */
static HANDLE Asked;

static BOOL WINAPI NoFastFail(DWORD feature) {
    if (feature == PF_FASTFAIL_AVAILABLE)
        SetEvent(Asked);
    return FALSE;
}

/* What a host's handler that catches a failure might do: here, tell and end differently. */
static LONG CALLBACK Caught(EXCEPTION_POINTERS* info) {
    printf("a handler caught exception 0x%08lx\n", info->ExceptionRecord->ExceptionCode);
    fflush(stdout);
    ExitProcess(3);
}

static DWORD WINAPI FlipCookie(void* cookie) {
    for (;;)
        *(volatile ULONGLONG*)cookie ^= 1ULL << 40;
}

/* Points the module's import of kernel32's IsProcessorFeaturePresent at NoFastFail. */
static int AnswerNoFastFail(const unsigned char* base, const IMAGE_NT_HEADERS64* nt) {
    const IMAGE_DATA_DIRECTORY* imports =
        &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const IMAGE_IMPORT_DESCRIPTOR* d;
    for (d = (const IMAGE_IMPORT_DESCRIPTOR*)(base + imports->VirtualAddress); d->Name; ++d) {
        const IMAGE_THUNK_DATA64* name;
        IMAGE_THUNK_DATA64* slot;
        if (_stricmp((const char*)base + d->Name, "kernel32.dll") != 0)
            continue;
        name = (const IMAGE_THUNK_DATA64*)(base + d->OriginalFirstThunk);
        slot = (IMAGE_THUNK_DATA64*)(base + d->FirstThunk);
        for (; name->u1.AddressOfData; ++name, ++slot) {
            DWORD old;
            if (IMAGE_SNAP_BY_ORDINAL64(name->u1.Ordinal) ||
                strcmp((const char*)((const IMAGE_IMPORT_BY_NAME*)(base + name->u1.AddressOfData))
                           ->Name,
                       "IsProcessorFeaturePresent") != 0)
                continue;
            if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old))
                return 0;
            slot->u1.Function = (ULONGLONG)(ULONG_PTR)NoFastFail;
            VirtualProtect(slot, sizeof *slot, old, &old);
            return 1;
        }
    }
    return 0;
}

/* The smashed host: runs the module's functions with the log on while another thread changes
 * the cookie under them, until a check fails and ends the process. */
static int Smashed(HMODULE dll, const IMAGE_NT_HEADERS64* nt, ULONGLONG cookieAddress) {
    VEVAZErizirTransformBufferFn transform =
        (VEVAZErizirTransformBufferFn)(void (*)(void))GetProcAddress(dll, "TransformBuffer");
    unsigned char plain[100] = {0};
    DWORD start = GetTickCount();
    if (!transform || !AnswerNoFastFail((const unsigned char*)dll, nt)) {
        fprintf(stderr, "the module does not ask whether the processor has fast fail\n");
        return 1;
    }
    AddVectoredExceptionHandler(1, Caught);
    CreateThread(NULL, 0, FlipCookie, (void*)(ULONG_PTR)cookieAddress, 0, NULL);
    while (GetTickCount() - start < 20000) {
        int n = 0;
        transform(plain, (int)sizeof plain, &n);
    }
    fprintf(stderr, "the module's cookie checks never failed\n");
    return 1;
}

/* Starts the smashed host and checks how it ended. */
static int Smash(const wchar_t* module) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    wchar_t self[MAX_PATH], command[2 * MAX_PATH + 64], log[MAX_PATH];
    STARTUPINFOW startup;
    PROCESS_INFORMATION child;
    DWORD code = 0;
    int asked;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    Asked = CreateEventW(&inherit, TRUE, FALSE, NULL);
    GetModuleFileNameW(NULL, self, MAX_PATH);
    swprintf(command, sizeof command / sizeof *command, L"\"%ls\" \"%ls\" smashed %llu", self,
             module, (unsigned long long)(ULONG_PTR)Asked);
    if (!Asked ||
        !CreateProcessW(self, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
        fprintf(stderr, "cannot start the smashed host: error %lu\n", GetLastError());
        return 1;
    }
    if (WaitForSingleObject(child.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 1);
        fprintf(stderr, "the smashed host did not end\n");
        return 1;
    }
    GetExitCodeProcess(child.hProcess, &code);
    asked = WaitForSingleObject(Asked, 0) == WAIT_OBJECT_0;
    GetTempPathW(MAX_PATH, log);
    swprintf(log + wcslen(log), MAX_PATH - wcslen(log), L"VEVAZErizir_%lu.log", child.dwProcessId);
    DeleteFileW(log);
    if (code != STATUS_STACK_BUFFER_OVERRUN || !asked) {
        fprintf(stderr, "the smashed host ended with 0x%08lx, %s whether fast fail is there\n",
                code, asked ? "having asked" : "never asking");
        return 1;
    }
    printf("smashed cookie: the host ended with 0x%08lx, no handler ran\n", code);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    HMODULE dll;
    const unsigned char* base;
    const IMAGE_NT_HEADERS64* nt;
    const IMAGE_DATA_DIRECTORY* directory;
    const unsigned char* config;
    DWORD size;
    ULONGLONG cookieAddress, cookie, complement;
    VEVAZErizirTransformBufferFn transform;
    VEVAZErizirRestoreBufferFn restore;
    unsigned char plain[100], back[100], *message, *buffer;
    int n = 0, want = 0, got = 0, i;

    if (argc == 3 && wcscmp(argv[2], L"smash") == 0)
        return Smash(argv[1]);
    if (argc == 4 && wcscmp(argv[2], L"smashed") == 0) {
        wchar_t temp[MAX_PATH];
        Asked = (HANDLE)(ULONG_PTR)_wcstoui64(argv[3], NULL, 10);
        GetTempPathW(MAX_PATH, temp);
        SetEnvironmentVariableW(L"KVL_LOG", temp);
        SetEnvironmentVariableW(L"VEVAZERIZIR_TRACE", L"0x3");
    } else if (argc != 2) {
        fprintf(stderr, "usage: cookie_host MODULE [smash]\n");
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
    if (argc == 4)
        return Smashed(dll, nt, cookieAddress);
    /* src/platform/windows/Runtime.cpp defines the complement right after the cookie. */
    memcpy(&complement, (const void*)(ULONG_PTR)(cookieAddress + sizeof cookie), sizeof complement);
    if (complement != ~cookie) {
        fprintf(stderr, "the cookie's complement %016llx does not follow the cookie %016llx\n",
                complement, cookie);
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
    printf("stack cookie seeded at load, its complement beside it; round trip intact\n");
    return 0;
}
