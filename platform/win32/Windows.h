#pragma once
// The Win32 calls user programs make, in one include.

#include "platform/base/WindowsTypes.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/ComputerName.h"
#include "platform/win32/Errors.h"
#include "platform/win32/FileAttributes.h"
#include "platform/win32/Files.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/Locale.h"
#include "platform/win32/Memory.h"
#include "platform/win32/Synchronization.h"
#include "platform/win32/Threads.h"
#include "platform/win32/Time.h"
#include "platform/win32/Toolhelp.h"
#include "platform/win32/WideString.h"
