// SPDX-License-Identifier: MIT
// Stands in for the header of idl/base.idl: the generated Coffer_h.h includes it, and the real
// declarations come from the Windows headers.
#pragma once
// <windows.h> comes before the OLE headers that build on it.
// clang-format off
#include <windows.h>
#include <ole2.h>
#include <oaidl.h>
// clang-format on
