// SPDX-License-Identifier: MIT
// What the tool needs from the system beyond files: its arguments and its environment as
// UTF-8, an unaltered standard output and standard input as a stream that can seek.
//
// Error channels: nothing here raises but std::bad_alloc, except StandardInputStream.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <coffer/platform/stream.h>

namespace coffer::cli {

// The program's arguments, the program name first, in UTF-8. On Windows they come from the
// wide command line: argv there is in the ANSI code page and loses other characters.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The value of the environment variable name in UTF-8, or nothing when it is not set. On
// Windows it comes from the wide environment: getenv there answers in the ANSI code page,
// which loses other characters.
std::optional<std::string> EnvironmentVariable(const char* name);

// Makes standard output take bytes as they are: on Windows it would otherwise turn every
// line feed into CR LF. Nothing to do elsewhere.
void UseBinaryStdout();

// Standard input as a stream that can seek, positioned where standard input stands: a
// regular file is read in place (on POSIX); anything else (a pipe, a terminal) is copied
// first to a temporary file without a name, which goes with the stream, so that input of any
// size costs disk rather than memory. Raises Exception, with the system's reason, when that
// fails.
std::unique_ptr<TStream> StandardInputStream();

}  // namespace coffer::cli
