// dsmhost.exe's resources, read as Windows reads them: the manifest (supported systems, long
// paths, the system's code page) and the version, which is the module's; and a variable that
// is no Unicode text.
#include <windows.h>

#include "dsmhost/Program.h"
#include "loader/HostOs.h"
#include "support/ModuleFixture.h"

namespace program {
namespace {

std::wstring Wide(const std::string& text) {
    return U8(text).wstring();
}

// The field of the module's description ("name,version,date,maker,file").
std::string DescriptionField(int index) {
    test::Module module;
    std::string description = module.Description(), field;
    size_t start = 0;
    for (int i = 0; i <= index; ++i) {
        size_t end = std::min(description.find(',', start), description.size());
        field = description.substr(start, end - start);
        start = end + 1;
    }
    return field;
}

TEST(ProgramResources, ManifestNamesSystemsLongPathsAndNoCodePage) {
    HMODULE image = LoadLibraryExW(Wide(kHost).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(image) << GetLastError();
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_TRUE(found);
    const char* data = static_cast<const char*>(LockResource(LoadResource(image, found)));
    std::string manifest(data, SizeofResource(image, found));
    FreeLibrary(image);
    for (const char* want : {
             "{e2011457-1546-43c5-a5fe-008deee3d3f0}", // Vista
             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // 7
             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // 8
             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // 8.1
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // 10 and 11
             ">true</longPathAware>",
             "level=\"asInvoker\"",
         })
        EXPECT_NE(manifest.find(want), std::string::npos) << want;
    EXPECT_NE(manifest.find("version=\"" + DescriptionField(1) + "\""), std::string::npos);
    // The process keeps the system's ANSI code page, in which the hosts pass the password.
    EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos);
}

TEST(ProgramResources, VersionIsTheModules) {
    std::wstring path = Wide(kHost);
    DWORD handle = 0, size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string version = DescriptionField(1);
    std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                          std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                          std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                          std::to_string(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, version);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    auto value = [&](const wchar_t* name) {
        wchar_t* text = nullptr;
        UINT chars = 0;
        std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &chars) ||
            !text)
            return std::string("(missing)");
        return std::filesystem::path(std::wstring(text)).u8string();
    };
    EXPECT_EQ(value(L"FileVersion"), version);
    EXPECT_EQ(value(L"ProductVersion"), version);
    EXPECT_EQ(value(L"ProductName"), DescriptionField(0));
    EXPECT_EQ(value(L"CompanyName"), DescriptionField(3));
    EXPECT_EQ(value(L"OriginalFilename"), "dsmhost.exe");
}

// A lone surrogate cannot go into any code page or into UTF-8: refused, never replaced.
TEST_F(Program, VariableThatIsNoUnicodeTextIsRefused) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"VEVAZERIZIR_KEY", L"ab\xD800"));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--key-utf8"}}) {
        Result result = Info(options);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(OneLine(result.err), "dsmhost: variable VEVAZERIZIR_KEY is not Unicode text");
    }
}

// A folder name with a character that Windows takes in no path: info says that the module
// cannot write there, and why.
TEST_F(Program, InfoSaysWhenTheLogFolderIsNoName) {
    const std::string folder = dir.path().u8string() + "\\bad|name";
    host::SetEnv("VEVAZERIZIR_TRACE", "0x1");
    host::SetEnv("KVL_LOG", folder.c_str());
    Result result = Info({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(LineAfter(result.out, "log: "),
              "none: the folder " + folder + " (KVL_LOG) is not a name that the system can take");
    host::SetEnv("KVL_LOG", nullptr);
    host::SetEnv("VEVAZERIZIR_TRACE", nullptr);
}

} // namespace
} // namespace program
