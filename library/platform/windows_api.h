// SPDX-License-Identifier: MIT
// windows.h for the Windows parts of the platform layer, without its min and max macros
// (they would break std::min and std::max). Includes nothing elsewhere.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
