#pragma once
// <windows.h> for the platform's Win32 files, without the macros that would
// rename our own functions (DeleteFile → DeleteFileW and the like).
#include <windows.h>

#undef DeleteFile
#undef RemoveDirectory
#undef ReplaceFile
#undef RegisterWindowMessage
#undef GetObject
#undef CreateFile
#undef GetFileAttributes
#undef SetFileAttributes
