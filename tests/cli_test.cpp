// SPDX-License-Identifier: MIT
// The coffer tool driven as a user drives it: command lines in, exit status and output out.
// Each test works in a temporary folder; a sample container is built once per suite with the
// tool itself, odd containers (file times, custom types, hostile file names) with the library.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <coffer/Coffer.h>

#include <nlohmann/json.hpp>

#include "support/test_util.h"

#ifdef COFFER_CLI_PATH
#include "display_width.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// POSIX leaves the declaration of this variable to the program. Spawn copies the list to build a
// child's environment, and the tests that start the tool by hand read it too.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using coffer::String;
using nlohmann::json;
using namespace coffer::test;
using namespace std::string_literals;

#ifdef COFFER_CLI_PATH

// ---- Running a program -----------------------------------------------------------------

struct Result {
  // The value stays -1 when the program could not be started at all, which no exit status can be;
  // the JSON test relies on it to notice a missing python3. A program ended by SIGKILL gives 128 +
  // 9 = 137, the value the test with two editors looks for.
  int status = -1;  // exit status, or 128 + signal
  bool signaled = false;
  std::string out, err;
};

// Used by the streamed failure messages. Each stream is cut to 2000 bytes, since some of these
// runs print many megabytes.
std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << "status " << r.status << "\n--- stdout\n"
            << r.out.substr(0, 2000) << "\n--- stderr\n"
            << r.err.substr(0, 2000);
}

// ---- The tool under test -------------------------------------------------------------------

// The words that start the tool: COFFER_TOOL_COMMAND when set, split at spaces (for instance
// "wine /build/mingw/cli/coffer.exe", to run these cases against the Windows build), else the
// tool built beside these tests.
const std::vector<std::string>& ToolCommand() {
  // The environment is read once, on the first call, and the words live as long as the test
  // program, so the returned reference stays valid. A variable that is empty or holds just spaces
  // yields no words and falls back to the built tool.
  static const std::vector<std::string> command = [] {
    std::vector<std::string> words;
    const char* chosen = std::getenv("COFFER_TOOL_COMMAND");
    std::istringstream in(chosen != nullptr ? chosen : "");
    for (std::string word; in >> word;) words.push_back(word);
    return words.empty() ? std::vector<std::string>{COFFER_CLI_PATH} : words;
  }();
  return command;
}

// Whether the tool is a Windows program, run under Wine: cases that need what only POSIX has
// (modes, links, device nodes, terminals, signals) skip, and Windows' own cases run.
bool ToolIsWindows() {
  // The last word is the tool itself and the words before it are what runs it: in "wine
  // /build/mingw/cli/coffer.exe" the suffix is looked for in the path, not in "wine". The length
  // check comes first because the position size - 4 would wrap around for a shorter word.
  const std::string& program = ToolCommand().back();
  return program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

// Why a case cannot run against the Windows build under Wine, for GTEST_SKIP.
constexpr const char* kWineTerminal =
    "Wine puts a console of its own between a terminal and a Windows program";
constexpr const char* kPosixNodes = "Windows knows no POSIX modes, links, FIFOs or device nodes";
// DES loads libcrypto-3-x64.dll at run time, which Debian ships no build of (the Windows stage
// cross-builds one: see ToolHasDes).
constexpr const char* kNoDes = "DES needs libcrypto-3-x64.dll, which the Wine prefix has not";

// Whether DES cases run against the tool: always natively; against the Windows build when the
// Windows stage says it provides libcrypto-3-x64.dll (COFFER_REQUIRE_LIBCRYPTO=1), so that a
// missing DLL fails those cases instead of skipping them.
bool ToolHasDes() {
  // Just the exact value "1" counts. A native tool does not depend on the variable, so for it the
  // answer is true whatever the environment holds.
  const char* required = std::getenv("COFFER_REQUIRE_LIBCRYPTO");
  return !ToolIsWindows() || (required != nullptr && std::string(required) == "1");
}
constexpr const char* kNativeLimit = "the shell's limit on address space binds native programs";

// The system's reason for an error as the tool under test words it: POSIX's text for the
// number, or Windows' own words for it.
std::string SystemReason(int error, const char* windowsWords) {
  return ToolIsWindows() ? windowsWords : std::strerror(error);
}

// A path as a user of the tool writes it: on Windows with a drive letter and backslashes
// (Wine's drive Z: is the Unix root), elsewhere as it is.
std::string ToolPath(const fs::path& path) {
  if (!ToolIsWindows()) return path.string();
  // As an example, /tmp/t/sample.cofr becomes Z:\tmp\t\sample.cofr. A relative path is completed
  // with the current folder of the test program, not with the one the tool will run in, so callers
  // pass paths that are absolute already or belong to the test's own folder.
  std::string windows = "Z:" + fs::absolute(path).string();
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

// Opens a pseudo-terminal in raw mode, so that the bytes written to the program's side
// (ends[1]) arrive at the test's side (ends[0]) as written, line ends untranslated.
bool OpenTerminal(int ends[2]) {
  // grantpt and unlockpt have to come before the program's side is opened, or that open fails.
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test program itself.
  ends[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ends[0] < 0 || grantpt(ends[0]) != 0 || unlockpt(ends[0]) != 0) return false;
  ends[1] = open(ptsname(ends[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  if (ends[1] < 0 || tcgetattr(ends[1], &mode) != 0) return false;
  // With the default settings a terminal turns each line feed written by the program into CR LF,
  // and the exact comparisons of terminal output with expected text would fail.
  cfmakeraw(&mode);
  return tcsetattr(ends[1], TCSANOW, &mode) == 0;
}

// Runs program with stdin from /dev/null, collecting stdout and stderr; stderrTerminal and
// stdoutTerminal put that stream on a pseudo-terminal instead of a pipe.
Result Spawn(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd, const std::vector<std::string>& extraEnv,
             bool searchPath = false, bool stderrTerminal = false, bool stdoutTerminal = false) {
  Result result;
  int out[2], err[2];
  // Both early returns hand back the untouched result, whose status of -1 tells the caller that
  // nothing was run.
  if (!(stdoutTerminal ? OpenTerminal(out) : pipe2(out, O_CLOEXEC) == 0)) return result;
  if (!(stderrTerminal ? OpenTerminal(err) : pipe2(err, O_CLOEXEC) == 0)) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The child's copies on 1 and 2 stay open across the start of the program, because dup2 clears
  // the close-on-exec flag on a copy, while the original ends close. That matters with several
  // threads spawning at once: a write end inherited by another child would hold off the end of
  // file that the loop below waits for.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Relative file names in the arguments are therefore resolved in cwd, which lets the tests write
  // plain names such as sample.cofr and compare messages that repeat the name as given.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  // The tool, whether the program or an argument (of timeout, say), runs by ToolCommand.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> argStrings;
  for (const std::string& word : words) {
    // A word is replaced when it equals the tool's path as a whole. For {"timeout", "-s", "KILL",
    // "0.020", tool, "set"} the fifth word may become two, such as wine and coffer.exe. A path
    // inside a longer word, as in the command line RunLimited builds for sh, is left as it is.
    if (word == COFFER_CLI_PATH) {
      argStrings.insert(argStrings.end(), ToolCommand().begin(), ToolCommand().end());
    } else {
      argStrings.push_back(word);
    }
  }
  searchPath = searchPath || program == COFFER_CLI_PATH;  // "wine" is found on PATH
  std::vector<char*> argv;
  // The pointers refer to the characters inside argStrings, so that vector must not grow or change
  // from here until the program has been started. The same holds for envStrings and envp below.
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The tool's key must never come from the test's own environment by accident.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    // The eleven characters compared include the equals sign, so a variable whose name merely
    // begins with COFFER_KEY is kept. A test that wants a key passes it in extraEnv, which is
    // added after this filter.
    if (std::strncmp(*e, "COFFER_KEY=", 11) != 0) envStrings.emplace_back(*e);
  }
  envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = searchPath ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())
                      : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The write ends must be closed here before reading starts. While this process still held one,
  // its own read would wait forever for an end of file, since a pipe ends when its last writer is
  // gone.
  close(out[1]);
  close(err[1]);
  if (rc == 0) {
    // Both streams are served from one loop. Reading stdout to its end first would hang with a
    // program that fills the stderr pipe and waits for it to be emptied, while this side waits for
    // more on stdout.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
      if (poll(fds, 2, -1) < 0) break;
      for (int i = 0; i < 2; ++i) {
        // A finished stream has its descriptor set to -1, which poll skips. A stream without
        // events in this round is passed over as well, because a read on it would block and keep
        // the other one from being served.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[65536];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {  // end of file; a terminal whose other side closed reports EIO
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    // Reached once both streams have ended, so the wait is normally short. It also removes the
    // child from the process table and yields the status, which tells a normal exit from an end by
    // a signal.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
      result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signaled = true;
      result.status = 128 + WTERMSIG(status);
    }
  }
  close(out[0]);
  close(err[0]);
  return result;
}

// A line feed at the end of the text does not produce an extra empty line, so the count equals the
// number of lines printed: "a\nb\n" gives two and an empty text gives none. Tests use it to count
// table rows with their header.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The ls row whose name column is exactly name.
std::string Row(const std::string& ls, const std::string& name) {
  for (const std::string& line : Lines(ls)) {
    // The two spaces on either side are the gaps between columns. They make the name match as a
    // whole: a search for Title does not hit the row of Album->Track->Title, where the word
    // follows an arrow. The first matching row wins.
    if (line.find("  " + name + "  ") != std::string::npos) return line;
  }
  // The text returned for an absent row names what was looked for, so a failed search in it prints
  // a message that explains itself.
  return "(no row " + name + ")";
}

// ---- A validator for the subset of JSON Schema 2020-12 the tool's schema uses ------------

class SchemaValidator {
 public:
  // The whole schema is kept, because a reference met deep inside it is resolved from the root and
  // not from the place where it stands.
  explicit SchemaValidator(json schema) : root_(std::move(schema)) {}

  // Empty when the document conforms; else the first failure and where it is.
  std::string Validate(const json& document) const {
    std::string error;
    Check(root_, document, "", &error);
    return error;
  }

 private:
  static int Compare(const json& a, const json& b) {
    // Two integers are compared in the types they are stored in. As doubles, 18446744073709551615
    // and 18446744073709551614 would round to one value and a limit just below the largest number
    // would not be noticed. std::cmp_less also puts -1 below an unsigned value, where a plain
    // comparison would first convert it to a huge one.
    if (a.is_number_integer() && b.is_number_integer()) {
      // Signed with unsigned by value, as std::cmp_less compares them.
      auto order = [](auto x, auto y) {
        return std::cmp_less(x, y) ? -1 : std::cmp_less(y, x) ? 1 : 0;
      };
      // Passes the number to the given function as uint64_t or int64_t, whichever it is stored as.
      // Nested twice below, this covers the four combinations of signedness with one comparison.
      auto as = [](const json& v, auto then) {
        return v.is_number_unsigned() ? then(v.get<uint64_t>()) : then(v.get<int64_t>());
      };
      return as(a, [&](auto x) { return as(b, [&](auto y) { return order(x, y); }); });
    }
    // Reached when at least one of the two is a floating-point number; both are then compared as
    // doubles.
    double x = a.get<double>(), y = b.get<double>();
    return x < y ? -1 : x > y ? 1 : 0;
  }

  static bool HasType(const json& v, const std::string& type) {
    if (type == "null") return v.is_null();
    if (type == "boolean") return v.is_boolean();
    if (type == "object") return v.is_object();
    if (type == "array") return v.is_array();
    if (type == "string") return v.is_string();
    if (type == "number") return v.is_number();
    if (type == "integer") {
      // In JSON Schema a number without a fraction counts as an integer however it is written: 3.0
      // survives the conversion to int64_t and back and passes, while 3.5 comes back as 3 and
      // fails.
      return v.is_number_integer() ||
             (v.is_number_float() &&
              v.get<double>() == static_cast<double>(static_cast<int64_t>(v.get<double>())));
    }
    ADD_FAILURE() << "schema uses an unknown type " << type;
    return false;
  }

  // String lengths in a schema count characters, not bytes. UTF-8 continuation bytes have the top
  // bits 10 and are left out: the two bytes C3 9C add one, and four bytes of an emoji add one as
  // well.
  static size_t CodePoints(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }

  bool Fail(std::string* error, const std::string& at, const std::string& what) const {
    // Keeps the first failure, which lies nearest to the cause, and ignores later ones. A null
    // error means that a branch is just being tried and nothing should be recorded. Returning
    // false lets a caller report and leave in one statement; an empty path is printed as "/".
    if (error != nullptr && error->empty()) *error = (at.empty() ? "/" : at) + ": " + what;
    return false;
  }

  // Tests one value against one schema and calls itself for references, members, items and
  // branches. The keywords are independent conditions and the first that fails ends the check. The
  // argument at is the path of the value inside the document, such as /frames/0/value, and grows
  // with each step down.
  bool Check(const json& s, const json& v, const std::string& at, std::string* error) const {
    // Annotations such as title and description are in the list so that they are accepted, but
    // nothing is checked for them. A keyword outside the list fails the running test: a rule added
    // to the schema without support here would otherwise be skipped and look as if it held.
    static const std::set<std::string> kKnown = {"$schema",
                                                 "$defs",
                                                 "$ref",
                                                 "title",
                                                 "description",
                                                 "type",
                                                 "enum",
                                                 "const",
                                                 "properties",
                                                 "required",
                                                 "additionalProperties",
                                                 "items",
                                                 "anyOf",
                                                 "oneOf",
                                                 "allOf",
                                                 "if",
                                                 "then",
                                                 "else",
                                                 "minimum",
                                                 "maximum",
                                                 "minLength",
                                                 "maxLength",
                                                 "pattern"};
    // A schema can be a plain true or false, accepting or rejecting whatever it is applied to.
    // This has to be settled before the loop below, which expects an object with keywords.
    if (s.is_boolean()) return s.get<bool>() || Fail(error, at, "schema false");
    for (auto it = s.begin(); it != s.end(); ++it) {
      if (!kKnown.count(it.key())) {
        ADD_FAILURE() << "the schema uses " << it.key() << ", which the validator lacks";
        return false;
      }
    }
    if (s.contains("$ref")) {
      const std::string ref = s["$ref"];
      const std::string prefix = "#/$defs/";
      // References are supported to entries directly under $defs, such as #/$defs/frame; another
      // form is a failure with its own text. The value is then checked at the same path, and the
      // keywords beside the reference still apply afterwards.
      if (ref.rfind(prefix, 0) != 0 || !root_["$defs"].contains(ref.substr(prefix.size()))) {
        return Fail(error, at, "unresolvable $ref " + ref);
      }
      if (!Check(root_["$defs"][ref.substr(prefix.size())], v, at, error)) return false;
    }
    if (s.contains("type")) {
      bool ok = false;
      if (s["type"].is_array()) {
        // With a list of types one match is enough, for instance a string or null for a value that
        // may be absent.
        for (const json& t : s["type"]) ok = ok || HasType(v, t);
      } else {
        ok = HasType(v, s["type"]);
      }
      if (!ok) return Fail(error, at, "expected type " + s["type"].dump() + ", got " + v.dump());
    }
    if (s.contains("enum")) {
      bool ok = false;
      for (const json& e : s["enum"]) ok = ok || e == v;
      if (!ok) return Fail(error, at, v.dump() + " not in " + s["enum"].dump());
    }
    if (s.contains("const") && !(s["const"] == v)) {
      return Fail(error, at, v.dump() + " is not " + s["const"].dump());
    }
    if (v.is_number()) {
      if (s.contains("minimum") && Compare(v, s["minimum"]) < 0) {
        return Fail(error, at, v.dump() + " below minimum");
      }
      if (s.contains("maximum") && Compare(v, s["maximum"]) > 0) {
        return Fail(error, at, v.dump() + " above maximum");
      }
    }
    if (v.is_string()) {
      const std::string text = v.get<std::string>();
      if (s.contains("minLength") && CodePoints(text) < s["minLength"].get<size_t>()) {
        return Fail(error, at, "too short");
      }
      if (s.contains("maxLength") && CodePoints(text) > s["maxLength"].get<size_t>()) {
        return Fail(error, at, "too long");
      }
      // The search is not anchored: the pattern may match in the middle of the text unless it
      // carries its own ^ and $, which is how JSON Schema defines the keyword.
      if (s.contains("pattern") &&
          !std::regex_search(text, std::regex(s["pattern"].get<std::string>()))) {
        return Fail(error, at, text + " does not match " + s["pattern"].get<std::string>());
      }
    }
    if (v.is_object()) {
      if (s.contains("required")) {
        for (const json& key : s["required"]) {
          if (!v.contains(key.get<std::string>())) {
            return Fail(error, at, "missing " + key.get<std::string>());
          }
        }
      }
      if (s.contains("properties")) {
        for (auto it = s["properties"].begin(); it != s["properties"].end(); ++it) {
          // A property that is absent is not an error at this point; whether it has to be there
          // was decided by the required list above.
          if (v.contains(it.key()) && !Check(*it, v[it.key()], at + "/" + it.key(), error)) {
            return false;
          }
        }
      }
      if (s.contains("additionalProperties")) {
        // The names allowed are those in the properties of this same schema object. Properties
        // brought in by a reference or an allOf branch do not count, so a schema that forbids
        // others has to list them all in one place.
        if (s["additionalProperties"] != false) {
          ADD_FAILURE() << "only additionalProperties: false is supported";
          return false;
        }
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!s.contains("properties") || !s["properties"].contains(it.key())) {
            return Fail(error, at, "unexpected key " + it.key());
          }
        }
      }
    }
    if (v.is_array() && s.contains("items")) {
      for (size_t i = 0; i < v.size(); ++i) {
        if (!Check(s["items"], v[i], at + "/" + std::to_string(i), error)) return false;
      }
    }
    if (s.contains("allOf")) {
      for (const json& sub : s["allOf"]) {
        if (!Check(sub, v, at, error)) return false;
      }
    }
    if (s.contains("anyOf")) {
      bool ok = false;
      // The branches are tried with a null error, since a branch that does not match is no failure
      // as long as another does. The first match ends the trying. When none matches, the value
      // itself is printed, cut to 200 bytes.
      for (const json& sub : s["anyOf"]) ok = ok || Check(sub, v, at, nullptr);
      if (!ok) return Fail(error, at, "matches no anyOf branch: " + v.dump().substr(0, 200));
    }
    if (s.contains("oneOf")) {
      int matches = 0;
      // Unlike anyOf, this goes through every branch, because a second match is as wrong as none.
      // A passing branch adds 1 to the count, and the message gives the number found.
      for (const json& sub : s["oneOf"]) matches += Check(sub, v, at, nullptr);
      if (matches != 1) return Fail(error, at, "matches " + std::to_string(matches) + " oneOf");
    }
    if (s.contains("if")) {
      // The result of the condition just selects the branch; it is not a failure in itself. A
      // schema that has no entry for the selected branch accepts the value.
      const char* branch = Check(s["if"], v, at, nullptr) ? "then" : "else";
      if (s.contains(branch) && !Check(s[branch], v, at, error)) return false;
    }
    return true;
  }

  json root_;
};

const SchemaValidator& Validator() {
  // The schema is read and parsed on first use and then shared by the tests. Initialization of a
  // local static happens once even with threads, which matters because the call comes from the
  // validating thread.
  static const SchemaValidator validator(json::parse(FileText(COFFER_CLI_SCHEMA)));
  return validator;
}

// Validates on a thread with a large stack: the validator recurses a few times per level of
// a tree that may be a thousand frames deep.
std::string Validate(const json& document) {
  // Carries the document to the thread and the result back. It lives on the caller's stack and the
  // document is borrowed, which works because the thread is joined before this function returns.
  struct Job {
    const json* document;
    std::string error;
  } job{&document, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The size is 512 MiB. It has to be set before the thread is created and cannot be changed
  // later.
  pthread_attr_setstacksize(&attr, size_t{512} << 20);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        j->error = Validator().Validate(*j->document);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // A thread that cannot start is reported as if the document were invalid: callers expect an
  // empty string, so their check fails with this text instead of passing without validation.
  if (rc != 0) return "could not start the validating thread";
  pthread_join(thread, nullptr);
  return job.error;
}

// ---- The fixture ---------------------------------------------------------------------------

constexpr const char* kDESGUID = "{9FDB63D2-560E-453C-984D-D2668BF1789F}";
// Expected as encryption_guid of a frame encrypted with XOR, as the GUID above is for DES. The DES
// one also serves as an ordinary value: the sample stores it in the frame Id.
constexpr const char* kXORGUID = "{A32E0E1C-EE86-4266-B899-3AFE228AEF6B}";

class CliTest : public ::testing::Test {
 protected:
  // The sample: one frame of each kind the tool can set, nested frames, a group, CRCs.
  static void SetUpTestSuite() {
    sampleDir_ = new TempDir("coffer-cli");
    const fs::path& d = sampleDir_->path();
    WriteFile(d / "payload.txt", "embedded text\n");
    std::string raw;
    // Since 7 is odd, the products run through each of the 256 byte values once before they
    // repeat. The 300 bytes therefore hold zeros, line ends and bytes that are not valid UTF-8,
    // and a text conversion anywhere on the way would show.
    for (int i = 0; i < 300; ++i) raw.push_back(static_cast<char>(i * 7));
    WriteFile(d / "raw.bin", raw);
    // The order is relied upon: the JSON tests address Title as frame 0 and Count as frame 1.
    // Sixteen names stand at the top level, and Album adds Track with its Title and Number, so 19
    // in all. Two frames ask for a CRC, Title and Album->Track->Number, which is the count that
    // verify reports.
    const std::vector<std::vector<std::string>> steps = {
        {"new", "sample.cofr", "--crc"},
        {"set", "sample.cofr", "Title", "--text", "Hello, world", "--crc"},
        {"set", "sample.cofr", "Count", "--int32", "-42"},
        {"set", "sample.cofr", "Ratio", "--float32", "0.1"},
        {"set", "sample.cofr", "Big", "--uint64", "18446744073709551615"},
        {"set", "sample.cofr", "Small", "--int8", "-128"},
        {"set", "sample.cofr", "When", "--datetime", "2024-02-29T13:05:09.007"},
        {"set", "sample.cofr", "Id", "--guid", kDESGUID},
        {"set", "sample.cofr", "Link", "--wxxx", "Home", "https://example.org/"},
        {"set", "sample.cofr", "Site", "--url", "https://example.com/"},
        {"set", "sample.cofr", "Note", "--comment", "eng", "Remark", "Nice one"},
        {"set", "sample.cofr", "Info", "--info", "Author", "Jane Doe"},
        {"set", "sample.cofr", "Owner", "--ufid", "owner", "ID1"},
        {"set", "sample.cofr", "Album->Track->Title", "--text-utf8", "\u00DCberlied"},
        {"set", "sample.cofr", "Album->Track->Number", "--uint16", "7", "--crc"},
        {"set", "sample.cofr", "Doc", "--geob", "payload.txt", "--mime", "text/plain",
         "--description", "A note"},
        {"set", "sample.cofr", "Raw", "--bytes-from", "raw.bin"},
        {"set", "sample.cofr", "Grouped", "--text", "g5", "--group", "5"},
    };
    for (const auto& step : steps) {
      Result r = Spawn(COFFER_CLI_PATH, step, d.string(), {});
      // A failing step ends the setup at once, since later steps edit the same file and would just
      // add misleading errors. The third word printed is the frame's name, or the option in the
      // case of new.
      ASSERT_EQ(r.status, 0) << step[2] << ": " << r;
    }
  }
  static void TearDownTestSuite() { delete sampleDir_; }

  void SetUp() override {
    ASSERT_FALSE(HasFatalFailure());
    // Each test edits copies in a folder of its own, so the shared sample stays as it was built
    // and the tests can run in any order.
    for (const char* name : {"sample.cofr", "payload.txt", "raw.bin"}) {
      fs::copy_file(*sampleDir_ / name, dir_ / name);
    }
  }

  Result Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return Spawn(COFFER_CLI_PATH, args, dir_.path().string(), env);
  }
  // Runs with standard output on a terminal.
  Result RunOnTerminal(const std::vector<std::string>& args) {
    return Spawn(COFFER_CLI_PATH, args, dir_.path().string(), {}, false, false, true);
  }
  Result RunIn(const fs::path& cwd, const std::vector<std::string>& args) {
    return Spawn(COFFER_CLI_PATH, args, cwd.string(), {});
  }
  // Runs and expects exit status 0.
  std::string Ok(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    Result r = Run(args, env);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r;
    return r.out;
  }
  json Json(const std::vector<std::string>& args) {
    std::string out = Ok(args);
    // Parsing without exceptions returns a discarded value for bad JSON, so the test fails with
    // the start of the output instead of an exception. Each document obtained through this helper
    // is also validated against the schema.
    json document = json::parse(out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << out.substr(0, 500);
    EXPECT_EQ(Validate(document), "") << args[0];
    return document;
  }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Containers the tool cannot make: file times, custom types, odd stored names, bad text.
  void MakeOddContainer(const std::vector<std::pair<String, String>>& geobNames = {}) {
    coffer::TCoffer c(u"EXMP");
    // A file time counts steps of 100 nanoseconds from the start of 1601 and is passed as two
    // 32-bit halves. Here they are 3365781504 (low) and 29389701 (high), since 29389701 *
    // 4294967296 + 3365781504 gives this number; the JSON test expects exactly these two values.
    const uint64_t ticks = 126227808000000000ULL;  // 2001-01-01 00:00:00 UTC
    c.AddFrame(u"Stamp")->SetFileTime(static_cast<uint32_t>(ticks),
                                      static_cast<uint32_t>(ticks >> 32));
    coffer::TCofferFrame* custom = c.AddFrame(u"Custom");
    custom->SetBytes(coffer::TBytes{1, 2, 3});
    custom->FrameType = 200;
    coffer::TCofferFrame* plain = c.AddFrame(u"Plain");
    // Two bytes in little-endian order, FE FF, form 0xFFFE, which is -2 as a signed 16-bit number.
    // Listings and JSON are expected to show an integer of unusual width that way.
    plain->SetBytes(coffer::TBytes{0xFE, 0xFF});
    plain->FrameType = coffer::cfftInteger;
    // A high surrogate without its partner has no valid UTF-8 form, so the tool has to substitute
    // something when it prints the text. The JSON test expects U+FFFD in its place.
    c.AddFrame(u"Broken")->SetText(String(u"a") + char16_t(0xD800) + u"b");
    for (const auto& [frame, stored] : geobNames) {
      // The stored file names come from the caller and are written as given. The content is the
      // single byte x, so a test can tell by it that a file on disk came from one of these frames.
      c.AddFrame(frame)->SetGEOB(u"text/plain", stored, u"", coffer::TBytes{'x'});
    }
    ASSERT_EQ(c.SaveToFile(coffer::FromUtf8(Path("odd.cofr").string())), 0);
  }

  static TempDir* sampleDir_;
  TempDir dir_{"coffer-cli"};
};

TempDir* CliTest::sampleDir_ = nullptr;

// ---- Command lines -------------------------------------------------------------------------

struct Case {
  // The arguments are without the tool's own path, which Run and RunIn add. An empty fragment is
  // found in whatever was printed, so a case that must print nothing needs a check of its own.
  std::vector<std::string> args;
  int status;
  std::string out;  // a fragment of stdout ("" for none)
  std::string err;  // a fragment of stderr ("" for none)
};

void RunCases(const std::vector<Case>& cases,
              const std::function<Result(const std::vector<std::string>&)>& run) {
  // How a case is run is left to the caller, so the same loop serves tables run in the test's
  // folder and in a subfolder. The command line is traced, because the cases share one place in
  // the source.
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r;
  }
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndShowTheUsage) {
  // The numeric cases sit just outside their ranges: 128 and -129 for eight signed bits, 2^64 for
  // uint64, and 1e39 above the largest float of about 3.4e38. 2023 has no February 29, while the
  // sample stores that day of the leap year 2024, and the hour ends at 23.
  const std::vector<Case> cases = {
      {{"--help"}, 0, "extract", ""},
      {{"set", "--help"}, 0, "--comment", ""},
      {{}, 2, "", "Usage"},
      {{"frobnicate", "sample.cofr"}, 2, "", "Usage"},
      {{"info"}, 2, "", "FILE"},
      {{"ls", "sample.cofr", "--bogus"}, 2, "", "Usage"},
      {{"set", "new.cofr", "X"}, 2, "", "one value option"},
      {{"set", "new.cofr", "X", "--text", "a", "--int8", "1"}, 2, "", "only one value option"},
      {{"set", "new.cofr", "X", "--int8", "128"}, 2, "", "--int8"},
      {{"set", "new.cofr", "X", "--int8", "-129"}, 2, "", "--int8"},
      {{"set", "new.cofr", "X", "--uint8", "-1"}, 2, "", "--uint8"},
      {{"set", "new.cofr", "X", "--uint64", "18446744073709551616"}, 2, "", "--uint64"},
      {{"set", "new.cofr", "X", "--int32", "12abc"}, 2, "", "--int32"},
      {{"set", "new.cofr", "X", "--float32", "1e39"}, 2, "", "--float32"},
      {{"set", "new.cofr", "X", "--float64", "one"}, 2, "", "--float64"},
      {{"set", "new.cofr", "X", "--datetime", "2023-02-29T10:00:00"}, 2, "", "--datetime"},
      {{"set", "new.cofr", "X", "--datetime", "2023-02-01T24:00:00"}, 2, "", "--datetime"},
      {{"set", "new.cofr", "X", "--guid", "{nope}"}, 2, "", "--guid"},
      {{"set", "new.cofr", "X", "--comment", "engl", "d", "t"}, 2, "", "LANG"},
      {{"set", "new.cofr", "X", "--ufid", "own\xC5\x81", "id"}, 2, "", "U+00FF"},
      {{"set", "new.cofr", "X", "--info", "only-one"}, 2, "", "Usage"},
      {{"set", "new.cofr", "X", "--mime", "a/b", "--text", "t"}, 2, "", "--geob"},
      {{"set", "new.cofr", "A->->B", "--text", "x"}, 2, "", "invalid frame path"},
      {{"new", "new.cofr", "--format-version", "4"}, 2, "", "Usage"},
      {{"new", "new.cofr", "--id", "TOOLONG"}, 2, "", "--id"},
      {{"encrypt", "sample.cofr", "--method", "rc4"}, 2, "", "Usage"},
      {{"lss", "sample.cofr"}, 2, "", "unknown command 'lss'; did you mean 'ls'?"},
      {{"verfiy", "sample.cofr"}, 2, "", "did you mean 'verify'?"},
      {{"frobnicate", "sample.cofr"}, 2, "", "unknown command 'frobnicate'"},
      {{"set", "-", "X", "--text", "x"}, 2, "", "'-' (standard input) cannot be edited"},
      {{"rm", "-", "X"}, 2, "", "'-' (standard input) cannot be edited"},
  };
  RunCases(cases, [this](const std::vector<std::string>& a) { return Run(a); });
  EXPECT_FALSE(fs::exists(Path("new.cofr"))) << "a usage error must not create the file";
  EXPECT_FALSE(fs::exists(Path("-"))) << "'-' is never a file name";
  // The usage shown is the misused command's usage line, not the whole help.
  Result misused = Run({"set", "new.cofr", "X"});
  EXPECT_NE(misused.err.find("Usage: coffer set [OPTIONS] FILE PATH"), std::string::npos);
  EXPECT_NE(misused.err.find("coffer set --help"), std::string::npos);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"lss"}, {"set", "new.cofr", "X"}, {"ls", "sample.cofr", "--bogus"}}) {
    // An error of use is answered with a few lines, at most four, so that the message itself is
    // not scrolled away by help text.
    EXPECT_LE(Lines(Run(args).err).size(), 4u) << Run(args);
  }
}

TEST_F(CliTest, FilesThatAreNotContainersExitWithThreeAndTheLibraryMessage) {
  WriteFile(Path("junk.bin"), "this is not a container at all");
  WriteFile(Path("empty.bin"), "");
  // Status 3 stands for a file that cannot be read as a container, whatever the command. An empty
  // file belongs here too. A missing file and a folder fail earlier, at opening, and their message
  // carries the file name and the system's reason.
  const std::vector<Case> cases = {
      {{"info", "junk.bin"}, 3, "", "Not valid Coffer found."},
      {{"ls", "-r", "junk.bin"}, 3, "", "Not valid Coffer found."},
      {{"dump", "--json", "junk.bin"}, 3, "", "Not valid Coffer found."},
      {{"verify", "junk.bin"}, 3, "", "Not valid Coffer found."},
      {{"get", "junk.bin", "Title"}, 3, "", "Not valid Coffer found."},
      {{"set", "junk.bin", "Title", "--text", "x"}, 3, "", "Not valid Coffer found."},
      {{"rm", "junk.bin", "Title"}, 3, "", "Not valid Coffer found."},
      {{"info", "empty.bin"}, 3, "", "Not valid Coffer found."},
      {{"info", "missing.cofr"},
       3,
       "",
       "Error opening file.: missing.cofr: " + SystemReason(ENOENT, "File not found.")},
      {{"info", "."}, 3, "", "Error opening file.: .: " + SystemReason(EISDIR, "Access denied.")},
  };
  RunCases(cases, [this](const std::vector<std::string>& a) { return Run(a); });
  // The editing commands in the table were refused while loading, so the file that is no container
  // must still hold its original bytes.
  EXPECT_EQ(FileText(Path("junk.bin")), "this is not a container at all");
}

TEST_F(CliTest, InfoShowsTheHeaderAndFrameCounts) {
  std::string out = Ok({"info", "sample.cofr"});
  for (const char* fragment :
       {"Sub-format ID:        EXMP", "Format version:       3.0", "Frame names:          UTF-16",
        "Container CRC:        valid (0x", "Global crypting GUID: none",
        "Frames:               16 top-level, 19 in all"}) {
    EXPECT_NE(out.find(fragment), std::string::npos) << fragment << "\n" << out;
  }
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  json info = Json({"info", "--json", "sample.cofr"});
  EXPECT_EQ(info["id"], "EXMP");
  EXPECT_EQ(info["crc"]["status"], "valid");
  EXPECT_EQ(info["frame_count"], 16);
  EXPECT_EQ(info["total_frame_count"], 19);
  // Nothing follows the container in this file, so the size computed from its header has to equal
  // the length on disk.
  EXPECT_EQ(info["size"], fs::file_size(Path("sample.cofr")));
}

TEST_F(CliTest, LsShowsTheContentColumnLikeTheTutorial) {
  std::string ls = Ok({"ls", "sample.cofr"});
  // name -> fragments of its row: type, then content.
  const std::map<std::string, std::vector<std::string>> rows = {
      {"Title", {"  text  ", "crc", "Hello, world"}},
      {"Count", {"int32", "  -42"}},
      {"Ratio", {"float", "0.100000001490116"}},
      {"Big", {"uint64", "18446744073709551615"}},
      {"Small", {"int8", "-128"}},
      {"When", {"date-time", "2024-02-29 13:05:09"}},
      {"Id", {"guid", kDESGUID}},
      {"Link", {"described url", "Home: https://example.org/"}},
      {"Site", {"url", "https://example.com/"}},
      {"Note", {"language text", "eng: Remark: Nice one"}},
      {"Info", {"described text", "Author: Jane Doe"}},
      {"Owner", {"file identifier", "owner: ID1"}},
      {"Album", {"unknown"}},
      {"Doc", {"embedded file", " bytes"}},
      {"Raw", {"bytes", "300 bytes"}},
      {"Grouped", {"    5  Grouped", "g5"}},
  };
  for (const auto& [name, fragments] : rows) {
    std::string row = Row(ls, name);
    for (const std::string& f : fragments) EXPECT_NE(row.find(f), std::string::npos) << row;
  }
  EXPECT_EQ(ls.find("Track"), std::string::npos) << "sub-frames only with -r";
  EXPECT_EQ(Lines(ls).front().find("INDEX"), 0u);

  std::string all = Ok({"ls", "-r", "sample.cofr"});
  EXPECT_NE(Row(all, "Album->Track->Title").find("\u00DCberlied"), std::string::npos);
  EXPECT_NE(Row(all, "Album->Track->Number").find("  7"), std::string::npos);
  EXPECT_EQ(Lines(all).size(), 20u);  // header + 19 frames
  std::string track = Ok({"ls", "sample.cofr", "Album->Track"});
  // The header and the two children of Track. Listed from a path, the rows carry names relative to
  // it, so Number stands alone and not behind Album->Track.
  EXPECT_EQ(Lines(track).size(), 3u);
  EXPECT_NE(Row(track, "Number").find("uint16"), std::string::npos);

  MakeOddContainer();
  std::string odd = Ok({"ls", "odd.cofr"});
  EXPECT_NE(Row(odd, "Stamp").find("2001-01-01 00:00:00 UTC"), std::string::npos) << odd;
  EXPECT_NE(Row(odd, "Custom").find("custom"), std::string::npos) << odd;
  EXPECT_NE(Row(odd, "Custom").find("3 bytes"), std::string::npos) << odd;
  EXPECT_NE(Row(odd, "Plain").find("integer  "), std::string::npos) << odd;
  EXPECT_NE(Row(odd, "Plain").find("  -2"), std::string::npos) << odd;

  EXPECT_EQ(Run({"ls", "sample.cofr", "Nowhere"}).status, 4);
}

TEST_F(CliTest, GetPrintsTypedValuesAndCatTheStoredBytes) {
  const std::vector<Case> cases = {
      {{"get", "sample.cofr", "Title"}, 0, "Hello, world\n", ""},
      {{"get", "sample.cofr", "Count"}, 0, "-42\n", ""},
      {{"get", "sample.cofr", "Ratio"}, 0, "0.1\n", ""},
      {{"get", "sample.cofr", "When"}, 0, "2024-02-29T13:05:09.007\n", ""},
      {{"get", "sample.cofr", "Note"}, 0, "eng: Remark: Nice one\n", ""},
      {{"get", "sample.cofr", "Owner"}, 0, "owner: ID1\n", ""},
      {{"get", "sample.cofr", "Album->Track->Number"}, 0, "7\n", ""},
      {{"get", "sample.cofr", "Doc"}, 0, "payload.txt (text/plain, 14 bytes): A note\n", ""},
      {{"get", "sample.cofr", "Grouped", "--group", "5"}, 0, "g5\n", ""},
      {{"get", "sample.cofr", "Grouped"}, 4, "", "frame not found: Grouped"},
      {{"get", "sample.cofr", "Album->Nothing"}, 4, "", "frame not found"},
      {{"cat", "sample.cofr", "Nothing"}, 4, "", "frame not found"},
  };
  RunCases(cases, [this](const std::vector<std::string>& a) { return Run(a); });
  EXPECT_EQ(Ok({"cat", "sample.cofr", "Raw"}), FileText(Path("raw.bin")));
  // The stored form of the text is the encoding byte 1, the byte order mark FF FE and then UTF-16
  // units, low byte first. The s suffix keeps the zero byte at the end of the expected string,
  // where an ordinary literal would end early.
  EXPECT_EQ(Ok({"cat", "sample.cofr", "Title"}).substr(0, 5), "\x01\xFF\xFEH\0"s);
}

TEST_F(CliTest, GetEscapesControlCharactersOnATerminalOnly) {
  if (ToolIsWindows()) GTEST_SKIP() << kWineTerminal;
  // Written raw, this would retitle the terminal, clear it and ring its bell.
  const std::string hostile =
      "a\x1B]0;owned\x07 b\x1B[2J\tc\x7F d\xC2\x9B"
      "31m\r\ne";
  const std::string shown = "a\\x1B]0;owned\\x07 b\\x1B[2J\\tc\\x7F d\\u009B31m\\r\\ne";
  Ok({"set", "sample.cofr", "Evil", "--text-utf8", hostile});
  Ok({"set", "sample.cofr", "EvilLink", "--url", hostile});
  Ok({"set", "sample.cofr", "EvilInfo", "--info", hostile, hostile});
  // A text read in pieces, with two-byte control characters that the reader's blocks cut
  // through: each is still shown as one escape.
  std::u16string piece = u"x\u009B";
  // One repetition is two units here and three bytes in UTF-8. A block whose size is a power of
  // two is not a multiple of three, so the cuts between blocks move through the pattern and fall
  // inside the two-byte character again and again.
  std::u16string longText;
  while (longText.size() < 1500000) longText += piece;
  {
    coffer::TCoffer c(u"EXMP");
    c.SetTextUTF8(u"Long", longText);
    ASSERT_EQ(c.SaveToFile(coffer::FromUtf8(Path("long.cofr").string())), 0);
  }
  std::string longRaw, longShown;
  // The text ends at 1500000 units, so this builds 750000 repetitions, in UTF-8 for a pipe and in
  // escaped form for a terminal.
  for (size_t i = 0; i < longText.size() / 2; ++i) {
    longRaw += "x\xC2\x9B";
    longShown += "x\\u009B";
  }
  const struct {
    std::vector<std::string> args;
    std::string raw, shown;
  } cases[] = {
      {{"get", "sample.cofr", "Evil"}, hostile, shown},
      {{"get", "sample.cofr", "EvilLink"}, hostile, shown},
      {{"get", "sample.cofr", "EvilInfo"}, hostile + ": " + hostile, shown + ": " + shown},
      {{"get", "sample.cofr", "Album->Track->Title"}, "\u00DCberlied", "\u00DCberlied"},
      {{"get", "long.cofr", "Long"}, longRaw, longShown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    Result piped = Run(c.args);
    EXPECT_EQ(piped.status, 0) << piped;
    // The comparison is made inside EXPECT_TRUE so that a failure prints the shortened result and
    // not two strings of megabytes. Through a pipe the stored characters arrive unchanged, which
    // programs that read them depend on.
    EXPECT_TRUE(piped.out == c.raw + "\n") << piped;
    Result terminal = RunOnTerminal(c.args);
    EXPECT_EQ(terminal.status, 0) << terminal;
    EXPECT_TRUE(terminal.out == c.shown + "\n") << terminal;
  }
}

TEST_F(CliTest, DumpShowsTheTree) {
  std::string dump = Ok({"dump", "sample.cofr"});
  EXPECT_NE(dump.find("EXMP version 3.0, UTF-16 names"), std::string::npos) << dump;
  EXPECT_NE(dump.find("[0] Title (text, "), std::string::npos) << dump;
  // Four spaces before the index mean two levels of nesting: this is Album->Track->Title, not the
  // Title at the top level, whose line starts at the margin.
  EXPECT_NE(dump.find("\n    [0] Title (text, "), std::string::npos) << "nested twice";
  EXPECT_NE(dump.find("group 5"), std::string::npos);
  MakeOddContainer();
  // Control characters of stored text are escaped in the terminal output.
  coffer::TCoffer c(u"EXMP");
  c.AddFrame(u"Esc")->SetText(u"\x1B[31mred");
  ASSERT_EQ(c.SaveToFile(coffer::FromUtf8(Path("esc.cofr").string())), 0);
  EXPECT_NE(Ok({"dump", "esc.cofr"}).find("\\x1B[31mred"), std::string::npos);
  EXPECT_NE(Ok({"ls", "esc.cofr"}).find("\\x1B[31mred"), std::string::npos);
}

TEST_F(CliTest, JsonOutputFollowsTheSchema) {
  json dump = Json({"dump", "--json", "sample.cofr"});
  std::map<std::string, json> byName;
  // Top-level frames by name, so that the checks below do not depend on positions. The entries are
  // copies, and nested frames are reached through their parent.
  for (const json& f : dump["frames"]) byName[f["name"]] = f;
  EXPECT_EQ(dump["crc"]["status"], "valid");
  EXPECT_EQ(dump["name_encoding"], "utf16");
  EXPECT_EQ(byName["Title"]["value"], "Hello, world");
  EXPECT_EQ(byName["Title"]["crc"]["valid"], true);
  EXPECT_EQ(byName["Count"]["value"], -42);
  // This is the largest 64-bit value. It has to be printed as an integer and read as an unsigned
  // one, since a double could not hold it exactly.
  EXPECT_EQ(byName["Big"]["value"].get<uint64_t>(), 18446744073709551615ULL);
  EXPECT_FLOAT_EQ(byName["Ratio"]["value"].get<float>(), 0.1f);
  EXPECT_EQ(byName["When"]["value"], "2024-02-29T13:05:09.007");
  EXPECT_EQ(byName["Id"]["value"], kDESGUID);
  EXPECT_EQ(byName["Note"]["value"],
            json({{"language", "eng"}, {"description", "Remark"}, {"text", "Nice one"}}));
  EXPECT_EQ(byName["Link"]["value"],
            json({{"description", "Home"}, {"url", "https://example.org/"}}));
  EXPECT_EQ(byName["Owner"]["value"], json({{"owner", "owner"}, {"identifier", "ID1"}}));
  EXPECT_EQ(byName["Doc"]["value"]["size"], 14);
  EXPECT_EQ(byName["Doc"]["value"]["filename"], "payload.txt");
  // Raw bytes have no JSON form and appear as null. An embedded file is described by its name and
  // size instead of its content.
  EXPECT_EQ(byName["Raw"]["value"], nullptr);
  EXPECT_EQ(byName["Grouped"]["group"], 5);
  EXPECT_EQ(byName["Album"]["frames"][0]["frames"][1]["path"], "Album->Track->Number");
  EXPECT_EQ(byName["Album"]["frames"][0]["frames"][1]["value"], 7);

  json ls = Json({"ls", "--json", "-r", "sample.cofr"});
  // With -r the listing is one flat array of all 19 frames, while dump nests them below their
  // parents, as the path through Album above shows.
  EXPECT_EQ(ls["frames"].size(), 19u);
  EXPECT_EQ(ls["frames"][0]["frames"], nullptr);
  Json({"ls", "--json", "sample.cofr", "Album"});

  MakeOddContainer();
  json odd = Json({"dump", "--json", "odd.cofr"});
  EXPECT_EQ(odd["frames"][0]["value"], json({{"low", 3365781504u}, {"high", 29389701u}}));
  EXPECT_EQ(odd["frames"][1]["type"], "custom");
  EXPECT_EQ(odd["frames"][1]["type_code"], 200);
  EXPECT_EQ(odd["frames"][2]["value"], -2);
  EXPECT_EQ(odd["frames"][3]["value"], "a\uFFFDb") << "a lone surrogate becomes U+FFFD";

  // Compressed and encrypted payloads are not decoded.
  Ok({"compress", "sample.cofr", "Title", "--force"});
  // Where DES cannot run, XOR takes its place. Either way Count becomes an encrypted frame whose
  // value must be null and whose GUID names the method used.
  const bool des = ToolHasDes();
  Ok({"encrypt", "sample.cofr", "Count", "--method", des ? "des" : "xor"}, {"COFFER_KEY=k"});
  json changed = Json({"dump", "--json", "sample.cofr"});
  EXPECT_EQ(changed["frames"][0]["value"], nullptr);
  EXPECT_EQ(changed["frames"][0]["compressed"], true);
  EXPECT_EQ(changed["frames"][0]["data_length"], 29);  // 01 FF FE, 12 units, 00 00
  EXPECT_EQ(changed["frames"][1]["value"], nullptr);
  EXPECT_EQ(changed["frames"][1]["encryption_guid"], des ? kDESGUID : kXORGUID);

  // The real validator agrees with ours, where one is installed.
  const fs::path check = Path("check.py");
  // The script ends with status 77 when the jsonschema package is missing, which is told apart
  // below from a validation error. It checks the schema itself as well as the documents, so a
  // mistake in the schema cannot hide behind a tolerant validator.
  WriteFile(check,
            "import json, sys\n"
            "try:\n    import jsonschema\nexcept ImportError:\n    sys.exit(77)\n"
            "schema = json.load(open(sys.argv[1]))\n"
            "jsonschema.Draft202012Validator.check_schema(schema)\n"
            "for name in sys.argv[2:]:\n"
            "    jsonschema.Draft202012Validator(schema).validate(json.load(open(name)))\n");
  WriteFile(Path("a.json"), dump.dump());
  WriteFile(Path("b.json"), ls.dump());
  WriteFile(Path("c.json"), odd.dump());
  WriteFile(Path("d.json"), changed.dump());
  Result py =
      Spawn("python3", {check.string(), COFFER_CLI_SCHEMA, "a.json", "b.json", "c.json", "d.json"},
            dir_.path().string(), {}, true);
  // Without python3 the start fails and the status stays -1. Both cases leave the test passing,
  // because the validator of this suite has already checked the same four documents.
  const bool available = py.status != 77 && py.status != -1;  // no jsonschema, no python3
  if (available) {
    EXPECT_EQ(py.status, 0) << py;
  }
}

TEST_F(CliTest, ExtractNeverWritesOutsideTheFolderNorOverwrites) {
  EXPECT_EQ(Run({"extract", "sample.cofr", "Doc", "-o", "out.txt"}).status, 0);
  EXPECT_EQ(FileText(Path("out.txt")), "embedded text\n");
  WriteFile(Path("out.txt"), "keep me");
  Result again = Run({"extract", "sample.cofr", "Doc", "-o", "out.txt"});
  // An existing file is refused with status 4 and a hint at --force, and its content is checked
  // afterwards. The next run with --force then replaces it, so the refusal is a matter of the
  // option and not of the path.
  EXPECT_EQ(again.status, 4);
  EXPECT_NE(again.err.find("--force"), std::string::npos);
  EXPECT_EQ(FileText(Path("out.txt")), "keep me");
  EXPECT_EQ(Run({"extract", "sample.cofr", "Doc", "-o", "out.txt", "--force"}).status, 0);
  EXPECT_EQ(FileText(Path("out.txt")), "embedded text\n");
  EXPECT_EQ(Run({"extract", "sample.cofr", "Doc", "-o", "-"}).out, "embedded text\n");

  // Without -o: the stored name, reduced to its last component, in the current folder.
  fs::create_directory(Path("x"));
  // The absolute name points into the test's own folder, so that if it were followed the file
  // would appear where the check below looks for it.
  const std::string absolute = Path("abs.txt").string();
  // The names cover separators of both systems, absolute forms, a drive letter, names that reduce
  // to nothing and device names of Windows. "sub\Com1" shows that the device check looks at the
  // last component without regard to case, and "lpt" with a superscript one, a space and an
  // extension is still a device. console.txt and COM10 merely resemble devices and are accepted.
  MakeOddContainer({{u"Up", u"../evil.txt"},
                    {u"WinUp", u"..\\win.txt"},
                    {u"Abs", coffer::FromUtf8(absolute)},
                    {u"Root", u"/etc/passwd"},
                    {u"Drive", u"C:evil.txt"},
                    {u"Dots", u".."},
                    {u"Empty", u""},
                    {u"Trail", u"sub/.."},
                    {u"Dash", u"-"},
                    {u"SubDash", u"sub/-"},
                    {u"SubDrive", u"sub/C:evil.txt"},
                    {u"Stream", u"a.txt:hidden"},
                    {u"Null", u"nul.txt"},
                    {u"Port", u"sub\\Com1"},
                    {u"Console", u"CONOUT$"},
                    {u"Printer", u"lpt\u00B9 .log"},
                    {u"NotDevices", u"console.txt"},
                    {u"NotPort", u"COM10"}});
  // The commands run one level below the test's folder. A name such as ../evil.txt that was
  // followed would create a file in the parent, which is checked for after the table, while the
  // reduced name evil.txt lands in x.
  const fs::path x = Path("x");
  const std::vector<Case> cases = {
      {{"extract", "../odd.cofr", "Up"}, 0, "", ""},
      {{"extract", "../odd.cofr", "WinUp"}, 0, "", ""},
      {{"extract", "../odd.cofr", "Abs"}, 4, "", "absolute"},
      {{"extract", "../odd.cofr", "Root"}, 4, "", "absolute"},
      {{"extract", "../odd.cofr", "Drive"}, 4, "", "absolute"},
      {{"extract", "../odd.cofr", "Dots"}, 4, "", "no file name"},
      {{"extract", "../odd.cofr", "Empty"}, 4, "", "empty"},
      {{"extract", "../odd.cofr", "Trail"}, 4, "", "no file name"},
      {{"extract", "../odd.cofr", "SubDrive"}, 4, "", "colon"},
      {{"extract", "../odd.cofr", "Stream"}, 4, "", "colon"},
      {{"extract", "../odd.cofr", "Null"}, 4, "", "device name"},
      {{"extract", "../odd.cofr", "Port"}, 4, "", "device name"},
      {{"extract", "../odd.cofr", "Console"}, 4, "", "device name"},
      {{"extract", "../odd.cofr", "Printer"}, 4, "", "device name"},
      {{"extract", "../odd.cofr", "NotDevices"}, 0, "", ""},
      {{"extract", "../odd.cofr", "NotPort"}, 0, "", ""},
      {{"extract", "../sample.cofr", "Doc"}, 0, "", ""},
      {{"extract", "../sample.cofr", "Raw"}, 0, "", ""},
  };
  RunCases(cases, [&](const std::vector<std::string>& a) { return RunIn(x, a); });
  EXPECT_EQ(FileText(x / "evil.txt"), "x");
  EXPECT_EQ(FileText(x / "win.txt"), "x");
  EXPECT_EQ(FileText(x / "console.txt"), "x");
  EXPECT_EQ(FileText(x / "COM10"), "x");
  EXPECT_FALSE(fs::exists(Path("evil.txt")));
  EXPECT_FALSE(fs::exists(absolute));
  EXPECT_EQ(FileText(x / "payload.txt"), "embedded text\n");
  // A frame that is no embedded file has no stored name and is extracted under the name of the
  // frame.
  EXPECT_EQ(FileText(x / "Raw"), FileText(Path("raw.bin")));
  // A stored name "-" is a file of that name: only -o - means standard output.
  for (const char* frame : {"Dash", "SubDash"}) {
    SCOPED_TRACE(frame);
    // Both frames reduce to the same file name, so the file of the first has to go before the
    // second can be extracted without --force.
    fs::remove(x / "-");
    Result r = RunIn(x, {"extract", "../odd.cofr", frame});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(FileText(x / "-"), "x");
  }
  Result dashAgain = RunIn(x, {"extract", "../odd.cofr", "Dash"});
  EXPECT_EQ(dashAgain.status, 4) << dashAgain;
  EXPECT_EQ(dashAgain.out, "");
  // The message writes the path as ./- so that it cannot be mistaken for standard output.
  EXPECT_NE(dashAgain.err.find("./- exists"), std::string::npos) << dashAgain;
  fs::remove(x / "-");
  Ok({"set", "sample.cofr", "-", "--text", "dash"});
  Result dashFrame = RunIn(x, {"extract", "../sample.cofr", "-"});
  EXPECT_EQ(dashFrame.status, 0) << dashFrame;
  EXPECT_EQ(dashFrame.out, "");
  // For a text frame the extracted file holds the stored bytes with their encoding byte, the same
  // that cat prints, and not the text that get would show.
  EXPECT_EQ(FileText(x / "-"), Ok({"cat", "sample.cofr", "-"}));
  // A link planted where the file goes is not followed (Wine shows a Windows program the
  // file a link leads to, not the link).
  if (!ToolIsWindows()) {
    fs::create_symlink(Path("target.txt"), x / "planted");
    // The link counts as an existing file although its target does not exist, so the command is
    // refused. Looking at the target instead would find nothing there and then create target.txt
    // through the link.
    EXPECT_EQ(RunIn(x, {"extract", "../sample.cofr", "Doc", "-o", "planted"}).status, 4);
    EXPECT_FALSE(fs::exists(Path("target.txt")));
  }

  // A compressed embedded file comes out as it went in.
  Ok({"compress", "sample.cofr"});
  EXPECT_EQ(Run({"extract", "sample.cofr", "Doc", "-o", "-"}).out, "embedded text\n");
}

// What a non-blocking fd holds now.
std::string ReadAvailable(int fd) {
  std::string got;
  char buffer[4096];
  // The loop ends at 0, which means that no writer is left, as well as at -1, which a non-blocking
  // descriptor gives when it is empty for now. Either way what has arrived so far is returned and
  // the test does not hang.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// -o naming a device or a FIFO writes through it, as users expect of /dev/null or /dev/stdout:
// the node stays what it was and gets the bytes, and since nothing is replaced, no --force
// is needed.
TEST_F(CliTest, ExtractIntoAFifoWritesThroughIt) {
  if (ToolIsWindows()) GTEST_SKIP() << kPosixNodes;
  const fs::path fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Open before the tool runs, so that its open for writing finds a reader at once.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  Result r = Run({"extract", "sample.cofr", "Doc", "-o", "fifo", "--force"});
  EXPECT_EQ(r.status, 0) << r;
  // The tool has finished by now. The bytes are still in the FIFO because this reader has been
  // open all the time, and they fit into its buffer, so the tool did not have to wait for them to
  // be read.
  EXPECT_EQ(ReadAvailable(reader), "embedded text\n");
  close(reader);
  struct stat node {};
  // lstat looks at the name itself, so a link put in the place of the FIFO would be noticed as
  // well as a regular file.
  ASSERT_EQ(lstat(fifo.c_str(), &node), 0);
  EXPECT_TRUE(S_ISFIFO(node.st_mode)) << "replaced by a file of mode " << std::oct << node.st_mode;
}

TEST_F(CliTest, ExtractIntoACharacterDeviceWritesThroughIt) {
  if (ToolIsWindows()) GTEST_SKIP() << kPosixNodes;
  // Nodes of the test's own for the null and the full device: one takes the bytes, the other
  // fails every write, which shows that the bytes went to the device.
  const struct {
    const char* name;
    unsigned minor;
    int status;
  } devices[] = {{"null", 3, 0}, {"full", 7, 4}};
  for (const auto& d : devices) {
    SCOPED_TRACE(d.name);
    const fs::path device = Path(d.name);
    // Creating a device node usually needs root, and a container may forbid it even then. The case
    // is skipped with the system's reason, since without a node there is nothing to test.
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, d.minor)) != 0) {
      GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    Result r = Run({"extract", "sample.cofr", "Doc", "-o", d.name});
    EXPECT_EQ(r.status, d.status) << r;
    // A message on stderr is expected exactly when the run fails: silence for the null device, an
    // explanation for the full one.
    EXPECT_EQ(r.err.empty(), d.status == 0) << r;
    struct stat node {};
    ASSERT_EQ(lstat(device.c_str(), &node), 0);
    EXPECT_TRUE(S_ISCHR(node.st_mode)) << "replaced by a file of mode " << std::oct << node.st_mode;
    EXPECT_EQ(node.st_rdev, makedev(1, d.minor));
  }
}

TEST_F(CliTest, VerifyReportsEveryMismatchWithItsPath) {
  Result intact = Run({"verify", "sample.cofr"});
  EXPECT_EQ(intact.status, 0) << intact;
  EXPECT_NE(intact.out.find("OK: container CRC valid, 2 frame CRCs valid"), std::string::npos)
      << intact;

  // One payload byte of a frame with a CRC changed.
  std::string bytes = FileText(Path("sample.cofr"));
  // The start of the greeting in UTF-16, low byte first, as the payload of Title holds it.
  // Changing one letter leaves sizes and structure intact, so the two CRCs over it, the frame's
  // and the container's, are what can notice the change.
  const std::string hello("H\0e\0l\0l\0o\0", 10);
  size_t at = bytes.find(hello);
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'J';
  WriteFile(Path("damaged.cofr"), bytes);
  Result damaged = Run({"verify", "damaged.cofr"});
  EXPECT_EQ(damaged.status, 1) << damaged;
  EXPECT_NE(damaged.out.find("container: CRC mismatch"), std::string::npos) << damaged;
  EXPECT_NE(damaged.out.find("Title: CRC mismatch"), std::string::npos) << damaged;
  EXPECT_EQ(damaged.out.find("Album"), std::string::npos) << "only the damaged frame";
  // Reading commands still show what is there.
  EXPECT_NE(Ok({"info", "damaged.cofr"}).find("Container CRC:        invalid"), std::string::npos);
  // get does not pass a failing CRC off as the value, unless told.
  Result get = Run({"get", "damaged.cofr", "Title"});
  EXPECT_EQ(get.status, 1) << get;
  EXPECT_EQ(get.out, "");
  EXPECT_NE(get.err.find("Title: CRC mismatch"), std::string::npos) << get;
  // With the option the damaged value is printed, and it shows the changed letter. The frame Count
  // below has no CRC of its own, so it is printed without the option although the container's CRC
  // fails.
  EXPECT_EQ(Ok({"get", "damaged.cofr", "Title", "--accept-damage"}), "Jello, world\n");
  EXPECT_EQ(Ok({"get", "damaged.cofr", "Count"}), "-42\n") << "a frame without CRC";

  // The same findings as a JSON document.
  Result asJson = Run({"verify", "--json", "damaged.cofr"});
  EXPECT_EQ(asJson.status, 1) << asJson;
  json report = json::parse(asJson.out, nullptr, false);
  EXPECT_EQ(Validate(report), "");
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["container_crc"], "invalid");
  EXPECT_EQ(report["problems"].size(), 2u);
  // The wording in "what" is copied from the report itself into the expected object. The
  // comparison thus fixes the kind, the place and the set of keys, but not the text meant for
  // people.
  EXPECT_EQ(
      report["problems"][1],
      json({{"kind", "frame_crc"}, {"where", "Title"}, {"what", report["problems"][1]["what"]}}));
  json intactReport = Json({"verify", "--json", "sample.cofr"});
  EXPECT_EQ(intactReport["ok"], true);
  EXPECT_EQ(intactReport["frames_with_crc"], 2);
  EXPECT_EQ(intactReport["problems"], json::array());

  // The same damage deep in the tree is reported with the full path. The payload follows
  // the name, the size, flags and type fields and the CRC.
  bytes = FileText(Path("sample.cofr"));
  at = bytes.find(std::string("N\0u\0m\0b\0e\0r\0\0\0", 14));
  ASSERT_NE(at, std::string::npos);
  // Fourteen bytes of name with terminator, eight of size, two of flags, one of type and four of
  // CRC lead to the two payload bytes of the value 7. The assertion below confirms the position
  // before anything is changed, so a shifted layout is reported there and not as a missing CRC
  // error.
  at += 14 + 8 + 2 + 1 + 4;
  ASSERT_EQ(bytes.substr(at, 2), std::string("\x07\x00", 2));
  bytes[at] = 0x08;
  WriteFile(Path("deep.cofr"), bytes);
  EXPECT_NE(Run({"verify", "deep.cofr"}).out.find("Album->Track->Number: CRC mismatch"),
            std::string::npos);
}

TEST_F(CliTest, TruncatedAndDamagedFilesAreReportedAndNeverEdited) {
  // No CRC is asked for here, so the findings below come from the structure of the file and not
  // from a checksum.
  Ok({"new", "plain.cofr"});
  Ok({"set", "plain.cofr", "A", "--text", "first frame"});
  Ok({"set", "plain.cofr", "B", "--text", "second frame"});
  const std::string plain = FileText(Path("plain.cofr"));

  // Truncated in the middle of B.
  WriteFile(Path("cut.cofr"), plain.substr(0, plain.size() - 6));
  Result verify = Run({"verify", "cut.cofr"});
  EXPECT_EQ(verify.status, 1) << verify;
  EXPECT_NE(verify.out.find("truncated"), std::string::npos) << verify;
  std::string info = Ok({"info", "cut.cofr"});
  EXPECT_NE(info.find("Warning: truncated"), std::string::npos) << info;
  EXPECT_NE(Ok({"ls", "cut.cofr"}).find("first frame"), std::string::npos);

  // A record whose size field points past the end: the frames before it load.
  std::string bad = plain;
  const size_t sizeField = 20 + 4;  // header, then the name "A" in UTF-16 and its terminator
  // Written low byte first, seven bytes FF and a last byte 7F make 0x7FFFFFFFFFFFFFFF, the largest
  // signed 64-bit number. A sum of this size and the current position would overflow, so the check
  // has to be made without it.
  for (size_t i = 0; i < 8; ++i) bad[sizeField + i] = i == 7 ? '\x7F' : '\xFF';
  WriteFile(Path("bad.cofr"), bad);
  verify = Run({"verify", "bad.cofr"});
  EXPECT_EQ(verify.status, 1) << verify;
  EXPECT_NE(verify.out.find("damaged frame records"), std::string::npos) << verify;
  EXPECT_NE(Ok({"info", "bad.cofr"}).find("Warning: damaged frame records"), std::string::npos);

  // Edits refuse to save what could be read over the rest.
  for (const char* file : {"cut.cofr", "bad.cofr"}) {
    const std::string before = FileText(Path(file));
    // A key is supplied to all four commands, so that encrypt is refused because of the damage and
    // not for want of a key.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"set", file, "C", "--text", "x"},
                                               {"rm", file, "A"},
                                               {"compress", file},
                                               {"encrypt", file}}) {
      Result r = Run(args, {"COFFER_KEY=k"});
      EXPECT_EQ(r.status, 3) << args[0] << " " << file << ": " << r;
      EXPECT_NE(r.err.find("damaged"), std::string::npos) << r;
    }
    EXPECT_EQ(FileText(Path(file)), before) << file;
  }
  Result accepted = Run({"set", "cut.cofr", "C", "--text", "x", "--accept-damage"});
  EXPECT_EQ(accepted.status, 0) << accepted;
  // With the option the edit is saved as a new container that holds what could be read. Its sizes
  // fit again, and verify no longer finds anything.
  EXPECT_EQ(Run({"verify", "cut.cofr"}).status, 0);
}

TEST_F(CliTest, FilesReadWholeAreNeverCalledDamaged) {
  // A version-3 record that spells out the header's global GUID after method byte 255: read
  // right, though a save would write it 16 bytes shorter.
  std::string guid;
  for (int i = 0; i < 16; ++i) guid.push_back(static_cast<char>(0x30 + i));
  // The size 0x13 is 19: the method byte, 16 bytes of GUID and two bytes of payload. The name, the
  // size field itself, the flags and the type are not counted in it.
  const std::string record = std::string("e\0", 2) + std::string("\x13\0\0\0\0\0\0\0", 8) +
                             std::string("\x04\0", 2) + std::string(1, '\0') + "\xFF" + guid +
                             "\x07\x07";
  // The header's size field counts what follows the 20 bytes of the header: 16 bytes of GUID and a
  // record of 32, so 48. It is written low byte first by the loop below.
  const uint64_t sizeField = guid.size() + record.size();
  std::string bytes = std::string("COFREXMP\x03\0", 10) + std::string("\x05\0", 2);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(sizeField >> (8 * i)));
  bytes += guid + record;
  WriteFile(Path("guid.cofr"), bytes);
  Result verify = Run({"verify", "guid.cofr"});
  EXPECT_EQ(verify.status, 0) << verify;
  EXPECT_EQ(Ok({"info", "guid.cofr"}).find("Warning"), std::string::npos);
  Result set = Run({"set", "guid.cofr", "T", "--text", "x"});
  EXPECT_EQ(set.status, 0) << set;
  EXPECT_EQ(Run({"verify", "guid.cofr"}).status, 0);
}

TEST_F(CliTest, EditsKeepTheContainerSettings) {
  // Version 1, UTF-8 names, a container CRC and another sub-format ID survive edits.
  Ok({"new", "v1.cofr", "--format-version", "1", "--utf8-names", "--crc", "--id", "ABCD"});
  EXPECT_EQ(fs::file_size(Path("v1.cofr")), 24u) << "header and CRC alone";
  EXPECT_EQ(Ok({"verify", "v1.cofr"}).find("OK"), 0u);
  Ok({"set", "v1.cofr", "T", "--text", "one"});
  Ok({"set", "v1.cofr", "T", "--text", "two"});
  Ok({"set", "v1.cofr", "N", "--int64", "-9223372036854775808"});
  Ok({"rm", "v1.cofr", "N"});
  std::string info = Ok({"info", "v1.cofr"});
  for (const char* fragment :
       {"Sub-format ID:        ABCD", "Format version:       1.0", "Frame names:          UTF-8",
        "Container CRC:        valid", "Frames:               1 top-level, 1 in all"}) {
    EXPECT_NE(info.find(fragment), std::string::npos) << fragment << "\n" << info;
  }
  EXPECT_EQ(Ok({"get", "v1.cofr", "T"}), "two\n");
  const std::string bytes = FileText(Path("v1.cofr"));
  EXPECT_EQ(bytes.substr(0, 9), "COFRABCD\x01");
  // The first name starts at offset 24, after 20 bytes of header and 4 of CRC. In UTF-8 the letter
  // is followed by a single zero byte as terminator, where UTF-16 would need three more bytes.
  EXPECT_EQ(bytes.substr(24, 2), "T\0"s) << "the name stored in UTF-8";

  // Without a CRC the container stays without one; a frame CRC is added on request.
  Ok({"new", "v2.cofr", "--format-version", "2"});
  Ok({"set", "v2.cofr", "T", "--text", "x", "--crc"});
  json v2 = Json({"dump", "--json", "v2.cofr"});
  EXPECT_EQ(v2["major_version"], 2);
  EXPECT_EQ(v2["crc"]["present"], false);
  EXPECT_EQ(v2["frames"][0]["crc"]["valid"], true);

  // The sample keeps its CRC through every kind of edit.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"set", "sample.cofr", "Title", "--text", "changed"},
                                             {"rm", "sample.cofr", "Album->Track"},
                                             {"compress", "sample.cofr"},
                                             {"decompress", "sample.cofr", "Doc"}}) {
    Ok(args);
    Result r = Run({"verify", "sample.cofr"});
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r;
    EXPECT_NE(r.out.find("container CRC valid"), std::string::npos) << args[0] << ": " << r;
  }

  // set replaces a compressed frame's value with a plain one.
  Ok({"set", "sample.cofr", "Count", "--int32", "5"});
  EXPECT_EQ(Ok({"get", "sample.cofr", "Count"}), "5\n");
  EXPECT_EQ(Row(Ok({"ls", "sample.cofr"}), "Count").find("compressed"), std::string::npos);

  // A file that does not exist is created; new never replaces one without --force.
  Ok({"set", "fresh.cofr", "A->B", "--text", "x"});
  EXPECT_NE(Ok({"info", "fresh.cofr"}).find("EXMP"), std::string::npos);
  Result exists = Run({"new", "fresh.cofr"});
  EXPECT_EQ(exists.status, 4);
  EXPECT_NE(exists.err.find("exists"), std::string::npos);
  Ok({"new", "fresh.cofr", "--force"});
  // A new file over an old one starts empty: the frame A->B of the earlier edit is gone.
  EXPECT_NE(Ok({"info", "fresh.cofr"}).find("0 top-level"), std::string::npos);
}

TEST_F(CliTest, EditsKeepPermissionsAndLinksAndLeaveNoTemporaryFile) {
  if (ToolIsWindows()) GTEST_SKIP() << kPosixNodes;
  fs::create_directory(Path("real"));
  fs::copy_file(Path("sample.cofr"), Path("real") / "r.cofr");
  fs::permissions(Path("real") / "r.cofr", fs::perms::owner_read | fs::perms::owner_write);
  // The link is relative and is resolved from the folder it stands in. The edits must follow it to
  // the real file and leave the link as a link, where replacing the name given on the command line
  // would put a file in its place.
  fs::create_symlink(fs::path("real") / "r.cofr", Path("link.cofr"));
  // A save that used the predictable name with .tmp for its work would write through this link and
  // create victim, which is checked below.
  fs::create_symlink(Path("victim"), Path("link.cofr.tmp"));  // planted
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"set", "link.cofr", "New", "--text", "added"},
                                             {"rm", "link.cofr", "Title"},
                                             {"compress", "link.cofr"}}) {
    Ok(args);
    EXPECT_TRUE(fs::is_symlink(Path("link.cofr"))) << args[0];
    // The permissions are checked on the real file after each edit: readable and writable for the
    // owner alone, as set above, even if saving puts a new file in its place.
    EXPECT_EQ(fs::status(Path("real") / "r.cofr").permissions(),
              fs::perms::owner_read | fs::perms::owner_write)
        << args[0];
  }
  EXPECT_NE(Ok({"ls", "real/r.cofr"}).find("New"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("victim")));
  EXPECT_FALSE(fs::exists(Path("real") / "r.cofr.tmp"));
}

TEST_F(CliTest, RemovingTheLastFrameLeavesAContainerWithoutFrames) {
  Ok({"new", "one.cofr", "--crc"});
  Ok({"set", "one.cofr", "Only", "--text", "x"});
  Ok({"rm", "one.cofr", "Only"});
  // 24 bytes are the header of 20 and the CRC of 4. The last removal leaves a file of the same
  // size as a container newly made with --crc, not an empty or missing one.
  EXPECT_EQ(fs::file_size(Path("one.cofr")), 24u);
  EXPECT_NE(Ok({"info", "one.cofr"}).find("0 top-level, 0 in all"), std::string::npos);
  EXPECT_EQ(Run({"verify", "one.cofr"}).status, 0);
  EXPECT_FALSE(fs::exists(Path("one.cofr.tmp")));
  Result missing = Run({"rm", "one.cofr", "Only"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_NE(missing.err.find("frame not found: Only"), std::string::npos);
}

// Two editors of one file at once, some of them killed half-way: every edit that reported
// success is in the final file, the file always verifies, a refused editor says why, and the
// temporary files of killed ones are gone after the next edit.
TEST_F(CliTest, TwoEditorsAtOnceLoseNoUpdate) {
  if (ToolIsWindows()) {
    GTEST_SKIP() << "on Windows a waiting editor can take the file between another's closing "
                    "it and replacing it, which then fails with 'Access denied'";
  }
  WriteFile(Path("bulk.bin"), Pattern(4 << 20, 9));  // saves that take a moment
  Ok({"set", "sample.cofr", "Bulk", "--bytes-from", "bulk.bin"});
  // The seed is fixed, so the delays are the same in each run, although what they hit still
  // depends on timing.
  std::mt19937 random(2026);
  for (int round = 0; round < 24; ++round) {
    // Every third round runs without --wait, and every fourth kills an editor. The two patterns
    // repeat together after twelve rounds, so 24 rounds meet each combination, such as round 11
    // with a kill and no waiting.
    const bool wait = round % 3 != 2;
    const bool kill = round % 4 == 3;
    // A number from 10 to 49 is appended to "0.0", which gives 0.010 to 0.049 seconds for timeout.
    const std::string killAfter = "0.0" + std::to_string(random() % 40 + 10);
    Result results[2];
    std::vector<std::string> names, values;
    std::vector<std::thread> editors;
    for (int e = 0; e < 2; ++e) {
      // Each editor sets a frame that nobody else uses. If one save overwrote the other's file, a
      // frame whose editor had reported success would be missing afterwards.
      names.push_back("E" + std::to_string(e) + "-" + std::to_string(round));
      values.push_back("value " + std::to_string(round * 2 + e));
    }
    for (int e = 0; e < 2; ++e) {
      // The names and values are complete before the first thread starts, and each thread writes
      // just its own entry of results. The index is captured by value, because the loop variable
      // moves on while the thread runs.
      editors.emplace_back([&, e] {
        std::vector<std::string> args = {"set", "sample.cofr", names[e], "--text", values[e]};
        if (wait) args.insert(args.end(), {"--wait", "60"});
        if (kill && e == 1) {
          args.insert(args.begin(), {"-s", "KILL", killAfter, COFFER_CLI_PATH});
          results[e] = Spawn("timeout", args, dir_.path().string(), {}, true);
        } else {
          results[e] = Run(args);
        }
      });
    }
    for (std::thread& t : editors) t.join();
    for (int e = 0; e < 2; ++e) {
      SCOPED_TRACE(testing::Message() << "round " << round << " editor " << e);
      const Result& r = results[e];
      if (r.status == 0) {
        EXPECT_EQ(Ok({"get", "sample.cofr", names[e]}), values[e] + "\n");
      } else if (!(kill && e == 1 && r.status == 137)) {
        EXPECT_EQ(r.status, 3) << r;
        EXPECT_FALSE(wait) << r;
        EXPECT_NE(r.err.find("in use by another process"), std::string::npos) << r;
      }
    }
    ASSERT_EQ(Run({"verify", "sample.cofr"}).status, 0) << "round " << round;
  }
  // One more edit after the rounds gives the tool the occasion to clear away what killed editors
  // left. After it no name with the temporary prefix may remain in the folder.
  Ok({"set", "sample.cofr", "Last", "--text", "x"});
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find("sample.cofr.~"), std::string::npos)
        << entry.path();
  }

  // Two editors that both create the file: the later one edits what the first created.
  for (int round = 0; round < 8; ++round) {
    const std::string file = "fresh" + std::to_string(round) + ".cofr";
    Result results[2];
    std::vector<std::thread> editors;
    for (int e = 0; e < 2; ++e) {
      editors.emplace_back([&, e] {
        // Both start without a file and both must succeed. If each had decided for itself that it
        // was creating a new container, the second save would hold just one of the two frames.
        results[e] = Run({"set", file, "E" + std::to_string(e), "--text", "v", "--wait", "60"});
      });
    }
    for (std::thread& t : editors) t.join();
    for (int e = 0; e < 2; ++e) {
      EXPECT_EQ(results[e].status, 0) << results[e];
      EXPECT_EQ(Ok({"get", file, "E" + std::to_string(e)}), "v\n") << file;
    }
  }
}

// A reader holds no editor off: neither a reading command stalled on a full pipe nor a
// program that keeps the file open through the library. The reader goes on reading the file
// as it was; a container the library loaded before the edit is refused its save.
TEST_F(CliTest, ReadersNeverHoldAnEditorOff) {
  if (ToolIsWindows()) {
    GTEST_SKIP() << "on Windows a reader denies writing: a file open cannot be renamed over";
  }
  WriteFile(Path("bulk.bin"), Pattern(1 << 20, 3));  // far more than a pipe holds
  Ok({"set", "sample.cofr", "Bulk", "--bytes-from", "bulk.bin"});

  // `cat` writes into a pipe nobody reads yet, so it stops with the file open.
  int out[2];
  // The tool is started by hand here because Spawn reads the output to its end before it returns,
  // and this test needs the reader to be stuck halfway while other things happen.
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
  std::vector<std::string> words = ToolCommand();
  words.insert(words.end(), {"cat", "sample.cofr", "Bulk"});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t reader = -1;
  ASSERT_EQ(posix_spawnp(&reader, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  pollfd ready{out[0], POLLIN, 0};
  // The poll reports the first byte without taking it, so the pipe goes on filling. By then the
  // tool has opened the file and found the frame.
  ASSERT_EQ(poll(&ready, 1, 60000), 1) << "the reader never started writing";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // until the pipe is full

  // Two users of the library with different roles: stale loads the container, to try a save after
  // someone else's edit, while opened keeps the file open and reads the payload from it after the
  // edit.
  coffer::TCoffer stale;
  ASSERT_EQ(stale.LoadFromFile(coffer::FromUtf8(Path("sample.cofr").string())), 0);
  coffer::TCoffer opened;  // a program reading through the library, in the default mode
  ASSERT_EQ(opened.OpenFile(coffer::FromUtf8(Path("sample.cofr").string())), 0);

  Result edit = Run({"set", "sample.cofr", "Bulk", "--text", "replaced"});
  EXPECT_EQ(edit.status, 0) << edit;

  std::string received;
  // The edit has been saved at this point. What remains of the old payload must still arrive in
  // full, so the bytes are compared with the file the payload was made from and not with the new
  // value.
  char buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    received.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(received == FileText(Path("bulk.bin"))) << "the reader saw the file change";
  EXPECT_EQ(coffer::test::PayloadOf(*opened.FindFrame(u"Bulk")), Pattern(1 << 20, 3));
  EXPECT_EQ(Ok({"get", "sample.cofr", "Bulk"}), "replaced\n");

  // The library's editors and the tool's keep each other's updates.
  stale.SetText(u"Stale", u"lost?");
  // Saving would write back the container as it was before the edit and lose the text "replaced".
  // The library has to notice that the file changed in between, refuse and give the reason; the
  // tool then still reads the new value.
  EXPECT_NE(stale.SaveToFile(coffer::FromUtf8(Path("sample.cofr").string())), 0);
  EXPECT_EQ(stale.FileErrorReason(), "The file changed since it was read.");
  EXPECT_EQ(Ok({"get", "sample.cofr", "Bulk"}), "replaced\n");
}

// An edit through a symbolic link that leads nowhere yet creates the file the link names, as
// `new` does, and keeps the link; one whose folder is missing fails with the reason.
TEST_F(CliTest, SetThroughADanglingLinkCreatesTheFileItNames) {
  if (ToolIsWindows()) GTEST_SKIP() << kPosixNodes;
  fs::create_directory(Path("real"));
  fs::create_symlink(fs::path("real") / "made.cofr", Path("link.cofr"));
  // A link to a link: chain.cofr leads to link.cofr, which leads to real/made.cofr. The file does
  // not exist yet, so the whole chain has to be followed by names instead of asking for an
  // existing target.
  fs::create_symlink("link.cofr", Path("chain.cofr"));
  Ok({"set", "chain.cofr", "First", "--text", "1"});
  EXPECT_TRUE(fs::is_symlink(Path("chain.cofr")));
  EXPECT_TRUE(fs::is_symlink(Path("link.cofr")));
  EXPECT_EQ(Ok({"get", "real/made.cofr", "First"}), "1\n");
  Ok({"set", "link.cofr", "Second", "--text", "2"});  // now an ordinary edit through it
  EXPECT_EQ(Ok({"get", "chain.cofr", "First"}), "1\n");
  EXPECT_EQ(Ok({"get", "real/made.cofr", "Second"}), "2\n");
  // The one entry allowed is the container, so a temporary file left beside it would be found,
  // whatever it was called.
  for (const auto& entry : fs::directory_iterator(Path("real"))) {
    EXPECT_EQ(entry.path().filename(), "made.cofr");
  }

  // The link's target lies in a folder that does not exist. The tool must say so and not create
  // the folder.
  fs::create_symlink(fs::path("nowhere") / "x.cofr", Path("lost.cofr"));
  Result lost = Run({"set", "lost.cofr", "A", "--text", "a"});
  EXPECT_EQ(lost.status, 3) << lost;
  EXPECT_NE(lost.err.find(std::strerror(ENOENT)), std::string::npos) << lost;
  EXPECT_FALSE(fs::exists(Path("nowhere")));
}

// A file beside the output that the tool did not create is left alone, whatever its name; a
// container is never saved over a device.
TEST_F(CliTest, SavesRemoveNothingOfOthersAndNeverReplaceADevice) {
  WriteFile(Path("Title.tmp"), std::string_view("the author's own"));
  // The file beside the output has a name a careless save could use for its temporary file. It was
  // there before, so it must be neither overwritten nor removed.
  Ok({"extract", "sample.cofr", "Title"});
  EXPECT_EQ(FileText(Path("Title.tmp")), "the author's own");

  if (ToolIsWindows()) GTEST_SKIP() << kPosixNodes;
  const fs::path device = Path("null");
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "making a device node needs privileges";
  }
  // Even with --force the device is refused, unlike extract, which writes through one. A save that
  // replaced the name would turn the device into a regular file.
  Result refused = Run({"new", "null", "--force"});
  EXPECT_EQ(refused.status, 3) << refused;
  EXPECT_NE(refused.err.find("not a regular file"), std::string::npos) << refused;
  EXPECT_TRUE(fs::is_character_file(device));
  // No temporary file may have been left beside the device by the refused attempt.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".~"), std::string::npos) << entry.path();
  }
}

TEST_F(CliTest, CompressAndDecompressRoundTrip) {
  const std::string before = Ok({"ls", "-r", "sample.cofr"});
  Ok({"compress", "sample.cofr", "--force"});
  std::string compressed = Ok({"ls", "-r", "sample.cofr"});
  EXPECT_NE(Row(compressed, "Title").find("compressed,crc"), std::string::npos) << compressed;
  EXPECT_NE(Row(compressed, "Title").find("(compressed)"), std::string::npos) << compressed;
  EXPECT_EQ(Row(compressed, "Album").find("compressed"), std::string::npos) << "no payload";
  EXPECT_EQ(Ok({"get", "sample.cofr", "Album->Track->Title"}), "\u00DCberlied\n");
  EXPECT_EQ(Run({"verify", "sample.cofr"}).status, 0);
  Ok({"decompress", "sample.cofr"});
  // The listing shows types, flags, sizes and values, so equality with the one taken at the start
  // means that the round trip restored each of them.
  EXPECT_EQ(Ok({"ls", "-r", "sample.cofr"}), before);

  Ok({"compress", "sample.cofr", "Raw", "Doc", "--force"});
  std::string some = Ok({"ls", "sample.cofr"});
  EXPECT_NE(Row(some, "Raw").find("(compressed)"), std::string::npos);
  EXPECT_EQ(Row(some, "Title").find("(compressed)"), std::string::npos);
  const std::string file = FileText(Path("sample.cofr"));
  // One of the two paths exists. It must not be compressed when the other is missing, so the paths
  // have to be looked up before anything is changed.
  EXPECT_EQ(Run({"compress", "sample.cofr", "Title", "Nowhere"}).status, 4);
  EXPECT_EQ(FileText(Path("sample.cofr")), file) << "nothing changes when a path is missing";
}

TEST_F(CliTest, ThreadCountNeverChangesTheFile) {
  coffer::TCoffer c(u"EXMP");
  // There are 600 frames with 40 to 339 words each, made of 17 different words, so the work is
  // uneven and would finish out of order with several threads. Half of them carry a CRC. They
  // share one name, so their order in the file is what tells them apart.
  for (int i = 0; i < 600; ++i) {
    std::string text;
    for (int w = 0; w < 40 + i % 300; ++w) text += "word" + std::to_string((i * 31 + w) % 17) + " ";
    coffer::TCofferFrame* f = c.AddFrame(u"F");
    f->SetTextUTF8(coffer::FromUtf8(text));
    f->CRCWrite = i % 2 == 0;
  }
  ASSERT_EQ(c.SaveToFile(coffer::FromUtf8(Path("one.cofr").string())), 0);
  fs::copy_file(Path("one.cofr"), Path("four.cofr"));
  const std::string key = "COFFER_KEY=k3y";
  // The two files go through the same steps, and each step works on the result of the one before.
  // They are compared after each, so a difference is reported at the step where it arises and not
  // at the end.
  const std::vector<std::vector<std::string>> steps = {
      {"compress"}, {"decompress"}, {"compress", "--force"}, {"encrypt", "--method", "xor"},
      {"verify"},   {"decrypt"},    {"decompress"}};
  for (const auto& step : steps) {
    for (const char* jobs : {"1", "4"}) {
      std::vector<std::string> args = step;
      // The file name goes directly behind the command and the number of threads to the end,
      // whatever options the step has in between.
      args.insert(args.begin() + 1, jobs[0] == '1' ? "one.cofr" : "four.cofr");
      args.insert(args.end(), {"-j", jobs});
      Ok(args, {key});
    }
    EXPECT_EQ(FileBytes(Path("one.cofr")), FileBytes(Path("four.cofr"))) << step[0];
  }
  EXPECT_EQ(Run({"compress", "one.cofr", "-j", "-1"}).status, 2);
}

TEST_F(CliTest, InflatingInMemoryHasALimitWhileExtractStreams) {
  // A text, raw bytes and an embedded file, each inflating to a little over 3000 bytes.
  const std::string text(3000, 't');
  WriteFile(Path("big.txt"), text);
  Ok({"set", "sample.cofr", "Long", "--text-utf8", text});  // 3002 bytes with its framing
  Ok({"set", "sample.cofr", "Blob", "--bytes-from", "big.txt"});
  Ok({"set", "sample.cofr", "File", "--geob", "big.txt"});  // a 44-byte header first
  Ok({"compress", "sample.cofr", "Long", "Blob", "File"});
  const std::string file = FileText(Path("sample.cofr"));
  // Each limit is one byte less than needed: 3001 for a text of 3002, 2999 for 3000 raw bytes and
  // 43 for a header of 44. The last case has exactly the size needed and passes, so the limit is
  // inclusive.
  const std::vector<Case> cases = {
      {{"get", "sample.cofr", "Long", "--max-inflate", "3001"}, 4, "", "more than 3001 bytes"},
      {{"decompress", "sample.cofr", "--max-inflate", "3001"}, 4, "", "--max-inflate"},
      {{"decompress", "sample.cofr", "Blob", "--max-inflate", "2999"},
       4,
       "",
       "nothing was changed"},
      {{"extract", "sample.cofr", "File", "-o", "-", "--max-inflate", "43"}, 4, "", "header"},
      {{"extract", "sample.cofr", "File"}, 4, "", "big.txt exists"},  // the stored name
      {{"get", "sample.cofr", "Long", "--max-inflate", "0"}, 2, "", "max-inflate"},
      {{"get", "sample.cofr", "Long", "--max-inflate", "3002"}, 0, text + "\n", ""},
  };
  RunCases(cases, [this](const std::vector<std::string>& a) { return Run(a); });
  EXPECT_EQ(FileText(Path("sample.cofr")), file) << "nothing changes past the limit";

  // extract writes as it inflates: no limit but for an embedded file's header.
  EXPECT_EQ(Ok({"extract", "sample.cofr", "Blob", "-o", "-", "--max-inflate", "1"}), text);
  EXPECT_EQ(Ok({"extract", "sample.cofr", "File", "-o", "-", "--max-inflate", "44"}), text);
  Ok({"extract", "sample.cofr", "File", "-o", "out.txt"});
  EXPECT_EQ(FileText(Path("out.txt")), text);

  // The limit holds for all that one command inflates: 3002 + 3000 + 3044 bytes.
  EXPECT_EQ(Run({"decompress", "sample.cofr", "--max-inflate", "9045"}).status, 4);
  EXPECT_EQ(FileText(Path("sample.cofr")), file);
  Ok({"decompress", "sample.cofr", "--max-inflate", "9046"});
  EXPECT_EQ(Ok({"get", "sample.cofr", "Long"}), text + "\n");
  EXPECT_EQ(Ok({"cat", "sample.cofr", "Blob"}), text);
}

// A payload made up as it is read: prefix, then count copies of fill, then suffix.
class MadeUpPayload : public coffer::TStream {
 public:
  MadeUpPayload(std::string prefix, int64_t count, char fill, std::string suffix)
      : prefix_(std::move(prefix)), suffix_(std::move(suffix)), count_(count), fill_(fill) {}
  // A payload of hundreds of megabytes costs no memory this way: each byte is computed from its
  // position. The request is cut to what is left, and at or behind the end the result is 0, which
  // the reader takes as the end.
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t size = GetSize();
    const int64_t n = std::max<int64_t>(0, std::min(count, size - position_));
    auto* out = static_cast<char*>(buffer);
    const auto prefix = static_cast<int64_t>(prefix_.size());
    for (int64_t i = 0; i < n; ++i, ++position_) {
      // With the prefix "ab", a count of 3 and the suffix "z", positions 0 and 1 come from the
      // prefix, 2 to 4 are fill, and 5 is index 5 - 2 - 3 = 0 of the suffix.
      out[i] = position_ < prefix            ? prefix_[position_]
               : position_ < prefix + count_ ? fill_
                                             : suffix_[position_ - prefix - count_];
    }
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, coffer::TSeekOrigin origin) override {
    // The start is 0, the end or the current position, and the offset is added to it. The position
    // is not limited to the size; Read deals with one behind the end.
    position_ = (origin == coffer::soBeginning ? 0
                 : origin == coffer::soEnd     ? GetSize()
                                               : position_) +
                offset;
    return position_;
  }
  int64_t GetSize() override {
    return static_cast<int64_t>(prefix_.size() + suffix_.size()) + count_;
  }

 private:
  std::string prefix_, suffix_;
  int64_t count_;
  char fill_;
  int64_t position_ = 0;
};

// The sanitizers reserve more address space than a limit on it allows.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Some compilers announce the address sanitizer by a macro and others through __has_feature. That
// test stands in an #if of its own, because a compiler without it could not parse the expression.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
constexpr const char* kSanitizedLimit =
    "the sanitizers reserve more address space than the limit allows";

// Runs the tool in the test's folder with its address space limited to kib KiB; temporary
// files go to that folder too.
Result RunLimited(const fs::path& folder, int64_t kib, const std::vector<std::string>& args) {
  // The limit is set in a shell of its own and so does not touch the test program. exec replaces
  // the shell by the tool, which keeps the limit and hands its exit status straight to the caller.
  // The arguments are put in single quotes and must not contain one.
  std::string command = "ulimit -v " + std::to_string(kib) + " && exec '" + COFFER_CLI_PATH + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  return Spawn("sh", {"-c", command}, folder.string(), {"TMPDIR=" + folder.string()}, true);
}

TEST_F(CliTest, OutOfMemoryIsAnErrorNeverAnEmptyValue) {
  if (ToolIsWindows()) GTEST_SKIP() << kNativeLimit;
  if (kSanitized) GTEST_SKIP() << kSanitizedLimit;
  // 300 MiB of text in a few hundred KiB, read under a 200 MiB address-space limit.
  {
    coffer::TCoffer c(u"EXMP");
    coffer::TCofferFrame* frame = c.AddFrame(u"Huge");
    // One encoding byte and 300 MiB less one byte of text make exactly 300 MiB when inflated, well
    // over the 200 MiB the tool may use. Printed, the text and its newline are again 300 MiB, the
    // size checked below.
    ASSERT_NE(frame->SetStream(new MadeUpPayload("\x03", (int64_t{300} << 20) - 1, 'a', ""), true),
              nullptr);
    ASSERT_TRUE(frame->Compress());
    // The stream is compressed as plain bytes first and declared a text afterwards; its first
    // byte, 3, is the encoding byte of such a text.
    frame->FrameType = coffer::cfftText;
    ASSERT_EQ(c.SaveToFile(coffer::FromUtf8(Path("huge.cofr").string())), 0);
  }
  // get streams the text from a temporary file: the limit is no reason to fail.
  Result r =
      RunLimited(dir_.path(), 204800, {"get", "huge.cofr", "Huge", "--max-inflate", "1000000000"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The size is checked as well as the status, because a value cut short or left out for lack of
  // memory would also look like a success.
  EXPECT_EQ(r.out.size(), size_t{300} << 20) << "the whole text and a newline";
  // The same file reads without the limit on memory.
  EXPECT_EQ(Run({"verify", "huge.cofr"}).status, 0);
}

TEST_F(CliTest, EncryptAndDecryptWithTheKeyFromTheEnvironmentOrAFile) {
  if (!ToolHasDes()) GTEST_SKIP() << kNoDes;
  const std::string before = Ok({"ls", "-r", "sample.cofr"});
  const std::string key = "COFFER_KEY=s3cr3t-key";
  Result noKey = Run({"encrypt", "sample.cofr"});
  EXPECT_EQ(noKey.status, 4);
  EXPECT_NE(noKey.err.find("COFFER_KEY"), std::string::npos);

  Result enc = Run({"encrypt", "sample.cofr", "--method", "des"}, {key});
  EXPECT_EQ(enc.status, 0) << enc;
  // One warning for the many frames, none where nothing is encrypted.
  const std::regex warning("DES is not secure");
  // The distance between the iterators is the number of times the warning occurs. It must appear
  // once for the whole command, however many frames were encrypted.
  EXPECT_EQ(std::distance(std::sregex_iterator(enc.err.begin(), enc.err.end(), warning),
                          std::sregex_iterator()),
            1)
      << enc;
  EXPECT_EQ(Run({"encrypt", "sample.cofr", "--method", "des"}, {key}).err, "")
      << "all encrypted already";
  std::string encrypted = Ok({"ls", "sample.cofr"});
  EXPECT_NE(Row(encrypted, "Title").find("(encrypted)"), std::string::npos) << encrypted;
  Result get = Run({"get", "sample.cofr", "Title"});
  EXPECT_EQ(get.status, 4);
  EXPECT_NE(get.err.find("encrypted"), std::string::npos);
  // Encrypted bytes hardly get smaller, and the order of the two steps would be reversed for
  // whoever reads the frame. The command is refused with status 4 instead.
  EXPECT_EQ(Run({"compress", "sample.cofr", "Title"}).status, 4) << "never compress ciphertext";
  EXPECT_EQ(Run({"verify", "sample.cofr"}).status, 0);

  const std::string file = FileText(Path("sample.cofr"));
  Result wrong = Run({"decrypt", "sample.cofr"}, {"COFFER_KEY=wrong-key"});
  EXPECT_EQ(wrong.status, 4) << wrong;
  EXPECT_NE(wrong.err.find("wrong key"), std::string::npos) << wrong;
  // The sample has many encrypted frames. None may have been written back in a half-finished state
  // when the key turns out to be wrong.
  EXPECT_EQ(FileText(Path("sample.cofr")), file) << "a failed decryption changes nothing";

  Result dec = Run({"decrypt", "sample.cofr"}, {key});
  EXPECT_EQ(dec.status, 0) << dec;
  EXPECT_EQ(Ok({"ls", "-r", "sample.cofr"}), before);
  // The key must not show up in any output, neither of the commands that succeeded with it nor of
  // those that failed.
  for (const Result& r : {noKey, enc, wrong, dec}) {
    EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos);
  }

  // XOR, with the key in a file; decrypt finds the method from the frame.
  WriteFile(Path("key.txt"), "file key\n");
  Result xorEnc =
      Run({"encrypt", "sample.cofr", "Title", "Raw", "--method", "xor", "--key-file", "key.txt"});
  EXPECT_EQ(xorEnc.status, 0) << xorEnc;
  EXPECT_NE(xorEnc.err.find("XOR is not secure"), std::string::npos) << xorEnc;
  json dump = Json({"dump", "--json", "sample.cofr"});
  // The method is recorded in the frame as its GUID. This is what lets the decrypt below work
  // without being told the method.
  EXPECT_EQ(dump["frames"][0]["encryption_guid"], kXORGUID);
  Ok({"decrypt", "sample.cofr", "--key-file", "key.txt"});
  EXPECT_EQ(Ok({"ls", "-r", "sample.cofr"}), before);
  EXPECT_EQ(Run({"encrypt", "sample.cofr", "--key-file", "missing.txt"}).status, 4);
  // A key that is set but empty is refused like a missing one, and so is a key file that does not
  // exist. In both cases nothing is encrypted.
  EXPECT_EQ(Run({"encrypt", "sample.cofr"}, {"COFFER_KEY="}).status, 4);
}

// Without the crypto library the library's own message stays, followed by what to provide;
// the file is left alone.
TEST_F(CliTest, WithoutTheCryptoLibraryTheMessageSaysWhatToProvide) {
  // The path is in the test's folder and nothing is ever created there, so loading fails on any
  // machine, also where the library is installed. It is written the way the tool will repeat it in
  // its message.
  const std::string missing = ToolPath(Path("missing-libcrypto"));
  const std::string file = FileText(Path("sample.cofr"));
  // The two methods report the missing library in different words, and the part in parentheses
  // that says what to provide is the same for both.
  for (const auto& [method, message] :
       {std::pair{"aes", "Error: the crypto library with AES-256-GCM is not loaded."},
        std::pair{"des", "Error: IdSSLOpenSSLHeaders are not loaded."}}) {
    Result r = Run({"encrypt", "sample.cofr", "Title", "--method", method},
                   {"COFFER_KEY=k", "COFFER_CRYPTO_LIBRARY=" + missing});
    EXPECT_EQ(r.status, 4) << r;
    // (The line ends as the system ends lines: CR LF on Windows.)
    EXPECT_NE(r.err.find(std::string(message) + " (provide " + missing +
                         ", the crypto library this program is pointed at)"),
              std::string::npos)
        << r;
    EXPECT_EQ(FileText(Path("sample.cofr")), file) << method;
  }
}

TEST_F(CliTest, AesIsTheDefaultAndRefusesAWrongKeyOrADamagedPayloadWithoutChangingTheFile) {
  if (ToolIsWindows()) GTEST_SKIP() << kNoDes;
  const std::string before = Ok({"ls", "-r", "sample.cofr"});
  const std::string key = "COFFER_KEY=s3cr3t-key";
  Result enc = Run({"encrypt", "sample.cofr", "Title", "Raw"}, {key});
  ASSERT_EQ(enc.status, 0) << enc;
  EXPECT_EQ(enc.err, "") << "no warning for a secure method";
  json dump = Json({"dump", "--json", "sample.cofr"});
  EXPECT_EQ(dump["frames"][0]["encryption_guid"], "{1AE9D9C4-6B82-4312-8441-99A8BB60708A}");
  // The state that each case below starts from: Title and Raw encrypted under the right key. It is
  // kept as bytes, so a case can begin anew without encrypting again.
  const coffer::TBytes sealed = FileBytes(Path("sample.cofr"));

  // The file changed behind the tool's back (no CRC to notice it).
  auto edited = [&](const std::function<void(coffer::TCoffer&)>& change) {
    coffer::TCoffer c(u"EXMP");
    const coffer::String name = coffer::FromUtf8(Path("damaged.cofr").string());
    WriteFile(Path("damaged.cofr"), sealed);
    EXPECT_EQ(c.LoadFromFile(name), 0);
    change(c);
    EXPECT_EQ(c.SaveToFile(name), 0);
    return FileBytes(Path("damaged.cofr"));
  };
  // Changes just the stored bytes of Raw and leaves its name, type and encryption fields as they
  // are, so the payload alone can be the reason for a failed decryption.
  auto withRawPayload = [&](const std::function<void(coffer::TBytes&)>& change) {
    return edited([&](coffer::TCoffer& c) {
      coffer::TCofferFrame* raw = c.FindFrame(u"Raw");
      coffer::TBytes payload = PayloadOf(*raw);
      change(payload);
      SetRawPayload(*raw, payload);
    });
  };
  // A whole, authentic payload in the wrong place: each is bound to its frame's path and type.
  const coffer::TBytes rawCopiedOverTitle = edited([](coffer::TCoffer& c) {
    SetRawPayload(*c.FindFrame(u"Title"), PayloadOf(*c.FindFrame(u"Raw")));
  });
  const coffer::TBytes rawRenamed =
      edited([](coffer::TCoffer& c) { c.FindFrame(u"Raw")->ID = u"Rav"; });
  const coffer::TBytes rawRetyped =
      edited([](coffer::TCoffer& c) { c.FindFrame(u"Raw")->FrameType = coffer::cfftText; });
  // The file is held as bytes and written before each run, and the key comes as an environment
  // entry. In all but the first case the key is right, so the refusal has to come from the data or
  // from its place.
  struct Case {
    const char* what;
    coffer::TBytes file;
    std::string env;
    const char* message;
  };
  const Case cases[] = {
      {"wrong key", sealed, "COFFER_KEY=wrong-key", "wrong key or damaged data"},
      {"flipped tag byte", withRawPayload([](coffer::TBytes& p) { p.back() ^= 1; }), key,
       "wrong key or damaged data"},
      {"flipped nonce byte", withRawPayload([](coffer::TBytes& p) { p[30] ^= 1; }), key,
       "wrong key or damaged data"},
      {"truncated", withRawPayload([](coffer::TBytes& p) { p.resize(20); }), key, "damaged"},
      {"another frame's payload", rawCopiedOverTitle, key, "Title: decryption failed: wrong key"},
      {"frame renamed", rawRenamed, key, "Rav: decryption failed: wrong key or damaged data"},
      {"frame type changed", rawRetyped, key, "wrong key or damaged data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("case.cofr"), c.file);
    Result r = Run({"decrypt", "case.cofr"}, {c.env});
    EXPECT_EQ(r.status, 4) << r;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r;
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos);
    // In the cases where just Raw was changed, Title could be decrypted. The file must still be
    // unchanged, so one frame that fails has to stop the whole command before the save.
    EXPECT_EQ(FileBytes(Path("case.cofr")), c.file) << "a failed decryption changes nothing";
  }

  Ok({"decrypt", "sample.cofr"}, {key});
  EXPECT_EQ(Ok({"ls", "-r", "sample.cofr"}), before);
}

// Key files are bytes: two binary files are two keys, for every method.
TEST_F(CliTest, BinaryKeyFilesAreDifferentKeys) {
  std::vector<std::string> methods = {"xor"};
  if (!ToolIsWindows()) methods.push_back("aes");
  if (ToolHasDes()) methods.push_back("des");
  // Both files begin with four bytes that are not valid UTF-8 and end alike. Read as text, each
  // bad byte would become the same replacement character, the two keys would be equal and the
  // wrong one would be accepted.
  WriteFile(Path("key1.bin"), std::string("\xFF\xFE\xFD\xFC\x01\x02\x03\x04", 8));
  WriteFile(Path("key2.bin"), std::string("\x80\x80\x80\x80\x01\x02\x03\x04", 8));
  for (const std::string& method : methods) {
    SCOPED_TRACE(method);
    // Each method starts from an unencrypted copy, because the XOR case leaves its file with a
    // payload decrypted by the wrong key.
    WriteFile(Path("case.cofr"), FileBytes(Path("sample.cofr")));
    Ok({"encrypt", "case.cofr", "Title", "--method", method, "--key-file", "key1.bin"});
    Result wrong = Run({"decrypt", "case.cofr", "Title", "--key-file", "key2.bin"});
    if (method == "xor") {  // XOR cannot tell a wrong key: the text read back differs
      EXPECT_EQ(wrong.status, 0) << wrong;
      EXPECT_NE(Run({"get", "case.cofr", "Title"}).out, "Hello, world\n");
    } else {
      EXPECT_EQ(wrong.status, 4) << wrong;
      EXPECT_NE(wrong.err.find("wrong key"), std::string::npos) << wrong;
      Ok({"decrypt", "case.cofr", "Title", "--key-file", "key1.bin"});
      EXPECT_EQ(Ok({"get", "case.cofr", "Title"}), "Hello, world\n");
    }
  }
}

// decrypt takes the method the frame names; another --method is refused and changes nothing.
TEST_F(CliTest, DecryptRefusesAMethodOtherThanTheFrames) {
  const std::string key = "COFFER_KEY=s3cr3t-key";
  Ok({"encrypt", "sample.cofr", "Title", "--method", "xor"}, {key});
  const coffer::TBytes sealed = FileBytes(Path("sample.cofr"));
  for (const char* other : {"aes", "des"}) {
    Result r = Run({"decrypt", "sample.cofr", "--method", other}, {key});
    // The message names the method the frame was really encrypted with. Applying another one would
    // at best fail and at worst store nonsense, so the file is compared as well.
    EXPECT_EQ(r.status, 4) << r;
    EXPECT_NE(r.err.find("encrypted with XOR"), std::string::npos) << r;
    EXPECT_EQ(FileBytes(Path("sample.cofr")), sealed);
  }
  Ok({"decrypt", "sample.cofr", "--method", "xor"}, {key});
  EXPECT_EQ(Ok({"get", "sample.cofr", "Title"}), "Hello, world\n");
}

// Readers hold no editor off; one that meets an edit in progress is refused, or with --wait
// waits for it.
TEST_F(CliTest, ReadersWaitForAnEditWhenAsked) {
  if (ToolIsWindows()) GTEST_SKIP() << "the test holds the file with a POSIX lock";
  // The test itself plays the editor: it opens the file for reading and writing and shares it with
  // nobody, which is held until the stream is destroyed. Being a pointer, the stream can be closed
  // from the thread below.
  auto held =
      std::make_unique<coffer::TFileStream>(coffer::FromUtf8(Path("sample.cofr").string()),
                                            coffer::fmOpenReadWrite | coffer::fmShareExclusive);
  // get and cat need the name of a frame, the other two do not. All four are to be refused with
  // status 3 as long as the file is held.
  for (const char* command : {"get", "ls", "cat", "verify"}) {
    std::vector<std::string> args = {command, "sample.cofr"};
    if (std::string(command) == "get" || std::string(command) == "cat") args.push_back("Title");
    Result refused = Run(args);
    EXPECT_EQ(refused.status, 3) << refused;
    EXPECT_NE(refused.err.find("in use"), std::string::npos) << refused;
  }
  // The file is released after a second and a half, while the reader below is already waiting with
  // a limit of 60 seconds. The main thread does not touch the pointer until the thread has been
  // joined.
  std::thread editor([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    held.reset();
  });
  Result waited = Run({"get", "sample.cofr", "Title", "--wait", "60"});
  editor.join();
  EXPECT_EQ(waited.status, 0) << waited;
  EXPECT_EQ(waited.out, "Hello, world\n");
}

// set writes a new value under the frame's seal: compressed again, encrypted again with the
// frame's own method and the key given, refused without a key.
TEST_F(CliTest, SetKeepsTheFramesSeal) {
  const std::string key = "COFFER_KEY=s3cr3t-key";
  Ok({"compress", "sample.cofr", "Title", "--force"});
  Ok({"set", "sample.cofr", "Title", "--text-utf8", "compressed anew"});
  EXPECT_NE(Row(Ok({"ls", "sample.cofr"}), "Title").find("(compressed)"), std::string::npos);
  EXPECT_EQ(Ok({"get", "sample.cofr", "Title"}), "compressed anew\n");

  Ok({"encrypt", "sample.cofr", "Title", "--method", "xor"}, {key});
  const coffer::TBytes sealed = FileBytes(Path("sample.cofr"));
  Result noKey = Run({"set", "sample.cofr", "Title", "--text-utf8", "in plain?"});
  EXPECT_EQ(noKey.status, 4) << noKey;
  EXPECT_NE(noKey.err.find("no key"), std::string::npos) << noKey;
  // The refusal leaves the old encrypted value in place. Storing the new one unencrypted would
  // reveal it in a frame whose owner had chosen encryption.
  EXPECT_EQ(FileBytes(Path("sample.cofr")), sealed) << "nothing is stored in plain";
  Ok({"set", "sample.cofr", "Title", "--text-utf8", "new value"}, {key});
  // Both properties must survive the edit: the frame was compressed before it was encrypted, and
  // the new value has to go through the same two steps in the same order.
  EXPECT_NE(Row(Ok({"ls", "sample.cofr"}), "Title").find("compressed,encrypted"),
            std::string::npos);
  // The text is set as UTF-8, so if it were stored in plain its bytes would appear in the file
  // just as they are written here.
  EXPECT_EQ(FileText(Path("sample.cofr")).find("new value"), std::string::npos);
  Ok({"decrypt", "sample.cofr", "Title"}, {key});
  EXPECT_EQ(Ok({"get", "sample.cofr", "Title"}), "new value\n");
}

TEST_F(CliTest, AKeyTypedAtATerminalIsReadWithoutEcho) {
  if (ToolIsWindows()) GTEST_SKIP() << kNoDes;
  // A pseudo-terminal as a user's: line editing and echo on; the tool must turn echo off.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.path().string().c_str());
  // The terminal becomes standard input, and the other two streams are copies of it. The prompt
  // thus arrives at the same end at which an echo of the key would appear.
  posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  std::vector<std::string> args{COFFER_CLI_PATH, "encrypt", "sample.cofr", "Title"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    // The variable is taken out because a key found in the environment would be used and the
    // prompt would not come.
    if (std::strncmp(*e, "COFFER_KEY=", 11) != 0) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  std::string seen;
  // Adds what arrives to seen until the wanted text is in it. It also returns quietly after 20
  // seconds without data or when the terminal closes, so the caller has to check what was found.
  auto readUntil = [&](const std::string& wanted) {
    for (pollfd fd{master, POLLIN, 0}; seen.find(wanted) == std::string::npos;) {
      char buffer[256];
      if (poll(&fd, 1, 20000) <= 0) return;
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return;  // the tool ended and closed the terminal
      seen.append(buffer, static_cast<size_t>(n));
    }
  };
  readUntil("Key: ");
  ASSERT_NE(seen.find("Key: "), std::string::npos) << seen;
  // The key is sent after the prompt was seen. The line feed completes the line; until then the
  // terminal would hold the characters back from the tool.
  ASSERT_EQ(write(master, "typed key\n", 10), 10);
  // This byte is not expected in the output, so the wait ends when the tool has finished and
  // closed the terminal. Everything it printed is then in seen for the check on the key.
  readUntil("\x01");  // to the end
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_EQ(seen.find("typed"), std::string::npos) << "the key was shown: " << seen;
  EXPECT_EQ(Run({"decrypt", "sample.cofr"}, {"COFFER_KEY=wrong"}).status, 4);
  // Decrypting with the same words from the environment shows that the typed line was taken as the
  // key without its line end.
  Ok({"decrypt", "sample.cofr"}, {"COFFER_KEY=typed key"});
}

TEST_F(CliTest, AGlobalCryptingGUIDIsShownAndKept) {
  if (!ToolHasDes()) GTEST_SKIP() << kNoDes;
  coffer::TCoffer c(u"EXMP");
  c.GlobalEncryptionID = true;  // DES frames then refer to it by method byte 0
  c.CRC.WriteCRC = true;
  c.SetText(u"Secret", u"hidden text");
  c.SetText(u"Open", u"plain text");
  coffer::TCofferCryptIndyDES des;
  des.SetKey(u"k");
  // One of the two frames is encrypted. The other stays readable, so the file mixes frames that
  // use the header's GUID with frames that need none.
  ASSERT_EQ(c.FindFrame(u"Secret")->Encrypt(&des), 0);
  ASSERT_EQ(c.SaveToFile(coffer::FromUtf8(Path("global.cofr").string())), 0);

  EXPECT_NE(Ok({"info", "global.cofr"}).find(std::string("Global crypting GUID: ") + kDESGUID),
            std::string::npos);
  EXPECT_EQ(Run({"verify", "global.cofr"}).status, 0);
  // A frame that refers to the header's GUID carries none itself. Its method has to be found
  // through the header, or it could not be decrypted.
  Ok({"decrypt", "global.cofr"}, {"COFFER_KEY=k"});
  EXPECT_EQ(Ok({"get", "global.cofr", "Secret"}), "hidden text\n");
  json j = Json({"info", "--json", "global.cofr"});
  EXPECT_EQ(j["global_guid"], kDESGUID);
  EXPECT_EQ(j["crc"]["status"], "valid");
}

TEST_F(CliTest, DeepTreesAreWrittenAndReadBack) {
  // Every command on a tree 1000 deep (listings repeat each frame's path, so they grow with
  // the depth squared).
  constexpr int kDepth = 1000;
  std::string path = "d";
  // The path is the first d and 999 times "->d", which names 1000 nested frames. The single set
  // command below creates all of them and puts the text and a CRC on the last.
  for (int i = 1; i < kDepth; ++i) path += "->d";
  Ok({"set", "deep.cofr", path, "--text", "bottom", "--crc"});
  EXPECT_EQ(Ok({"get", "deep.cofr", path}), "bottom\n");
  std::string ls = Ok({"ls", "-r", "deep.cofr"});
  EXPECT_EQ(Lines(ls).size(), static_cast<size_t>(kDepth) + 1);
  EXPECT_NE(Ok({"info", "deep.cofr"}).find("1 top-level, 1000 in all"), std::string::npos);
  json dump = Json({"dump", "--json", "deep.cofr"});
  const json* f = &dump["frames"][0];
  // Walks down with a pointer, 999 steps from the first frame to the last. Copying a subtree at
  // each level would be far more work for a tree of this depth.
  for (int i = 1; i < kDepth; ++i) f = &(*f)["frames"][0];
  EXPECT_EQ((*f)["value"], "bottom");
  EXPECT_EQ((*f)["path"], path);
  EXPECT_EQ(Run({"verify", "deep.cofr"}).status, 0);
  Ok({"compress", "deep.cofr"});
  EXPECT_EQ(Ok({"get", "deep.cofr", path}), "bottom\n");
  EXPECT_EQ(Lines(Ok({"dump", "deep.cofr"})).size(), static_cast<size_t>(kDepth) + 1);

  // Far deeper: what the tool lets a caller build, it saves and reads back. A Windows command
  // line holds at most 32,767 characters.
  const int farDepth = ToolIsWindows() ? 10001 : 20001;
  std::string deeper = path;
  // The longer path begins with the existing one, so the new frames hang below the old bottom and
  // the total equals the new depth, not the sum of both.
  for (int i = kDepth; i < farDepth; ++i) deeper += "->d";
  Ok({"set", "deep.cofr", deeper, "--text", "far down"});
  EXPECT_EQ(Ok({"get", "deep.cofr", deeper}), "far down\n");
  EXPECT_NE(Ok({"info", "deep.cofr"}).find("1 top-level, " + std::to_string(farDepth) + " in all"),
            std::string::npos);
  EXPECT_EQ(Run({"verify", "deep.cofr"}).status, 0);
}

TEST_F(CliTest, LargeLoadsAndSavesShowProgressOnATerminalOnly) {
  if (ToolIsWindows()) GTEST_SKIP() << kWineTerminal;
  {
    std::ofstream big(Path("big.bin"), std::ios::binary);
    const std::string block(1 << 20, 'x');
    // 65 blocks of 1 MiB are just enough to pass the threshold for showing progress.
    for (int i = 0; i < 65; ++i) big << block;  // above the 64 MiB threshold
  }
  Result quiet = Run({"set", "big.cofr", "Big", "--bytes-from", "big.bin"});
  EXPECT_EQ(quiet.status, 0) << quiet;
  EXPECT_EQ(quiet.err, "") << "no bar when stderr is not a terminal";
  // The last argument puts stderr on a terminal while stdout stays a pipe. The bar depends on
  // stderr, the stream on which it is drawn, and must not mix with the output.
  Result load = Spawn(COFFER_CLI_PATH, {"info", "big.cofr"}, dir_.path().string(), {}, false, true);
  EXPECT_EQ(load.status, 0) << load;
  EXPECT_NE(load.err.find("Loading ["), std::string::npos) << load;
  EXPECT_NE(load.err.find("100%"), std::string::npos) << load;
  Result save = Spawn(COFFER_CLI_PATH, {"set", "big.cofr", "Small", "--text", "x"},
                      dir_.path().string(), {}, false, true);
  EXPECT_EQ(save.status, 0) << save;
  EXPECT_NE(save.err.find("Saving ["), std::string::npos) << save;
  Result small =
      Spawn(COFFER_CLI_PATH, {"info", "sample.cofr"}, dir_.path().string(), {}, false, true);
  EXPECT_EQ(small.err, "") << "no bar for small files";
}

TEST_F(CliTest, NoFileContentMakesTheToolCrash) {
  const std::string sample = FileText(Path("sample.cofr"));
  // A fixed seed gives the same damaged files in each run, so a failure can be repeated by its
  // variant number.
  std::mt19937 random(20240229);
  // Success, findings, an unreadable file and a failed request are all fair answers to damaged
  // content. Status 2 is not among them, since the command lines are correct.
  const std::set<int> allowed = {0, 1, 3, 4};
  for (int variant = 0; variant < 24; ++variant) {
    std::string bytes = sample;
    switch (variant % 3) {
      case 0:  // a few bytes changed
        for (int i = 0; i < 1 + variant % 4; ++i) {
          bytes[random() % bytes.size()] = static_cast<char>(random());
        }
        break;
      case 1:  // cut anywhere
        bytes.resize(random() % bytes.size());
        break;
      default:  // a run of 0xFF, as a hostile length would be
        // The run starts behind the 20-byte header, and the latest start is nine bytes before the
        // end, so it replaces eight existing bytes and does not lengthen the file.
        bytes.replace(20 + random() % (bytes.size() - 28), 8, std::string(8, '\xFF'));
        break;
    }
    WriteFile(Path("m.cofr"), bytes);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"info", "m.cofr"},
                                               {"ls", "-r", "m.cofr"},
                                               {"verify", "m.cofr"},
                                               {"get", "m.cofr", "Title"},
                                               {"extract", "m.cofr", "Doc", "-o", "-"}}) {
      Result r = Run(args);
      EXPECT_FALSE(r.signaled) << "variant " << variant << " " << args[0] << ": " << r;
      EXPECT_TRUE(allowed.count(r.status)) << "variant " << variant << " " << args[0] << ": " << r;
    }
    Result r = Run({"dump", "--json", "m.cofr"});
    EXPECT_TRUE(allowed.count(r.status)) << "variant " << variant << ": " << r;
    // If the damaged file can still be dumped, the output has to be proper JSON that follows the
    // schema, even with damaged names or texts in it.
    if (r.status == 0) {
      json document = json::parse(r.out, nullptr, false);
      ASSERT_FALSE(document.is_discarded()) << "variant " << variant;
      EXPECT_EQ(Validate(document), "") << "variant " << variant;
    }
  }
}

// A header of FLAGS and a size field of SIZE, followed by TAIL: the smallest hostile files.
std::string Header(uint64_t size, uint16_t flags = 0, uint8_t major = 3,
                   const std::string& tail = "") {
  // The 20 bytes are the magic with the sub-format ID, the major version and a zero for the minor,
  // two bytes of flags and eight of size, both low byte first. The size is written as given,
  // whether or not it fits the tail, which is what the tests need.
  std::string bytes = "COFREXMP";
  bytes += static_cast<char>(major);
  bytes += '\0';
  bytes += static_cast<char>(flags & 0xFF);
  bytes += static_cast<char>(flags >> 8);
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(size >> (8 * i));
  return bytes + tail;
}

TEST_F(CliTest, HostileHeaderSizesAreReportedNotTrustedInArithmetic) {
  struct Tiny {
    const char* what;
    std::string bytes;
    const char* finding;  // verify's finding, or "" for an intact container
  };
  // The size field counts what follows the header, so 20 is added to get the whole length.
  // 0xFFFFFFFFFFFFFFEC plus 20 is exactly 2^64 and wraps to 0, and 0x7FFFFFFFFFFFFFFF plus 20
  // passes the largest signed value. Both must be found before the sum is used for anything.
  const std::vector<Tiny> files = {
      {"largest signed size", Header(0x7FFFFFFFFFFFFFFF), "impossible size"},
      {"size that wraps negative", Header(0x8000000000000000), "impossible size"},
      {"size that wraps to zero", Header(0xFFFFFFFFFFFFFFEC), "impossible size"},
      {"largest size", Header(0xFFFFFFFFFFFFFFFF), "impossible size"},
      {"huge with a CRC", Header(0x7FFFFFFFFFFFFFFF, 2, 3, "\0\0\0\0"), "impossible size"},
      {"huge with a GUID", Header(0x7FFFFFFFFFFFFFF0, 4, 2, std::string(16, 'g')),
       "impossible size"},
      {"larger than the file", Header(1000), "truncated"},
      {"smaller than the file", Header(0, 0, 3, "xyz"), "3 bytes follow"},
      {"CRC field cut off", Header(4, 2), "truncated"},
      {"header alone", Header(0), ""},
  };
  for (const Tiny& file : files) {
    SCOPED_TRACE(file.what);
    WriteFile(Path("t.cofr"), file.bytes);
    Result verify = Run({"verify", "t.cofr"});
    EXPECT_FALSE(verify.signaled) << verify;
    if (*file.finding == '\0') {
      EXPECT_EQ(verify.status, 0) << verify;
    } else {
      EXPECT_EQ(verify.status, 1) << verify;
      EXPECT_NE(verify.out.find(file.finding), std::string::npos) << verify;
    }
    // Commands that just show the file still succeed on each of these, with damage or without. The
    // finding is for verify to report and for edits to act upon.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"info", "t.cofr"},
                                               {"info", "--json", "t.cofr"},
                                               {"ls", "-r", "--json", "t.cofr"},
                                               {"dump", "t.cofr"},
                                               {"dump", "--json", "t.cofr"}}) {
      Result r = Run(args);
      EXPECT_EQ(r.status, 0) << args[0] << ": " << r;
    }
    Result edit = Run({"set", "t.cofr", "A", "--text", "x"});
    // An edit goes through on the intact file and is refused with 3 on the others, whose bytes
    // must then be unchanged.
    EXPECT_EQ(edit.status, *file.finding == '\0' ? 0 : 3) << edit;
    if (*file.finding != '\0') {
      EXPECT_EQ(FileText(Path("t.cofr")), file.bytes);
    }
  }
  // A header cut short: without the magic no container, after it a truncated one (the
  // missing fields read as zeros).
  for (size_t length : {0, 3, 4, 8, 12, 19}) {
    SCOPED_TRACE(length);
    WriteFile(Path("short.cofr"), Header(0).substr(0, length));
    Result r = Run({"verify", "short.cofr"});
    // Lengths 0 and 3 end inside the four letters of the magic and are no container, so the status
    // is 3. From 4 on the file is recognized as a container that was cut off, which is a finding
    // with status 1.
    EXPECT_EQ(r.status, length < 4 ? 3 : 1) << r;
    if (length >= 4) {
      EXPECT_NE(r.out.find("truncated"), std::string::npos) << r;
    }
  }
}

TEST_F(CliTest, AnImpossibleSizeIsShownAsStoredAndMarkedNeverAsANegativeNumber) {
  // Each field plus the header's 20 bytes passes the largest 64-bit length.
  for (uint64_t field : {0x7FFFFFFFFFFFFFFFULL, 0x7FFFFFFFFFFFFFECULL, 0xFFFFFFFFFFFFFFECULL,
                         0xFFFFFFFFFFFFFFFFULL}) {
    SCOPED_TRACE(field);
    WriteFile(Path("t.cofr"), Header(field));
    const std::string marked = "impossible (the size field holds " + std::to_string(field) + ")";
    const std::string info = Ok({"info", "t.cofr"});
    EXPECT_NE(info.find("\nSize:                 " + marked + "\n"), std::string::npos) << info;
    const std::string dump = Ok({"dump", "t.cofr"});
    EXPECT_NE(dump.find(", size " + marked + ", "), std::string::npos) << dump;
    // A space, a minus sign and a digit would be a negative number, the trace of a size that
    // overflowed on its way to the output.
    EXPECT_FALSE(std::regex_search(info + dump, std::regex(" -[0-9]"))) << info << dump;
    json j = Json({"info", "--json", "t.cofr"});
    EXPECT_TRUE(j["size"].is_null()) << j.dump();
    EXPECT_EQ(j["size_field"].get<uint64_t>(), field);
  }
  // The largest size that can be a length is shown as the length it declares.
  WriteFile(Path("t.cofr"), Header(0x7FFFFFFFFFFFFFEBULL));
  EXPECT_NE(Ok({"info", "t.cofr"}).find("\nSize:                 9223372036854775807 bytes\n"),
            std::string::npos);
  json j = Json({"info", "--json", "t.cofr"});
  EXPECT_EQ(j["size"].get<int64_t>(), INT64_MAX);
  EXPECT_EQ(j["size_field"].get<uint64_t>(), 0x7FFFFFFFFFFFFFEBULL);
}

TEST_F(CliTest, StandardInputIsAContainerAndNewWritesToStandardOutput) {
  const std::string tool = COFFER_CLI_PATH;
  // The tool's path travels in an environment variable, so the command lines can quote it as
  // "$COFFER" and need no escaping of their own.
  auto shell = [&](const std::string& line) {
    return Spawn("sh", {"-c", line}, dir_.path().string(), {"COFFER=" + tool}, true);
  };
  // A payload larger than a pipe holds, so the input is read in many pieces.
  std::string big(3 << 20, '\0');
  // Multiplying the index by a large odd constant and taking higher bits gives bytes without a
  // short period, so a block that was lost, doubled or swapped while reading the pipe would change
  // the content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteFile(Path("big.bin"), big);
  Ok({"set", "sample.cofr", "Big->Blob", "--bytes-from", "big.bin", "--crc"});
  const std::string listing = Ok({"ls", "-r", "sample.cofr"});

  // From a pipe and from a redirected file alike.
  for (const char* feed : {"cat sample.cofr | \"$COFFER\" ", "\"$COFFER\" < sample.cofr "}) {
    SCOPED_TRACE(feed);
    Result ls = shell(std::string(feed) + "ls -r -");
    EXPECT_EQ(ls.status, 0) << ls;
    EXPECT_EQ(ls.out, listing);
    EXPECT_EQ(shell(std::string(feed) + "get - Title").out, "Hello, world\n");
    EXPECT_EQ(shell(std::string(feed) + "cat - 'Big->Blob' > blob.out").status, 0);
    EXPECT_TRUE(FileText(Path("blob.out")) == big) << "the payload read back differs";
    EXPECT_EQ(shell(std::string(feed) + "verify -").status, 0);
  }
  Result junk = shell("echo not a container | \"$COFFER\" info -");
  EXPECT_EQ(junk.status, 3) << junk;
  EXPECT_NE(junk.err.find("Not valid Coffer found.: standard input"), std::string::npos) << junk;

  // An empty container straight into the next command, with and without its CRC.
  for (const char* crc : {"", " --crc"}) {
    // What new writes to its standard output has to be a complete container, including the CRC if
    // asked for, as the second tool has nothing else to go by.
    Result piped = shell("\"$COFFER\" new -" + std::string(crc) + " | \"$COFFER\" verify -");
    EXPECT_EQ(piped.status, 0) << piped;
  }
  EXPECT_FALSE(fs::exists(Path("-")));
}

TEST_F(CliTest, ErrorsNameTheFileAndTheSystemsReason) {
  // A file the system refuses to give: a folder where the file should be.
  fs::create_directory(Path("folder.cofr"));
  const std::vector<Case> cases = {
      {{"ls", "missing.cofr"},
       3,
       "",
       "Error opening file.: missing.cofr: " + SystemReason(ENOENT, "File not found.")},
      {{"rm", "folder.cofr", "X"},
       3,
       "",
       "Error opening file.: folder.cofr: " + SystemReason(EISDIR, "Access denied.")},
      {{"get", "nowhere/x.cofr", "X"},
       3,
       "",
       "nowhere/x.cofr: " + SystemReason(ENOENT, "Path not found.")},
  };
  RunCases(cases, [this](const std::vector<std::string>& a) { return Run(a); });

  // A full disk: the device that is always full, made in the test's folder (a POSIX node).
  if (!ToolIsWindows() && mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    Result full = Run({"extract", "sample.cofr", "Raw", "-o", "full", "--force"});
    EXPECT_EQ(full.status, 4) << full;
    EXPECT_NE(full.err.find("full: "s + strerror(ENOSPC)), std::string::npos) << full;
  }

  // Permissions bind everyone but root, who runs the tool as nobody for them.
  if (ToolIsWindows()) GTEST_SKIP() << kPosixNodes;
  const bool root = geteuid() == 0;
  // Root may read and write files whatever their mode, so the refusals would not happen. Under
  // root the command is put behind setpriv, which changes to user 65534; Spawn then replaces the
  // tool's path inside the arguments as usual.
  const auto runAsUser = [&](std::vector<std::string> args) {
    if (!root) return Run(args);
    args.insert(args.begin(),
                {"--reuid=65534", "--regid=65534", "--clear-groups", COFFER_CLI_PATH});
    return Spawn("setpriv", args, dir_.path().string(), {}, true);
  };
  fs::create_directory(Path("locked"));
  fs::copy_file(Path("sample.cofr"), Path("locked/sample.cofr"));
  if (root) {
    // The other user needs the right to pass through the test's folder to reach anything in it.
    // The files in locked are then given to that user, so that the modes set below are those of
    // their owner.
    fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);
    if (chown(Path("locked").c_str(), 65534, 65534) != 0 ||
        chown(Path("locked/sample.cofr").c_str(), 65534, 65534) != 0) {
      GTEST_SKIP() << "cannot give the files to nobody";
    }
  }
  // A trial run without any file. It tells a tool that cannot be started as this user, for
  // instance for want of setpriv, from a tool that reports a permission error.
  if (runAsUser({"--version"}).status != 0) GTEST_SKIP() << "cannot run the tool as nobody";
  fs::permissions(Path("locked/sample.cofr"), fs::perms::none);
  Result unreadable = runAsUser({"info", "locked/sample.cofr"});
  EXPECT_EQ(unreadable.status, 3) << unreadable;
  EXPECT_NE(unreadable.err.find("locked/sample.cofr: "s + strerror(EACCES)), std::string::npos);
  fs::permissions(Path("locked/sample.cofr"), fs::perms::owner_read | fs::perms::owner_write);
  // The file may be written again, but its folder allows no new entries. A save that prepares a
  // new file beside the old one fails there, and the message must still name the container.
  fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  Result readOnlyFolder = runAsUser({"set", "locked/sample.cofr", "X", "--text", "x"});
  // The folder is opened again before the results are checked, so that the test's folder can be
  // removed even if an expectation fails.
  fs::permissions(Path("locked"), fs::perms::owner_all);
  EXPECT_EQ(readOnlyFolder.status, 3) << readOnlyFolder;
  EXPECT_NE(readOnlyFolder.err.find("locked/sample.cofr: "s + strerror(EACCES)), std::string::npos)
      << readOnlyFolder;
}

TEST_F(CliTest, CompressLeavesFramesThatWouldNotGetSmaller) {
  Ok({"new", "mixed.cofr"});
  // The long run of one letter shrinks a great deal, while one byte and a text of two letters
  // would grow by what the compressed format adds. That makes one frame worth compressing and two
  // that are left, the number in the message.
  Ok({"set", "mixed.cofr", "Text", "--text", std::string(2000, 'a')});
  Ok({"set", "mixed.cofr", "Tiny", "--int8", "1"});
  Ok({"set", "mixed.cofr", "Short", "--text", "Hi"});
  const auto size = [this] { return fs::file_size(Path("mixed.cofr")); };
  const auto before = size();
  Result r = Run({"compress", "mixed.cofr"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_NE(r.err.find("2 frames left uncompressed"), std::string::npos) << r;
  std::string ls = Ok({"ls", "mixed.cofr"});
  EXPECT_NE(Row(ls, "Text").find("compressed"), std::string::npos) << ls;
  EXPECT_EQ(Row(ls, "Tiny").find("compressed"), std::string::npos) << ls;
  EXPECT_LT(size(), before);

  // Nothing left worth compressing: the file stays as it is.
  const std::string once = FileText(Path("mixed.cofr"));
  r = Run({"compress", "mixed.cofr", "Short"});
  EXPECT_NE(r.err.find("1 frame left uncompressed"), std::string::npos) << r;
  // With nothing to change the command must not alter the file, not even by writing it again in a
  // different form.
  EXPECT_EQ(FileText(Path("mixed.cofr")), once);

  Ok({"compress", "mixed.cofr", "--force"});
  // --force compresses the small frames too, though they become larger, and the value is still
  // read correctly.
  EXPECT_NE(Row(Ok({"ls", "mixed.cofr"}), "Tiny").find("compressed"), std::string::npos);
  EXPECT_EQ(Ok({"get", "mixed.cofr", "Tiny"}), "1\n");
}

TEST_F(CliTest, CountsAgreeWithTheirNouns) {
  WriteFile(Path("one.bin"), "x");
  Ok({"new", "one.cofr"});
  Ok({"set", "one.cofr", "One", "--bytes-from", "one.bin", "--crc"});
  Ok({"set", "one.cofr", "Two", "--bytes-from", "raw.bin"});
  EXPECT_NE(Row(Ok({"ls", "one.cofr"}), "One").find("1 byte"), std::string::npos);
  // The check above would also succeed for "1 bytes", which contains "1 byte", so the plural has
  // to be excluded separately.
  EXPECT_EQ(Row(Ok({"ls", "one.cofr"}), "One").find("1 bytes"), std::string::npos);
  EXPECT_NE(Ok({"dump", "one.cofr"}).find("One (bytes, 1 byte, crc)"), std::string::npos);
  EXPECT_NE(Ok({"verify", "one.cofr"}).find("1 frame CRC valid, 1 frame without CRC"),
            std::string::npos);
  // Every JSON document says which layout it follows.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"info", "--json", "one.cofr"},
                                             {"ls", "--json", "one.cofr"},
                                             {"dump", "--json", "one.cofr"},
                                             {"verify", "--json", "one.cofr"}}) {
    EXPECT_EQ(Json(args)["schema_version"], 1) << args[0];
  }
}

TEST_F(CliTest, VersionIsTheProjectsAndNeedsNoCommand) {
  Result r = Run({"--version"});
  EXPECT_EQ(r.status, 0) << r;
  // The expected line is put together by the preprocessor from the build's own version text, so it
  // need not be changed for a new version. The whole output is compared, not a part of it.
  EXPECT_EQ(r.out, "coffer " COFFER_VERSION_STRING "\n") << r;
  EXPECT_EQ(r.err, "") << r;
}

// ---- Windows' own cases: coffer.exe under Wine --------------------------------------------

// The names in a folder, to show that nothing stray was left there.
std::set<std::string> Names(const fs::path& folder) {
  // A set, so that two states of a folder can be compared without regard to the order in which the
  // system lists the entries.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(CliTest, WindowsPathsInEveryFormReachTheSameFile) {
  if (!ToolIsWindows()) GTEST_SKIP() << "Windows paths are the Windows build's";
  fs::create_directory(Path("sub"));
  fs::path deep = Path("sub");
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  // The loop above adds names of 40 letters until the path has at least 300 characters. That is
  // beyond the old Windows limit of 260, while each single name stays short enough for the file
  // system.
  fs::create_directories(deep);
  const std::string frame = "Gr\u00FC\u00DFe->\u540D\u524D";
  const std::string text = "\u00E9t\u00E9 \u6771\u4EAC \U0001F600";
  // Each case pairs the spelling given to the tool with the place where the file must appear on
  // the Unix side. Writing through one and reading through the other shows that both mean the same
  // file.
  const struct {
    const char* what;
    std::string given;  // as the tool is given it
    fs::path file;      // where it must be
  } cases[] = {
      {"drive letter and backslashes", ToolPath(Path("sample.cofr")), Path("sample.cofr")},
      {"relative, with backslashes", "sub\\b.cofr", Path("sub") / "b.cofr"},
      {"mixed separators", "sub/.\\c.cofr", Path("sub") / "c.cofr"},
      {"longer than 260 characters", ToolPath(deep / "long.cofr"), deep / "long.cofr"},
      {"non-ASCII name", "\u00C4rger-\u540D\u524D.cofr", Path("\u00C4rger-\u540D\u524D.cofr")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ok({"set", c.given, frame, "--text-utf8", text});
    EXPECT_EQ(Ok({"get", c.given, frame}), text + "\n");
    EXPECT_NE(Ok({"ls", "-r", c.given}).find(frame), std::string::npos);
    Result verify = Run({"verify", c.given});
    EXPECT_EQ(verify.status, 0) << verify;
    // What the tool wrote, read back by the library under the Unix name.
    coffer::TCoffer container(u"EXMP");
    // The library in this test is the native one, so the container written by the Windows build is
    // checked by a separate build, including the frame names and text outside ASCII.
    ASSERT_EQ(container.LoadFromFile(coffer::FromUtf8(c.file.string())), 0);
    coffer::TCofferFrame* found = container.FindFrame(coffer::FromUtf8(frame));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetText(), coffer::FromUtf8(text));
  }
  EXPECT_EQ(Names(deep), std::set<std::string>{"long.cofr"}) << "no temporary file left";
}

// NUL and CON are devices in every folder: output goes there in place, and no file of that
// name appears.
TEST_F(CliTest, WindowsDevicesTakeOutputInPlace) {
  if (!ToolIsWindows()) GTEST_SKIP() << "device names are the Windows build's";
  const std::set<std::string> before = Names(dir_.path());
  for (const char* device : {"NUL", "nul", "NUL.txt", "CON", "con.log"}) {
    SCOPED_TRACE(device);
    // CON is the console, which Wine gives a program whose output is a terminal.
    const std::vector<std::string> args = {"extract", "sample.cofr", "Doc", "-o", device};
    // The names that begin with N are run with a pipe, and the console names with a terminal. The
    // extension in NUL.txt and con.log makes no difference, as Windows ignores it for devices.
    Result r = device[0] == 'N' || device[0] == 'n' ? Run(args) : RunOnTerminal(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
  }
  Result refused = Run({"new", "NUL", "--force"});
  EXPECT_EQ(refused.status, 3) << "a container is never saved over a device: " << refused;
  // Neither the outputs nor the refused container may have created an entry in the folder, under a
  // device name or a temporary one.
  EXPECT_EQ(Names(dir_.path()), before);
}

// The key from the environment and from a file named the Windows way, as Notepad saves it
// (CR LF at the end), with letters outside ASCII: both give the same key.
TEST_F(CliTest, WindowsKeysFromTheEnvironmentAndAFileAgree) {
  if (!ToolIsWindows()) GTEST_SKIP() << "Windows paths are the Windows build's";
  const std::string before = Ok({"ls", "-r", "sample.cofr"});
  // A key file is bytes and COFFER_KEY text: in ASCII they are one key.
  const std::string key = "cle kljuch";
  // The file ends with CR LF, and the environment variable has no line end. Decrypting with the
  // variable succeeds only if both characters were removed from the key read from the file.
  WriteFile(Path("key.txt"), key + "\r\n");
  Ok({"encrypt", "sample.cofr", "--method", "xor", "--key-file", ToolPath(Path("key.txt"))});
  EXPECT_NE(Row(Ok({"ls", "sample.cofr"}), "Title").find("(encrypted)"), std::string::npos);
  Result dec = Run({"decrypt", "sample.cofr"}, {"COFFER_KEY=" + key});
  EXPECT_EQ(dec.status, 0) << dec;
  EXPECT_EQ(Ok({"ls", "-r", "sample.cofr"}), before);
  // Text outside the ANSI code page cannot be kept by XOR: the tool says so.
  Result lossy = Run({"encrypt", "sample.cofr", "--method", "xor"},
                     {"COFFER_KEY=cl\u00E9 \u043A\u043B\u044E\u0447"});
  // The command still succeeds, with a warning on stderr that characters of the key were lost.
  EXPECT_EQ(lossy.status, 0) << lossy;
  EXPECT_NE(lossy.err.find("ANSI code page"), std::string::npos) << lossy;
}

// A file another Windows program holds open cannot be opened shared with nobody, as an edit
// opens it, nor for reading while that program may write it: the tool says the file is in use
// and exits with 3, or with --wait waits until the program lets go.
TEST_F(CliTest, WindowsFilesAnotherProgramHoldsAreInUseOrWaitedFor) {
  if (!ToolIsWindows()) GTEST_SKIP() << "sharing modes are Windows'";
  // The script host holds the file open for appending from "held" until "release" appears.
  // (Wine's host has no WScript.Sleep: a command run to its end paces the loop.)
  WriteFile(Path("hold.vbs"),
            "Set fso = CreateObject(\"Scripting.FileSystemObject\")\r\n"
            "Set shell = CreateObject(\"WScript.Shell\")\r\n"
            "Set f = fso.OpenTextFile(\"sample.cofr\", 8)\r\n"
            "fso.CreateTextFile(\"held\").Close\r\n"
            "Do Until fso.FileExists(\"release\")\r\n"
            "  shell.Run \"cmd /c exit\", 0, True\r\n"
            "Loop\r\n"
            "f.Close\r\n");
  // These are the words in front of the tool, such as wine, so the script host runs in the same
  // way as the tool does. If the tool is started directly there are none, and cscript itself
  // becomes the program.
  std::vector<std::string> host(ToolCommand().begin(), ToolCommand().end() - 1);
  host.insert(host.end(), {"cscript", "//nologo", "hold.vbs"});
  // The script runs until it is told to stop and Spawn returns when it has ended, so it needs a
  // thread of its own. The two files held and release are how the test and the script signal each
  // other.
  std::thread holder([&] {
    Result held = Spawn(host[0], {host.begin() + 1, host.end()}, dir_.path().string(), {}, true);
    EXPECT_EQ(held.status, 0) << held;
  });
  // Waits at most 600 times 100 milliseconds, one minute, for the script to report that it has
  // opened the file.
  for (int tries = 0; !fs::exists(Path("held")) && tries < 600; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!fs::exists(Path("held"))) WriteFile(Path("release"), "");  // let the thread end
  ASSERT_TRUE(fs::exists(Path("held"))) << "the script host never held the file";
  const std::string before = FileText(Path("sample.cofr"));
  const std::vector<Case> refused = {
      {{"set", "sample.cofr", "Other", "--text", "x"}, 3, "", "in use by another process"},
      {{"rm", "sample.cofr", "Title"}, 3, "", "in use by another process"},
      {{"get", "sample.cofr", "Title"}, 3, "", "in use by another process"},
  };
  RunCases(refused, [this](const std::vector<std::string>& a) { return Run(a); });
  Result waited;
  std::thread waiter([&] {
    waited = Run({"set", "sample.cofr", "Waited", "--text", "w", "--wait", "60"});
  });
  // Two seconds give the waiting editor time to start and meet the held file. The content is then
  // compared, to show that it is waiting and has not saved past the other program.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(FileText(Path("sample.cofr")), before) << "nothing saved while the file is held";
  WriteFile(Path("release"), "");
  holder.join();
  waiter.join();
  EXPECT_EQ(waited.status, 0) << waited;
  EXPECT_EQ(Ok({"get", "sample.cofr", "Waited"}), "w\n");
}

// What Windows shows in the file's properties: the project's version, in the fixed part of
// the version resource and as text.
TEST(CliWindowsTest, TheToolCarriesTheProjectVersion) {
  if (!ToolIsWindows()) GTEST_SKIP() << "the version resource is the Windows build's";
  const std::string exe = FileText(ToolCommand().back());
  // Text in a version resource is UTF-16 with the low byte first, so an ASCII string is found by
  // putting a zero byte after each character.
  auto u16 = [](const std::string& ascii) {
    std::string wide;
    for (char c : ascii) wide += std::string{c, '\0'};
    return wide;
  };
  // Puts four bytes together from the last to the first, since the resource stores numbers with
  // the low byte first. The cast to an unsigned byte keeps values above 0x7F from being extended
  // with a sign.
  auto u32At = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(exe[at + i]);
    return v;
  };
  const size_t fixed = exe.find("\xBD\x04\xEF\xFE");  // the fixed part's signature
  ASSERT_NE(fixed, std::string::npos);
  // The file version is two 32-bit numbers, 8 and 12 bytes behind the signature, each with two
  // 16-bit parts. Version 1.2.3 would be 0x00010002 and 0x00030000, with the last part zero.
  EXPECT_EQ(u32At(fixed + 8), uint32_t{COFFER_VERSION_MAJOR} << 16 | COFFER_VERSION_MINOR);
  EXPECT_EQ(u32At(fixed + 12), uint32_t{COFFER_VERSION_PATCH} << 16);
  for (const char* key : {"FileVersion", "ProductVersion"}) {
    const size_t at = exe.find(u16(key) + std::string(2, '\0'));
    ASSERT_NE(at, std::string::npos) << key;
    // The value follows its key, aligned to four bytes.
    const std::string value = u16(COFFER_VERSION_STRING) + std::string(2, '\0');
    // Between the key and its value lie the terminator of two bytes and the padding to a multiple
    // of four, and the bound leaves room for these. A value that is not found gives npos, which is
    // larger than any bound, and fails as well.
    EXPECT_LE(exe.find(value, at), at + u16(key).size() + 6) << key;
  }
}

// ---- Memory by blocks, not by values --------------------------------------------------

class CliMemoryTest : public CliTest {
 protected:
  void SetUp() override {
    // The conditions are checked before the base class copies the sample. A skip in SetUp also
    // keeps the body of the test from running.
    if (kSanitized) GTEST_SKIP() << kSanitizedLimit;
    if (ToolIsWindows()) GTEST_SKIP() << kNativeLimit;
    CliTest::SetUp();
  }
  // Adds a frame of the type over a made-up payload, compressed unless plain.
  static void Add(coffer::TCoffer& c, const String& id, uint8_t type, MadeUpPayload* payload,
                  bool plain = false) {
    coffer::TCofferFrame* f = c.AddFrame(id);
    ASSERT_NE(f->SetStream(payload, true), nullptr);
    if (!plain) {
      // The payload is read from its stream and compressed here, so a value of 100 MiB becomes a
      // small one. The type is set last: until then the frame is treated as plain bytes whatever
      // the payload stands for.
      ASSERT_TRUE(f->Compress());
    }
    f->FrameType = type;
  }
  void Save(coffer::TCoffer& c, const std::string& name) {
    ASSERT_EQ(c.SaveToFile(coffer::FromUtf8(Path(name).string())), 0);
  }
  Result RunLimited(int64_t kib, const std::vector<std::string>& args) {
    // The leading colons reach the free function, which this member of the same name would
    // otherwise hide, and the call would not find it.
    return ::RunLimited(dir_.path(), kib, args);
  }
};

TEST_F(CliMemoryTest, ReadingCommandsShowValuesOfAnySizeWithinABoundOfMemory) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  {  // Small on disk: compressed values larger than the memory the tool may take.
    coffer::TCoffer c(u"EXMP");
    // The prefixes spell out the stored layout: encoding byte 3, and for the comment the language,
    // the encoding, the description with its terminator and the encoding of the text. In the
    // embedded file the long run lies between the type and the description, so it is the file name
    // that is 64 MiB long.
    Add(c, u"Text", coffer::cfftText, new MadeUpPayload("\x03", 100 * kMiB, 'a', ""));
    Add(c, u"Comment", coffer::cfftTextWithDescriptionAndLangugageID,
        new MadeUpPayload(std::string("eng\x03Remark\0\x03", 12), 100 * kMiB, 'c', ""));
    Add(c, u"File", coffer::cfftBinaryGEOB,
        new MadeUpPayload(std::string("\x03text/plain\0", 12), 64 * kMiB, 'n',
                          std::string("\0About\0OBJECT", 13)));
    Save(c, "packed.cofr");
  }
  {  // A plain 40 MiB text: the one file here as large as its value.
    coffer::TCoffer c(u"EXMP");
    Add(c, u"Plain", coffer::cfftText, new MadeUpPayload("\x03", 40 * kMiB, 'p', ""), true);
    Save(c, "plain.cofr");
  }
  // Listings cut a long text and add its full length, which the tool can know only by reading it
  // to the end. The number is that of the characters in the value, 41943040 for the text of 40
  // MiB.
  const std::string cut = "... (" + std::to_string(40 * kMiB) + " characters)";
  const std::string longName = "... (" + std::to_string(64 * kMiB) + " characters)";
  // For get the sizes follow from the values: the text and a newline, or 100 MiB and 14 bytes for
  // the comment, as "eng: Remark: " has 13 characters and the newline is one more.
  const struct {
    std::vector<std::string> args;
    int status;
    size_t outSize;     // 0: not checked
    std::string shows;  // found in stdout, or in stderr on failure
  } cases[] = {
      {{"get", "packed.cofr", "Text"}, 0, 100 * kMiB + 1, "aaaa"},
      {{"get", "packed.cofr", "Comment"}, 0, 100 * kMiB + 14, "eng: Remark: cccc"},
      {{"get", "packed.cofr", "File"}, 0, 0, longName + " (text/plain, 6 bytes): About"},
      {{"extract", "packed.cofr", "File", "-o", "-"}, 0, 6, "OBJECT"},
      {{"extract", "packed.cofr", "File"}, 4, 0, "characters long); give -o OUT"},
      {{"ls", "plain.cofr"}, 0, 0, "pppp" + cut},
      {{"dump", "plain.cofr"}, 0, 0, "pppp" + cut},
      {{"dump", "--full", "plain.cofr"}, 0, 0, "pppp\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
    // 64 * 1024 KiB is 64 MiB for the whole address space, with the program and its libraries
    // included. The compressed values of 64 and 100 MiB cannot be held in it even once.
    Result r = RunLimited(64 * 1024, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.outSize != 0) {
      EXPECT_EQ(r.out.size(), c.outSize);
    }
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.shows), std::string::npos)
        << r.out.substr(0, 300) << r.err;
  }

  // JSON holds every value whole, written as it is read.
  for (const char* command : {"ls", "dump"}) {
    SCOPED_TRACE(command);
    Result r = RunLimited(64 * 1024, {command, "--json", "plain.cofr"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json document = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded());
    EXPECT_EQ(Validate(document), "");
    // The value is compared in full, since a tool that writes a string piece by piece could lose
    // or repeat something where two pieces meet.
    EXPECT_EQ(document["frames"][0]["value"].get<std::string>(), std::string(40 * kMiB, 'p'));
  }
  Result r = RunLimited(64 * 1024, {"ls", "--json", "packed.cofr"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Validate(json::parse(r.out)), "");
}

TEST_F(CliMemoryTest, ANameCostsItsOwnSizeOnceAndAnUnterminatedOneNothing) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  // UTF-8 names; each record holds one int8.
  const auto record = [](const std::string& name, char value) {
    // After the name come its terminator, the size 1 in eight bytes, two bytes of flags and the
    // type 0x0C: twelve bytes, with the one byte of the value behind them.
    return name + std::string("\0\x01\0\0\0\0\0\0\0\0\0\x0c", 12) + value;
  };
  const auto write = [&](const std::string& file, const std::string& head, char fill, int64_t count,
                         const std::string& tail) {
    std::ofstream out(Path(file), std::ios::binary);
    // The size in the header is computed from the parts, so the container as such is consistent,
    // and the flag 1 says that the names are UTF-8. What is wrong in a file is then just what the
    // caller put there.
    out << Header(head.size() + count + tail.size(), 0x0001) << head;
    const std::string block(kMiB, fill);
    for (int64_t left = count; left > 0; left -= kMiB) out << block.substr(0, left);
    out << tail;
  };
  // 100 MiB of a name that runs to the end of the container: damage, never decoded.
  write("unterminated.cofr", record("first", 1), 'n', 100 * kMiB, "");
  // A 16 MiB name (32 MiB of UTF-16) with its record: held once, not once more aside.
  write("long.cofr", record("first", 1), 'm', 16 * kMiB, record("", 2));
  const std::string longName(16 * kMiB, 'm');
  const struct {
    std::vector<std::string> args;
    std::string shows;  // in stdout
  } cases[] = {
      {{"info", "unterminated.cofr"}, "frame name without terminator"},
      {{"ls", "unterminated.cofr"}, "first"},
      {{"ls", "-r", "unterminated.cofr"}, "first"},
      {{"info", "long.cofr"}, "2 top-level"},
      {{"ls", "long.cofr"}, longName},
      {{"ls", "-r", "long.cofr"}, longName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
    Result r = RunLimited(64 * 1024, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out.substr(0, 300) << r.err;
    // The letters of the name without an end must not be printed, either as a frame or as part of
    // a warning.
    EXPECT_EQ(r.out.find("nnnn"), std::string::npos) << "no frame for the unterminated name";
  }
}

TEST_F(CliMemoryTest, CompressDeflatesALargePayloadToDiskNotMemory) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  std::string data(96 * kMiB, '\0');  // incompressible: deflated it is as large
  std::mt19937_64 random(7);
  // Eight bytes are written at a time, and the size is a multiple of eight, so the whole string is
  // filled with random bits.
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    const uint64_t v = random();
    std::memcpy(&data[i], &v, 8);
  }
  WriteFile(Path("random.bin"), data);
  ASSERT_EQ(Run({"set", "big.cofr", "Blob", "--bytes-from", "random.bin"}).status, 0);
  // The input is removed before the folder is listed, so the list holds just what is to remain
  // after the command.
  fs::remove(Path("random.bin"));
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = files();

  Result r = RunLimited(64 * 1024, {"compress", "big.cofr", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string packed = Run({"cat", "big.cofr", "Blob"}).out;
  // Random data does not get smaller, and the zlib framing makes it larger than the input. As
  // --force was given it is stored all the same, which makes the compressed form too large for the
  // memory limit and shows that it went to disk.
  EXPECT_GT(packed.size(), data.size());
  EXPECT_EQ(packed.substr(0, 2), "\x78\xDA") << "zlib at level 9";
  EXPECT_EQ(Run({"verify", "big.cofr"}).status, 0);
  EXPECT_EQ(files(), before) << "no temporary file left behind";

  ASSERT_EQ(Run({"decompress", "big.cofr"}).status, 0);
  // Read back in full after the round trip. The comparison is inside EXPECT_TRUE so that a failure
  // does not print two strings of 96 MiB.
  EXPECT_TRUE(Run({"cat", "big.cofr", "Blob"}).out == data) << "the same bytes back";
}

TEST_F(CliMemoryTest, DecompressKeepsOneLimitForTheCommandAndHoldsNothingInMemory) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  {
    coffer::TCoffer c(u"EXMP");
    for (const char16_t* id : {u"A", u"B", u"C"}) {
      Add(c, id, coffer::cfftBinary, new MadeUpPayload("", 100 * kMiB, 'z', ""));
    }
    Save(c, "bombs.cofr");
  }
  const std::string before = FileText(Path("bombs.cofr"));
  // The three payloads inflate to 314572800 bytes in all. The first limit is above each of them
  // alone but below the sum, so a limit counted for each frame would not stop the command. It
  // comes first, because the second run changes the file.
  for (const char* limit : {"250000000", "1073741824"}) {  // the first the default's share
    SCOPED_TRACE(limit);
    Result r = RunLimited(160 * 1024, {"decompress", "bombs.cofr", "--max-inflate", limit});
    if (std::string(limit) == "250000000") {
      EXPECT_EQ(r.status, 4) << r.err;
      EXPECT_NE(r.err.find("in all"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
      EXPECT_EQ(FileText(Path("bombs.cofr")), before);
    } else {
      // 300 MiB inflated under a 160 MiB address space: on disk until the save.
      EXPECT_EQ(r.status, 0) << r.err;
      // Inflated, the file has to hold the three payloads of 100 MiB and its records, so it is
      // larger than 300 MiB.
      EXPECT_GT(fs::file_size(Path("bombs.cofr")), static_cast<uintmax_t>(300 * kMiB));
    }
  }
  EXPECT_EQ(Run({"verify", "bombs.cofr"}).status, 0);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    left.push_back(entry.path().filename().string());
  }
  // The four are the three files that SetUp copies and bombs.cofr.
  EXPECT_EQ(left.size(), 4u) << "no temporary file left behind";
}

// ---- Columns by display width --------------------------------------------------------------

TEST(DisplayWidth, CountsTerminalColumnsNotBytes) {
  struct Case {
    const char* what;
    std::string text;
    size_t width;
  };
  // In the last group each byte that is not part of valid UTF-8 counts as one column, the width of
  // a replacement character: two for an overlong slash, three for an encoded surrogate. Combining
  // marks and joiners add nothing to the letter before them, and wide characters take two columns.
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"ASCII", "NAME", 4},
      {"Latin-1, precomposed", "Gr\u00F6\u00DFe", 5},
      {"Latin-1, decomposed: o and a combining diaeresis", "Gro\u0308\u00DFe", 5},
      {"a combining acute accent alone after a letter", "e\u0301", 1},
      {"CJK ideographs", "\u65E5\u672C\u8A9E", 6},
      {"CJK beyond the BMP (plane 2)", "\U00020000", 2},
      {"Hangul syllable", "\uD55C", 2},
      {"conjoining Hangul: the vowel and final take no column", "\u1112\u1161\u11AB", 2},
      {"fullwidth forms", "\uFF21\uFF22\uFF23", 6},
      {"ideographic space", "\u3000", 2},
      {"halfwidth katakana stay narrow", "\uFF76\uFF80", 2},
      {"emoji", "\U0001F600", 2},
      {"an emoji in the BMP", "\u231A", 2},
      {"zero-width space and joiner", "a\u200Bb\u200D", 2},
      {"a Cyrillic letter with a combining mark", "\u0439\u0483", 1},
      {"control characters (shown as escapes)", "\t\x1B", 0},
      {"a byte that starts nothing",
       "a\xFF"
       "b",
       3},
      {"a sequence cut short", "\xE6\x97", 2},
      {"an overlong slash", "\xC0\xAF", 2},
      {"an encoded surrogate", "\xED\xA0\x80", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(coffer::cli::DisplayWidth(c.text), c.width) << c.what;
}

// Names whose bytes outnumber their columns, and one whose columns outnumber its characters:
// the TYPE column starts in the same terminal column on every line.
TEST_F(CliTest, LsAlignsNamesByTheColumnsTheyTake) {
  for (const char* name : {"Gr\u00F6\u00DFe", "\u65E5\u672C\u8A9E", "a"}) {
    Ok({"set", "wide.cofr", name, "--text", "x"});
  }
  const std::string ls = Ok({"ls", "wide.cofr"});
  const std::vector<std::string> lines = Lines(ls);
  // The header and the three frames, in the order in which they were set.
  ASSERT_EQ(lines.size(), 4u) << ls;
  // The name column is 6 wide, as wide as the ideographs; two spaces follow it.
  EXPECT_NE(lines[0].find("  NAME    TYPE"), std::string::npos) << ls;
  // Five columns of name and one of padding fill the column of 6, and the gap of two follows, so
  // three spaces are expected. The single letter a needs five of padding and is followed by seven.
  // Padding by bytes would give the first name too few, because two of its letters take two bytes
  // each.
  EXPECT_NE(lines[1].find("  Gr\u00F6\u00DFe   text"), std::string::npos) << ls;
  EXPECT_NE(lines[2].find("  \u65E5\u672C\u8A9E  text"), std::string::npos) << ls;
  EXPECT_NE(lines[3].find("  a       text"), std::string::npos) << ls;
}

#else

// Without the tool nothing above is compiled. This one test then stands in the report as skipped,
// so that the absence of the others can be seen.
TEST(CliTest, ToolNotBuilt) { GTEST_SKIP() << "the coffer tool is not part of this build"; }

#endif

}  // namespace
