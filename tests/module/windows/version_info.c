// Reads a module's VERSIONINFO resource as Explorer's Details tab does and checks it against
// the module's own description text ("name,version,date,maker,file"): the numeric and text
// versions, the names and the copyright.
//   version_info MODULE
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

static int failures;

static void Check(const char* what, const wchar_t* got, const wchar_t* want) {
    if (got && wcscmp(got, want) == 0) {
        printf("%s: %ls\n", what, got);
    } else {
        printf("FAILED %s: '%ls', expected '%ls'\n", what, got ? got : L"(missing)", want);
        ++failures;
    }
}

// A value of the string table of the resource's first translation, or NULL.
static const wchar_t* StringValue(void* info, const wchar_t* name) {
    WORD* translation;
    UINT size;
    if (!VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void**)&translation, &size) ||
        size < 2 * sizeof(WORD))
        return NULL;
    wchar_t path[128];
    swprintf(path, sizeof path / sizeof path[0], L"\\StringFileInfo\\%04x%04x\\%ls", translation[0],
             translation[1], name);
    wchar_t* value;
    if (!VerQueryValueW(info, path, (void**)&value, &size) || size == 0)
        return NULL;
    return value;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: version_info MODULE\n");
        return 2;
    }
    wchar_t module[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, argv[1], -1, module, MAX_PATH))
        return 2;

    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(module, &handle);
    if (size == 0) {
        printf("FAILED GetFileVersionInfoSizeW: error %lu\n", GetLastError());
        return 1;
    }
    static char info[65536];
    if (size > sizeof info || !GetFileVersionInfoW(module, 0, size, info)) {
        printf("FAILED GetFileVersionInfoW: size %lu, error %lu\n", size, GetLastError());
        return 1;
    }

    // The fields that the module gives its hosts.
    HMODULE dll = LoadLibraryW(module);
    FARPROC entry = dll ? GetProcAddress(dll, "Description") : NULL;
    if (!entry) {
        printf("FAILED loading the module's Description: error %lu\n", GetLastError());
        return 1;
    }
    typedef const char* (*DescriptionFunction)(void);
    const char* description = ((DescriptionFunction)(void (*)(void))entry)();
    wchar_t fields[5][64] = {{0}};
    int field = 0, length = 0;
    for (const char* c = description; *c && field < 5; ++c) {
        if (*c == ',') {
            ++field;
            length = 0;
        } else if (length < 63) {
            fields[field][length++] = (wchar_t)(unsigned char)*c;
        }
    }
    if (field != 4) {
        printf("FAILED: the description '%s' has not five fields\n", description);
        return 1;
    }
    const wchar_t* name = fields[0];
    const wchar_t* version = fields[1];
    const wchar_t* maker = fields[3];
    const wchar_t* file = fields[4];

    VS_FIXEDFILEINFO* fixed;
    UINT fixedSize;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!VerQueryValueW(info, L"\\", (void**)&fixed, &fixedSize) || fixedSize < sizeof *fixed ||
        fixed->dwSignature != 0xFEEF04BD) {
        printf("FAILED: no fixed file information\n");
        ++failures;
    } else if (swscanf(version, L"%u.%u.%u.%u", &a, &b, &c, &d) != 4 ||
               fixed->dwFileVersionMS != ((a << 16) | b) ||
               fixed->dwFileVersionLS != ((c << 16) | d) ||
               fixed->dwProductVersionMS != fixed->dwFileVersionMS ||
               fixed->dwProductVersionLS != fixed->dwFileVersionLS ||
               fixed->dwFileType != VFT_DLL) {
        printf("FAILED fixed file information: file %lu.%lu.%lu.%lu, product %lu.%lu.%lu.%lu, "
               "type %lu, expected %ls and a DLL\n",
               fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
               fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF,
               fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF,
               fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF,
               fixed->dwFileType, version);
        ++failures;
    } else {
        printf("fixed file and product version: %u.%u.%u.%u\n", a, b, c, d);
    }

    Check("FileVersion", StringValue(info, L"FileVersion"), version);
    Check("ProductVersion", StringValue(info, L"ProductVersion"), version);
    Check("FileDescription", StringValue(info, L"FileDescription"), name);
    Check("ProductName", StringValue(info, L"ProductName"), name);
    Check("CompanyName", StringValue(info, L"CompanyName"), maker);
    Check("OriginalFilename", StringValue(info, L"OriginalFilename"), file);
    const wchar_t* copyright = StringValue(info, L"LegalCopyright");
    if (copyright && wcsstr(copyright, L"the VEVAZErizir authors")) {
        printf("LegalCopyright: %ls\n", copyright);
    } else {
        printf("FAILED LegalCopyright: '%ls'\n", copyright ? copyright : L"(missing)");
        ++failures;
    }

    FreeLibrary(dll);
    if (failures)
        return 1;
    printf("version information matches the description\n");
    return 0;
}
