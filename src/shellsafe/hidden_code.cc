// Programs that run code none of their words shows: shells, interpreters
// and code-running tools that read their program from standard input (when
// something feeds it) or from a path that is standard input, and sed
// scripts whose commands run the pattern space.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/one_of.h"
#include "shellsafe/rules.h"
#include "shellsafe/shellsafe.h"

namespace quillmar::shellsafe {

namespace detail {

namespace {

using base::OneOf;

bool IsStdinPath(std::string_view word) {
  return OneOf(word, {"-", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"});
}

bool IsShell(std::string_view name) {
  return OneOf(name, {"sh", "bash", "dash", "zsh", "ksh", "fish", "ash", "mksh", "rbash", "yash",
                      "tcsh", "csh"});
}

bool IsPython(std::string_view name) {
  if (name.starts_with("python")) {
    std::string_view rest = name.substr(6);
    return rest.find_first_not_of("0123456789.") == std::string_view::npos;
  }
  return name == "pypy" || name == "pypy3" || name == "py";
}

bool IsAwk(std::string_view name) { return OneOf(name, {"awk", "gawk", "mawk", "nawk"}); }

// Editors and calculators that take their commands (or keys) on standard
// input and have a command that runs the shell.
bool ReadsCommandsFromStdin(std::string_view name) {
  return OneOf(name, {"ed", "ex", "vi", "vim", "nvim", "view", "vim.basic", "vim.tiny", "gdb",
                      "sqlite3", "dc", "m4", "ftp", "mysql", "psql", "sftp"});
}

// Shells: -c runs its words (seen); -s, "-", a stdin path or no script
// operand reads the program from standard input.
HiddenCode ShellHiddenCode(Args args) {
  bool from_stdin = false;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view w = args[k];
    if (w == "--") {
      if (from_stdin || k + 1 >= args.size()) return HiddenCode::kFromStdin;
      return IsStdinPath(args[k + 1]) ? HiddenCode::kAlways : HiddenCode::kNone;
    }
    if (w == "-") return HiddenCode::kAlways;
    if (w == "--command" ||
        (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('c', 1) != std::string_view::npos)) {
      return HiddenCode::kNone;
    }
    if (w == "--rcfile" || w == "--init-file" || w == "-o" || w == "+o" || w == "-O" || w == "+O") {
      ++k;
      continue;
    }
    if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('s', 1) != std::string_view::npos) {
      from_stdin = true;
      continue;
    }
    if (w.starts_with("-") || w.starts_with("+")) continue;
    if (from_stdin) return HiddenCode::kFromStdin;
    return IsStdinPath(w) ? HiddenCode::kAlways : HiddenCode::kNone;
  }
  return HiddenCode::kFromStdin;
}

// Interpreters: inline code (whose input may be run as code), a script
// operand, "-" or a stdin path, or no operand (the program is read from
// standard input). value_options take the next word.
HiddenCode InterpreterHiddenCode(Args args, std::initializer_list<std::string_view> inline_flags,
                                 std::initializer_list<std::string_view> value_options,
                                 std::initializer_list<std::string_view> exits,
                                 bool short_clusters) {
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view w = args[k];
    if (w == "--") {
      if (k + 1 >= args.size()) return HiddenCode::kFromStdin;
      return IsStdinPath(args[k + 1]) ? HiddenCode::kAlways : HiddenCode::kNone;
    }
    if (IsStdinPath(w)) return HiddenCode::kAlways;
    if (OneOf(w, exits)) return HiddenCode::kNone;
    std::string_view key = CutAtEquals(w);
    for (std::string_view flag : inline_flags) {
      bool cluster = short_clusters && flag.size() == 2 && w.size() > 1 && w[0] == '-' &&
                     w[1] != '-' && w.find(flag[1], 1) != std::string_view::npos;
      if (key == flag || cluster || (flag.size() == 2 && w.starts_with(flag))) {
        return HiddenCode::kFromStdin;
      }
    }
    if (OneOf(w, value_options)) {
      ++k;
      continue;
    }
    if (w.starts_with("-")) continue;
    return HiddenCode::kNone;
  }
  return HiddenCode::kFromStdin;
}

// awk: -f - or a stdin path reads the program from standard input; a
// program on the command line may run what its input says (system($0)).
HiddenCode AwkHiddenCode(Args args) {
  bool file = false;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view w = args[k];
    std::string_view value;
    if (w == "-f" || w == "--file") {
      if (k + 1 >= args.size()) return HiddenCode::kFromStdin;
      value = args[++k];
    } else if (w.starts_with("--file=")) {
      value = w.substr(7);
    } else if (w.starts_with("-f") && w.size() > 2) {
      value = w.substr(2);
    } else if (w == "-v" || w == "-F" || w == "--assign" || w == "--field-separator") {
      ++k;
      continue;
    } else if (w == "--" || !w.starts_with("-")) {
      break;
    } else {
      continue;
    }
    if (IsStdinPath(value)) return HiddenCode::kAlways;
    file = true;
  }
  return file ? HiddenCode::kNone : HiddenCode::kFromStdin;
}

// make: a makefile read from standard input.
HiddenCode MakeHiddenCode(Args args) {
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view w = args[k];
    std::string_view value;
    if (w == "-f" || w == "--file" || w == "--makefile") {
      // A makefile named by an expansion may be a pipe.
      if (k + 1 >= args.size()) return HiddenCode::kFromStdin;
      value = args[++k];
    } else if (w.starts_with("--file=") || w.starts_with("--makefile=")) {
      value = w.substr(w.find('=') + 1);
    } else if (w.starts_with("-f") && w.size() > 2) {
      value = w.substr(2);
    } else {
      continue;
    }
    if (IsStdinPath(value)) return HiddenCode::kAlways;
  }
  return HiddenCode::kNone;
}

// at and batch read the commands they schedule from standard input unless
// -f names a file; -l, -r, -d and -c only list, remove or print jobs.
HiddenCode AtHiddenCode(Args args) {
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view w = args[k];
    if (!w.starts_with("-") || w.size() < 2) continue;
    if (w.find_first_of("lrdc", 1) != std::string_view::npos) return HiddenCode::kNone;
    if (w.find('f', 1) != std::string_view::npos) {
      std::string_view value = w.back() == 'f' && k + 1 < args.size()
                                   ? std::string_view(args[k + 1])
                                   : w.substr(w.find('f') + 1);
      return IsStdinPath(value) ? HiddenCode::kAlways : HiddenCode::kNone;
    }
  }
  return HiddenCode::kFromStdin;
}

// xargs takes the words of the commands it runs from standard input: a
// command name put in by -I, or words handed to a shell or interpreter.
HiddenCode XargsHiddenCode(Args args) {
  for (const std::string& w : args) {
    if (w.starts_with("-I") || w.starts_with("-i") || w.starts_with("--replace")) {
      return HiddenCode::kFromStdin;
    }
    std::string name = NormalizedCommandName(w);
    if (IsShell(name) || IsPython(name) || IsAwk(name) ||
        OneOf(name, {"perl", "ruby", "node", "nodejs", "php", "lua", "env", "eval", "sudo", "xargs",
                     "sed", "make", "at", "batch"})) {
      return HiddenCode::kFromStdin;
    }
  }
  return HiddenCode::kNone;
}

// crontab installs what it reads when given no file, or "-".
HiddenCode CrontabHiddenCode(Args args) {
  for (const std::string& w : args) {
    if (IsStdinPath(w)) return HiddenCode::kAlways;
    if (w.starts_with("-") && w.find_first_of("lre", 1) != std::string::npos) {
      return HiddenCode::kNone;
    }
    if (!w.starts_with("-")) return HiddenCode::kNone;
  }
  return HiddenCode::kFromStdin;
}

}  // namespace

SedArgs ReadSedArgs(Args args) {
  SedArgs out;
  bool options_done = false;
  bool script_given = false;
  std::vector<std::string_view> operands;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view w = args[k];
    auto value_at = [&](std::string_view attached) -> std::string_view {
      if (!attached.empty()) return attached;
      if (k + 1 < args.size()) return args[++k];
      out.Unreadable = true;
      return {};
    };
    if (options_done || w == "-" || !w.starts_with("-")) {
      operands.push_back(w);
      continue;
    }
    if (w == "--") {
      options_done = true;
      continue;
    }
    if (w.starts_with("--")) {
      std::string_view key = CutAtEquals(w);
      std::string_view attached = key.size() < w.size() ? w.substr(key.size() + 1) : "";
      if (key.size() >= 3 && std::string_view("--expression").starts_with(key)) {
        out.Scripts.push_back(value_at(attached));
        script_given = true;
      } else if (key.size() >= 4 && std::string_view("--file").starts_with(key)) {
        out.ScriptFiles.push_back(value_at(attached));
        script_given = true;
      } else if (key.size() >= 3 && std::string_view("--line-length").starts_with(key) &&
                 attached.empty()) {
        ++k;
      }
      continue;
    }
    for (size_t i = 1; i < w.size(); ++i) {
      char c = w[i];
      if (c == 'e') {
        out.Scripts.push_back(value_at(w.substr(i + 1)));
        script_given = true;
        break;
      }
      if (c == 'f') {
        out.ScriptFiles.push_back(value_at(w.substr(i + 1)));
        script_given = true;
        break;
      }
      if (c == 'l') {
        value_at(w.substr(i + 1));
        break;
      }
      if (c == 'i') break;  // the rest is the backup suffix
    }
  }
  if (!script_given) {
    if (operands.empty()) {
      out.Unreadable = true;
    } else {
      out.Scripts.push_back(operands.front());
    }
  }
  return out;
}

SedScriptUse SedUse(Args args) {
  SedArgs sed = ReadSedArgs(args);
  SedScriptUse use;
  if (sed.Unreadable) return SedScriptUse{true, true};
  for (std::string_view script : sed.Scripts) {
    SedScriptUse one = ReadSedScript(script);
    use.Runs = use.Runs || one.Runs;
    use.Writes = use.Writes || one.Writes;
  }
  return use;
}

}  // namespace detail

HiddenCode HiddenCodeOf(const std::vector<std::string>& argv) {
  using detail::Args;
  if (argv.empty()) return HiddenCode::kNone;
  std::string name = NormalizedCommandName(argv[0]);
  Args args(argv.data() + 1, argv.size() - 1);
  if (detail::IsShell(name)) return detail::ShellHiddenCode(args);
  if (detail::IsPython(name)) {
    return detail::InterpreterHiddenCode(args, {"-c", "-m"}, {"-W", "-X", "-Q"},
                                         {"-V", "-VV", "--version", "-h", "--help"}, true);
  }
  if (name == "perl") {
    return detail::InterpreterHiddenCode(args, {"-e", "-E"}, {"-I", "-M", "-m"},
                                         {"-v", "--version", "-h"}, true);
  }
  if (name == "ruby") {
    return detail::InterpreterHiddenCode(args, {"-e"}, {"-I", "-r"}, {"-v", "--version", "-h"},
                                         true);
  }
  if (name == "node" || name == "nodejs" || name == "bun") {
    return detail::InterpreterHiddenCode(args, {"-e", "--eval", "-p", "--print"},
                                         {"-r", "--require", "--import", "--loader"},
                                         {"-v", "--version", "-h", "--help"}, false);
  }
  if (name == "php") {
    return detail::InterpreterHiddenCode(args, {"-r", "-R", "-B", "-E"}, {"-c", "-d", "-z"},
                                         {"-v", "--version", "-h", "-i", "-m"}, false);
  }
  if (name == "lua" || name == "luajit" || name == "julia" || name == "osascript" ||
      name == "tclsh" || name == "wish" || name == "expect" || name == "rscript" || name == "r") {
    return detail::InterpreterHiddenCode(args, {"-e"}, {"-l"}, {"-v", "--version"}, false);
  }
  if (name == "deno") {
    if (!args.empty() && args[0] == "eval") return HiddenCode::kFromStdin;
    for (const std::string& w : args) {
      if (detail::IsStdinPath(w)) return HiddenCode::kAlways;
    }
    return HiddenCode::kNone;
  }
  if (detail::IsAwk(name)) return detail::AwkHiddenCode(args);
  if (name == "sed") {
    detail::SedArgs sed = detail::ReadSedArgs(args);
    for (std::string_view file : sed.ScriptFiles) {
      if (detail::IsStdinPath(file)) return HiddenCode::kAlways;
    }
    if (detail::SedUse(args).Runs) return HiddenCode::kAlways;
    return HiddenCode::kNone;
  }
  if (name == "make" || name == "gmake") return detail::MakeHiddenCode(args);
  if (name == "at" || name == "batch") return detail::AtHiddenCode(args);
  if (name == "xargs") return detail::XargsHiddenCode(args);
  if (name == "crontab") return detail::CrontabHiddenCode(args);
  if (name == "source" || name == ".") {
    // With no static file name the file is an expansion, perhaps a pipe.
    if (args.empty()) return HiddenCode::kFromStdin;
    return detail::IsStdinPath(args[0]) ? HiddenCode::kAlways : HiddenCode::kNone;
  }
  if (name == "su" || name == "runuser") {
    for (const std::string& w : args) {
      if (w == "-c" || w == "--command" || w.starts_with("--command=")) return HiddenCode::kNone;
    }
    return HiddenCode::kFromStdin;
  }
  if (name == "sudo") {
    for (const std::string& w : args) {
      if (!w.starts_with("-")) break;
      if (w == "-s" || w == "-i" || w == "--shell" || w == "--login") return HiddenCode::kFromStdin;
    }
    return HiddenCode::kNone;
  }
  if (detail::ReadsCommandsFromStdin(name)) {
    for (const std::string& w : args) {
      if (w == "--version" || w == "-V" || w == "--help" || w == "-h") return HiddenCode::kNone;
    }
    return HiddenCode::kFromStdin;
  }
  return HiddenCode::kNone;
}

}  // namespace quillmar::shellsafe
