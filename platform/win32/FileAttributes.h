#pragma once
// Whether a file or folder is there, by its Windows name (mapped into the
// system root, long-path form included). Narrow names are in the process's
// code page (UTF-8 here).

#include "platform/base/WindowsTypes.h"

inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;

// INVALID_FILE_ATTRIBUTES with the Win32 error of the failure as the last
// error when nothing of that name is there.
DWORD GetFileAttributesW(PCWSTR path);

using HFILE = int;
inline constexpr HFILE HFILE_ERROR = -1;
inline constexpr UINT OF_EXIST = 0x4000;
inline constexpr int OFS_MAXPATHNAME = 128;

struct OFSTRUCT {
  BYTE cBytes;
  BYTE fFixedDisk;
  WORD nErrCode;
  WORD Reserved1;
  WORD Reserved2;
  CHAR szPathName[OFS_MAXPATHNAME];
};

// Only OF_EXIST is offered: whether a file (not a folder) of that name is
// there. Answers 1 with the name copied (cut to the record) when it is, else
// HFILE_ERROR with the Win32 error in the record and as the last error; any
// other style fails with ERROR_INVALID_PARAMETER.
HFILE OpenFile(const char* fileName, OFSTRUCT* record, UINT style);
