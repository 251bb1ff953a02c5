// SPDX-License-Identifier: MIT
// What a shared build of the library exports: the public API and nothing else. The library
// is compiled with hidden visibility; COFFER_EXPORT marks the classes and functions of the
// public headers. A static build needs no marks; a Windows DLL build defines COFFER_SHARED
// for its users (the CMake target does) and COFFER_BUILDING while it is compiled.
#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(COFFER_SHARED)
#if defined(COFFER_BUILDING)
#define COFFER_EXPORT __declspec(dllexport)
#else
#define COFFER_EXPORT __declspec(dllimport)
#endif
#else
#define COFFER_EXPORT
#endif
#elif defined(__GNUC__)  // GCC and Clang
#define COFFER_EXPORT __attribute__((visibility("default")))
#else
#define COFFER_EXPORT
#endif
