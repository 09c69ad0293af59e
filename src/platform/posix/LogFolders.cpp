// Where the log may go on POSIX.
#include "platform/LogFolders.h"

namespace platform {

const wchar_t* const kLogFolderPatterns[] = {L"%KVL_LOG%", L"%TEMP%", L"%TMPDIR%", L"/tmp"};
const int kLogFolderPatternCount = 4;
const wchar_t kPathSeparator = L'/';

} // namespace platform
