// Where the log file may go, which differs between the platforms.
#pragma once

namespace platform {

// Folder patterns tried in turn for the log file; the first whose expansion no longer starts
// with '%' is used. On Windows: KVL_LOG, then TEMP. Elsewhere TMPDIR and /tmp follow.
extern const wchar_t* const kLogFolderPatterns[];
extern const int kLogFolderPatternCount;
extern const wchar_t kPathSeparator;

} // namespace platform
