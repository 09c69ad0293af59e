#include "trace/LogPath.h"

#include <cwchar>

#include "platform/LogFolders.h"

// The folder is the first pattern's expansion that names one: a variable that is not set stays
// a reference ("%KVL_LOG%"), and one that is set but empty counts as not set, since it would
// put the log at the root of the drive. The last pattern is taken as it expands.
LogPathResult FindLogPlace(const LogFileCalls& calls, DWORD processId, LogPlace* place) {
    place->pattern = -1;
    place->folder[0] = L'\0';
    for (int i = 0; i < platform::kLogFolderPatternCount; ++i) {
        place->pattern = i;
        DWORD needed = calls.expand(platform::kLogFolderPatterns[i], place->folder,
                                    static_cast<DWORD>(kLogPathUnits));
        if (needed == 0 || needed > kLogPathUnits) {
            place->folder[0] = L'\0';
            // A folder that can't be read or does not fit: the log stays closed.
            return needed == 0 ? LogPathResult::Unreadable : LogPathResult::TooLong;
        }
        if (place->folder[0] != L'%' && place->folder[0] != L'\0')
            break;
    }
    if (place->folder[0] == L'\0')
        return LogPathResult::NoFolder;
    int n =
        std::swprintf(place->path, kLogPathUnits, L"%ls%lcVEVAZErizir_%d.log", place->folder,
                      static_cast<wint_t>(platform::kPathSeparator), static_cast<int>(processId));
    // A path that does not fit is never shortened: the log stays closed.
    return n < 0 ? LogPathResult::TooLong : LogPathResult::Made;
}

HANDLE OpenLogAt(const LogFileCalls& calls, const wchar_t* path) {
    return calls.create(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
}
