// SPDX-License-Identifier: MIT
// coffer: inspect, verify, extract and edit containers from a shell or a script.
//
// The command line is parsed by CLI11; every command is a function of Options that returns
// the exit status or throws CommandError / UsageError. Nothing escapes main: whatever a file
// holds, the tool ends with one of the documented exit statuses and a one-line message.
#include <coffer/Version.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "console.h"
#include "format.h"

namespace coffer::cli {
namespace {

using Command = int (*)(const Options&);

// Pairs a command's CLI11 parser with the function that carries it out. CLI11 owns the app, so the
// pointer stays good as long as the Parser's app_ does.
struct Subcommand {
  CLI::App* app;
  Command run;
};

// Options whose value lands in a std::optional: CLI11 fills a plain string, copied afterwards.
struct OptionalBinding {
  // Its count() tells an option given with an empty string from one not given at all, which the
  // plain string could not.
  CLI::Option* option;
  std::string* value;
  std::optional<std::string>* target;
};

// A failure's message, with what to install when the crypto library could not be loaded.
std::string WithHint(const std::string& message) {
  // The hint is chosen from the message text alone; a message with no matching hint passes through
  // unchanged.
  const std::string hint = CryptoLibraryHint(message);
  return hint.empty() ? message : message + " (" + hint + ")";
}

// The constructor binds the options to members of this object, and Run parses, copies the results
// into options_ and calls the chosen command. CLI11 writes through those bindings, so the object
// must stay where it was built. Run is meant for one call: valueOptionCount is added to, not
// reset.
class Parser {
 public:
  Parser() : app_("Inspect, verify, extract and edit Coffer containers.", "coffer") {
    // Exactly one command has to be given; a command line without one fails in parse and ends as a
    // usage error.
    app_.require_subcommand(1);
    // The library's version, which is the tool's: a shared build reports the one it runs with.
    app_.set_version_flag("--version", std::string("coffer ") + coffer::Version());
    app_.footer(
        "PATH names a frame: its name, or names joined by \"->\" (quote it in a shell).\n"
        "FILE '-' reads the container from standard input (info, ls, dump, cat, get, extract,\n"
        "verify); 'new -' writes to standard output. Edits refuse '-': they replace a file.\n"
        "Exit status: 0 done, 1 verify found a mismatch, 2 usage error, 3 the container could\n"
        "not be read or written, 4 any other failure (get: 1 for a value whose CRC fails).\n"
        "Errors name the file and the reason the system gave. DES and XOR are not secure.\n"
        "Run 'coffer COMMAND --help' for more.");
    // Runs in the constructor's body, when the members declared after app_ exist and can be bound
    // to options.
    Build();
  }

  // The exit status of the whole run.
  int Run(std::vector<std::string> arguments) {
    // CLI11 takes the arguments without the program name, last first.
    if (!arguments.empty()) arguments.erase(arguments.begin());
    // Reads arguments[0], so it may be called only once the list is known not to be empty; the
    // tests before none_of see to that.
    const auto named = [&arguments](const Subcommand& sub) {
      return sub.app->get_name() == arguments[0];
    };
    // An unknown first word is caught before CLI11 sees it, so that the message can suggest a
    // command. Words starting with "-" go on to CLI11, which handles --help and --version, and so
    // does an empty command line.
    if (!arguments.empty() && !arguments[0].starts_with("-") &&
        std::none_of(subcommands_.begin(), subcommands_.end(), named)) {
      // The word is echoed to a terminal, so its control characters are escaped first.
      std::string message = "unknown command '" + Printable(arguments[0]) + "'";
      if (const char* near = NearestCommand(arguments[0])) {
        message += "; did you mean '" + std::string(near) + "'?";
      }
      return ShowUsage(message, nullptr);
    }
    try {
      std::reverse(arguments.begin(), arguments.end());
      app_.parse(arguments);
    } catch (const CLI::ParseError& e) {
      // CLI11 reports --version the same way, as an exception with exit code 0; exit prints the
      // text asked for. Other parse errors drop CLI11's own code and end with kExitUsage.
      if (e.get_exit_code() == 0) return app_.exit(e);  // --help
      return ShowUsage(e.what(), ParsedCommand());
    }
    // A target is assigned only when its option was given, so a command sees nullopt for "not
    // given" and an empty string for --text "".
    for (const OptionalBinding& b : optionals_) {
      if (b.option->count() > 0) *b.target = *b.value;
    }
    // Counts options, not their arguments: --info with its description and text holds two results
    // but adds one. Nothing is refused here; the total is left in options_ for the command.
    for (CLI::Option* option : valueOptions_) {
      if (option->count() > 0) ++options_.valueOptionCount;
    }
    // intOptions_[i] and intValues_[i] belong to the same option. "--int16 5" sets intKind to
    // "int16" and intValue to the text "5", still unconverted. If two kinds are given the later in
    // the list stays, and valueOptionCount shows that there were two.
    for (size_t i = 0; i < intOptions_.size(); ++i) {
      if (intOptions_[i].first->count() > 0) {
        options_.intKind = intOptions_[i].second;
        options_.intValue = intValues_[i];
      }
    }
    // The number travels as text with its width beside it. With both options given the 32-bit one
    // is taken here, while valueOptionCount has counted both.
    if (float32_->count() > 0) {
      options_.floatBits = 32;
      options_.floatValue = float32Value_;
    } else if (float64_->count() > 0) {
      options_.floatBits = 64;
      options_.floatValue = float64Value_;
    }

    // Failures of the command itself, apart from those of parsing. bad_alloc derives from
    // std::exception, so its handler has to stand before the general one.
    try {
      // One command is required, so after a successful parse one of these apps is marked as parsed
      // and the return below the loop is not reached.
      for (const Subcommand& sub : subcommands_) {
        if (sub.app->parsed()) return Finish(sub.run(options_));
      }
      return kExitUsage;
    } catch (const UsageError& e) {
      return ShowUsage(e.what(), ParsedCommand());
    } catch (const CommandError& e) {
      std::fprintf(stderr, "coffer: %s\n", WithHint(e.what()).c_str());
      // The command picks its own exit status here, unlike the other handlers, whose status is
      // fixed.
      return e.exitCode();
    } catch (const std::bad_alloc&) {
      // A fixed text, because building one with WithHint would need memory just when there is
      // none.
      std::fprintf(stderr, "coffer: out of memory\n");
      return kExitFailure;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "coffer: %s\n", WithHint(e.what()).c_str());
      return kExitFailure;
    }
  }

 private:
  // A command's status, unless stdout could not take its output.
  static int Finish(int status) {
    // stdout is buffered, so a full disk may show only at this flush. ferror adds the case of an
    // earlier write that failed although the last flush went through.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "coffer: error writing to standard output\n");
      return kExitFailure;
    }
    return status;
  }

  // A usage error: the message and the usage line of the command (or of the tool), not the
  // whole help, which --help shows.
  int ShowUsage(const std::string& message, const CLI::App* command) {
    std::string usage;
    if (command != nullptr) {
      const std::string name = "coffer " + command->get_name();
      // get_name gives "ls" alone, so the program's name is put in front to make the usage line
      // read "coffer ls ...".
      usage = CLI::Formatter().make_usage(command, name) + "Run '" + name + " --help' for more.\n";
    } else {
      usage = "Usage: coffer COMMAND [OPTIONS] FILE ...\nCommands:";
      for (const Subcommand& sub : subcommands_) usage += " " + sub.app->get_name();
      usage += "\nRun 'coffer --help' for more.\n";
    }
    // The message is an argument, not the format, so a "%" in a file name or a mistyped word is
    // printed as it stands.
    std::fprintf(stderr, "coffer: %s\n%s", message.c_str(), usage.c_str());
    return kExitUsage;
  }

  // The command the command line named, if any.
  const CLI::App* ParsedCommand() const {
    // Also works after a failed parse: a command that was recognised before the error is marked as
    // parsed, and its usage line can be shown.
    for (const Subcommand& sub : subcommands_) {
      if (sub.app->parsed()) return sub.app;
    }
    return nullptr;
  }

  // The command nearest to a mistyped one, counting a swap of two neighbours as one edit;
  // none when every one is more than two edits away or as far as the word is long.
  const char* NearestCommand(const std::string& word) const {
    // Points into the name CLI11 keeps for the command, so it is valid as long as app_ is.
    const char* best = nullptr;
    // The limit is exclusive. A word of three letters or more allows two edits, a word of two
    // letters one, and a single letter none, since otherwise replacing the whole word would count
    // as a near match.
    size_t bestDistance = std::min<size_t>(3, word.size());
    for (const Subcommand& sub : subcommands_) {
      const std::string& name = sub.app->get_name();
      // d[i][j] is the number of edits that turn the first i characters of word into the first j
      // of name; the last cell is the answer. The extra row and column stand for the empty prefix,
      // reached by i deletions or j insertions.
      std::vector<std::vector<size_t>> d(word.size() + 1, std::vector<size_t>(name.size() + 1));
      for (size_t i = 0; i <= word.size(); ++i) d[i][0] = i;
      for (size_t j = 0; j <= name.size(); ++j) d[0][j] = j;
      for (size_t i = 1; i <= word.size(); ++i) {
        for (size_t j = 1; j <= name.size(); ++j) {
          const size_t cost = word[i - 1] == name[j - 1] ? 0 : 1;
          // The cheapest of dropping a character of word, adding one of name, or replacing one,
          // which is free when the two are equal.
          d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
          // Two neighbours in swapped order cost one edit on top of the prefixes before them. For
          // "sl" against "ls" this gives d[0][0] + 1 = 1 instead of 2; the limit for two letters
          // is 2, exclusive, so "ls" is suggested only because of this step.
          if (i > 1 && j > 1 && word[i - 1] == name[j - 2] && word[i - 2] == name[j - 1]) {
            d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
          }
        }
      }
      // The comparison is strict, so of two equally near commands the one registered first wins.
      if (d[word.size()][name.size()] < bestDistance) {
        bestDistance = d[word.size()][name.size()];
        best = name.c_str();
      }
    }
    return best;
  }

  // Commands have to be added through here: one added to app_ directly would parse, but Run would
  // not find it to call and the usage text would not list it.
  CLI::App* Add(const char* name, const char* help, Command run) {
    CLI::App* sub = app_.add_subcommand(name, help);
    subcommands_.push_back({sub, run});
    return sub;
  }

  // A name without dashes makes a positional argument, and CLI11 fills those in the order they
  // were added, so a command must call this before it adds its PATH. All commands bind the same
  // options_.file, which works because one command runs at a time.
  void AddFile(CLI::App* sub, const char* help = "Container file ('-': standard input)") {
    sub->add_option("FILE", options_.file, help)->required()->type_name("");
  }
  void AddGroup(CLI::App* sub) {
    sub->add_option("--group", options_.group, "Grouping context of the path (default 0)")
        ->type_name("N");
  }
  void AddAcceptDamage(CLI::App* sub) {
    sub->add_flag("--accept-damage", options_.acceptDamage,
                  "Save what could be read of a damaged container (drops the rest)");
  }
  void AddWait(CLI::App* sub) {
    // The check accepts 0 to 31,536,000 seconds, which is 365 days; anything outside is a usage
    // error before the command starts.
    sub->add_option(
           "--wait", options_.waitSeconds,
           "Wait up to this long for another process editing FILE (default 0: fail at once)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 86400.0 * 365));
  }
  // The smallest limit is 1, so 0 is refused and cannot be used to mean "no limit". The number in
  // the help is text only and sets nothing; it has to be kept equal to the default in Options.
  void AddMaxInflate(CLI::App* sub) {
    sub->add_option("--max-inflate", options_.maxInflate,
                    "Most bytes a payload may inflate to in memory (1073741824)")
        ->type_name("BYTES")
        ->check(CLI::Range(int64_t{1}, std::numeric_limits<int64_t>::max()));
  }
  void AddThreads(CLI::App* sub) {
    sub->add_option("-j,--jobs", options_.threads,
                    "Frames handled at once, on this many threads (default 0: one per core)")
        ->type_name("N")
        ->check(CLI::Range(0, 4096));
  }
  // target receives the value after parsing and must outlive the parser's run. isValue is true for
  // the options that supply the value of set, which Run counts; companions such as --mime pass
  // false.
  void AddOptional(CLI::App* sub, const char* name, std::optional<std::string>& target,
                   const char* help, bool isValue, const char* typeName = "TEXT") {
    // CLI11 and OptionalBinding both keep the address of this string. A deque leaves its elements
    // in place when it grows at the end; a vector would move them.
    std::string& value = storage_.emplace_back();
    CLI::Option* option = sub->add_option(name, value, help)->type_name(typeName);
    optionals_.push_back({option, &value, &target});
    if (isValue) valueOptions_.push_back(option);
  }

  // The order of the calls is the order of the command list in the usage text, and it settles ties
  // in NearestCommand.
  void Build() {
    CLI::App* sub = Add("info", "Show the header and the frame counts", CmdInfo);
    AddFile(sub);
    AddWait(sub);
    sub->add_flag("--json", options_.json, "Print one JSON document");

    sub = Add("ls", "List the frames of the list at PATH (top level by default)", CmdLs);
    AddFile(sub);
    AddWait(sub);
    sub->add_option("PATH", options_.path, "Frame whose sub-frames are listed")->type_name("");
    sub->add_flag("-r,--recursive", options_.recursive, "List every depth, with full paths");
    sub->add_flag("--json", options_.json, "Print one JSON document");
    AddGroup(sub);

    sub = Add("dump", "Show the whole tree with typed values", CmdDump);
    AddFile(sub);
    AddWait(sub);
    sub->add_flag("--json", options_.json, "Print one JSON document");
    sub->add_flag("--full", options_.full, "Show texts whole rather than their beginning");

    sub = Add("cat", "Write the frame's payload, exactly as stored, to stdout", CmdCat);
    AddFile(sub);
    AddWait(sub);
    sub->add_option("PATH", options_.path, "Frame")->required()->type_name("");
    AddGroup(sub);

    sub = Add("get", "Print the frame's value as text, decoded by its type", CmdGet);
    AddFile(sub);
    AddWait(sub);
    sub->add_option("PATH", options_.path, "Frame")->required()->type_name("");
    AddGroup(sub);
    AddMaxInflate(sub);
    // The same field as AddAcceptDamage sets, bound here with its own help because get prints a
    // value and saves nothing.
    sub->add_flag("--accept-damage", options_.acceptDamage,
                  "Print the value even when its CRC fails (exit status 1 otherwise)");

    sub = Add("extract", "Write an embedded file (or a frame's payload) to a file", CmdExtract);
    AddFile(sub);
    AddWait(sub);
    sub->add_option("PATH", options_.path, "Frame")->required()->type_name("");
    sub->add_option("-o,--output", options_.output,
                    "Output file; '-' is stdout (default: the stored file name)")
        ->type_name("OUT");
    sub->add_flag("--force", options_.force, "Replace an existing output file");
    AddGroup(sub);
    AddMaxInflate(sub);  // an embedded file's header is read in memory

    sub = Add("verify", "Check the container CRC and every frame CRC", CmdVerify);
    AddFile(sub);
    AddWait(sub);
    sub->add_flag("--json", options_.json, "Print one JSON document");
    AddThreads(sub);

    sub = Add("new", "Write an empty container (its header alone)", CmdNew);
    AddFile(sub, "Container file ('-': standard output)");
    sub->add_option("--id", options_.id, "Sub-format ID, 1 to 4 ASCII characters (EXMP)")
        ->type_name("ID");
    sub->add_option("--format-version", options_.formatVersion, "Format version (3)")
        ->type_name("N")
        ->check(CLI::IsMember({1, 2, 3}));
    sub->add_flag("--utf8-names", options_.utf8Names, "Store frame names in UTF-8");
    sub->add_flag("--crc", options_.crc, "Write a container CRC");
    sub->add_flag("--force", options_.force, "Replace an existing file");

    BuildSet();

    sub = Add("rm", "Delete the frame and its sub-frames", CmdRm);
    // The help leaves out '-', since an edit replaces a file and cannot work on standard input.
    AddFile(sub, "Container file");
    sub->add_option("PATH", options_.path, "Frame")->required()->type_name("");
    AddGroup(sub);
    AddAcceptDamage(sub);
    AddWait(sub);

    // The four commands share their options; crypt marks the two that also need a method and a
    // key.
    struct Transform {
      const char* name;
      const char* help;
      Command run;
      bool crypt;
    };
    const Transform transforms[] = {
        {"compress", "Compress the frames named, or every frame", CmdCompress, false},
        {"decompress", "Decompress the frames named, or every frame", CmdDecompress, false},
        {"encrypt", "Encrypt the frames named, or every frame", CmdEncrypt, true},
        {"decrypt", "Decrypt the frames named, or every frame", CmdDecrypt, true},
    };
    for (const Transform& t : transforms) {
      sub = Add(t.name, t.help, t.run);
      AddFile(sub, "Container file");
      // A list, unlike the single options_.path of the other commands; left empty, it stands for
      // every frame.
      sub->add_option("PATH", options_.paths, "Frames (default: every frame at every depth)")
          ->type_name("");
      AddGroup(sub);
      AddAcceptDamage(sub);
      AddWait(sub);
      if (t.run == CmdDecompress) AddMaxInflate(sub);
      AddThreads(sub);
      if (t.run == CmdCompress) {
        // Reuses options_.force, which for new and extract means replacing an existing file.
        sub->add_flag("--force", options_.force,
                      "Compress also the frames that would not get smaller");
        sub->footer("A frame is left uncompressed when compressing would not make it smaller.");
      }
      if (t.crypt) {
        sub->footer(
            "The key comes from --key-file, the environment variable COFFER_KEY, or is asked "
            "for (not shown) when standard input is a terminal. des and xor are not secure; "
            "they are kept for old containers. aes and des load the system's crypto library; "
            "COFFER_CRYPTO_LIBRARY names another file (an absolute path).");
        // The names come from the library's list, so the help and the check below follow it when a
        // method is added.
        std::vector<std::string> methods;
        for (const TCofferCryptClassInfo& info : CryptClasses()) methods.push_back(info.Name);
        std::string names;
        for (const std::string& name : methods) names += (names.empty() ? "" : ", ") + name;
        const std::string help =
            "One of " + names +
            (t.run == CmdEncrypt ? " (default: " + std::string(kDefaultCryptClassName) + ")"
                                 : " (default: the method each frame names, which it must match)");
        // Passing c_str() of a local is fine, as CLI11 keeps its own copy of the help. The option
        // stays out of the value count.
        AddOptional(sub, "--method", options_.method, help.c_str(), false, "METHOD");
        // AddOptional returns nothing, so the option is looked up by name to attach the check; a
        // method not in the list is a usage error.
        sub->get_option("--method")->check(CLI::IsMember(methods));
        sub->add_option("--key-file", options_.keyFile, "Read the key from this file")
            ->type_name("FILE");
      }
    }
  }

  void BuildSet() {
    CLI::App* sub =
        Add("set", "Create the frame (and missing parents) or replace its value", CmdSet);
    AddFile(sub, "Container file");
    sub->add_option("PATH", options_.path, "Frame")->required()->type_name("");
    AddGroup(sub);
    sub->add_flag("--crc", options_.crc, "Give the frame a CRC");
    AddAcceptDamage(sub);
    AddWait(sub);
    sub->add_option("--key-file", options_.keyFile,
                    "Read the key from this file, to encrypt the new value of an encrypted frame")
        ->type_name("FILE");
    sub->footer(
        "Give exactly one value option. A FILE that does not exist is created. A compressed "
        "frame's new value is compressed, an encrypted frame's is encrypted with the frame's "
        "method; its key comes from --key-file, COFFER_KEY, or is asked for at a terminal.");

    AddOptional(sub, "--text", options_.text, "UTF-16 text", true);
    AddOptional(sub, "--text-utf8", options_.textUtf8, "UTF-8 text", true);
    AddOptional(sub, "--text-ansi", options_.textAnsi, "Text in the ANSI code page", true);
    AddOptional(sub, "--url", options_.url, "URL", true);
    // intOptions_ keeps these pointers and Run hands one on as intKind, so they must outlive this
    // function.
    static const char* const kIntKinds[] = {"int8",  "int16",  "int32",  "int64",
                                            "uint8", "uint16", "uint32", "uint64"};
    for (const char* kind : kIntKinds) {
      // Grows in the same pass as intOptions_, which keeps the indexes of the two equal. It is a
      // deque for the same reason as storage_: CLI11 holds the element's address.
      std::string& value = intValues_.emplace_back();
      std::string name = std::string("--") + kind;
      // The value is bound as text, so "--int8 300" passes the parser and its range is left for
      // the command to judge.
      CLI::Option* option =
          sub->add_option(name, value, std::string("Integer (") + kind + ")")->type_name("N");
      intOptions_.emplace_back(option, kind);
      valueOptions_.push_back(option);
    }
    float32_ = sub->add_option("--float32", float32Value_, "32-bit float")->type_name("X");
    float64_ = sub->add_option("--float64", float64Value_, "64-bit float")->type_name("X");
    valueOptions_.push_back(float32_);
    valueOptions_.push_back(float64_);
    AddOptional(sub, "--datetime", options_.datetime, "Date-time YYYY-MM-DDTHH:MM:SS.mmm", true,
                "DATETIME");
    AddOptional(sub, "--guid", options_.guid, "GUID {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", true,
                "GUID");
    AddOptional(sub, "--bytes-from", options_.bytesFrom, "Raw bytes from this file", true, "FILE");
    AddOptional(sub, "--geob", options_.geob, "Embed this file (see --mime, --description)", true,
                "FILE");
    // Describes the file of --geob rather than being a value itself, so it is not counted and may
    // stand beside it.
    AddOptional(sub, "--mime", options_.mime, "MIME type of --geob (application/octet-stream)",
                false, "TYPE");
    AddOptional(sub, "--description", options_.description, "Description of --geob", false);
    // Takes exactly two words. Without allow_extra_args(false) CLI11 could go on collecting, and
    // in "--info D T FILE PATH" the words after T might be taken for the option.
    valueOptions_.push_back(sub->add_option("--info", options_.info, "DESCRIPTION TEXT")
                                ->expected(2)
                                ->allow_extra_args(false));
    valueOptions_.push_back(sub->add_option("--comment", options_.comment,
                                            "LANG DESCRIPTION TEXT (LANG: up to 3 characters)")
                                ->expected(3)
                                ->allow_extra_args(false));
    valueOptions_.push_back(sub->add_option("--wxxx", options_.wxxx, "DESCRIPTION URL")
                                ->expected(2)
                                ->allow_extra_args(false));
    valueOptions_.push_back(
        sub->add_option("--ufid", options_.ufid, "OWNER ID")->expected(2)->allow_extra_args(false));
  }

  CLI::App app_;
  // One set of fields for all commands; those that the command line leaves alone keep their
  // defaults.
  Options options_;
  std::vector<Subcommand> subcommands_;
  std::deque<std::string> storage_;
  std::vector<OptionalBinding> optionals_;
  // The options of set that each supply a value on their own; Run counts how many of them were
  // given.
  std::vector<CLI::Option*> valueOptions_;
  std::deque<std::string> intValues_;
  std::vector<std::pair<CLI::Option*, const char*>> intOptions_;
  // Set in BuildSet. Run uses both without a null test, whichever command was named, so set has to
  // be registered by the constructor.
  CLI::Option* float32_ = nullptr;
  CLI::Option* float64_ = nullptr;
  std::string float32Value_, float64Value_;
};

}  // namespace
}  // namespace coffer::cli

int main(int argc, char** argv) {
  try {
    coffer::cli::UseBinaryStdout();  // cat and extract -o - write bytes
    // Done before the parser exists, so the path is in place before any command can need the
    // crypto library.
    if (const auto library = coffer::cli::EnvironmentVariable("COFFER_CRYPTO_LIBRARY"))
      coffer::SetCryptoLibraryPath(*library);
    coffer::cli::Parser parser;
    // Run deals with the failures of parsing and of the commands; the handler below is left with
    // what is thrown while the parser is built or the arguments are gathered, and with anything
    // not derived from the types Run catches.
    return parser.Run(coffer::cli::ProgramArguments(argc, argv));
  } catch (...) {
    // Last line of defence: no stack trace, whatever went wrong.
    std::fprintf(stderr, "coffer: unexpected failure\n");
    return coffer::cli::kExitFailure;
  }
}
