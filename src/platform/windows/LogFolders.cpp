// Where the log may go on Windows.
#include "platform/LogFolders.h"

namespace platform {

const wchar_t* const kLogFolderPatterns[] = {L"%KVL_LOG%", L"%TEMP%"};
const int kLogFolderPatternCount = 2;
const wchar_t kPathSeparator = L'\\';

} // namespace platform
