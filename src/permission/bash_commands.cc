#include "permission/bash_commands.h"

#include <fnmatch.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "shellparse/bash.h"
#include "shellsafe/shellsafe.h"

namespace quillmar::permission::detail {

namespace {

using shellparse::PartKind;
using shellparse::Word;
using shellparse::WordPart;

// Bounds that keep the work proportional to the line.
constexpr int kMaxDepth = 6;             // nested sh -c, eval and wrappers
constexpr size_t kMaxAlternatives = 64;  // brace expansion of one word
constexpr size_t kMaxCommands = 1024;
constexpr size_t kMaxGuesses = 16;  // command starts tried after an unknown option

std::string CommandKey(std::string_view word) { return ExecutableKey(word); }

std::string EscapeGlob(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool HasUnescapedGlob(std::string_view raw) {
  for (size_t k = 0; k < raw.size(); ++k) {
    if (raw[k] == '\\') {
      ++k;
    } else if (raw[k] == '*' || raw[k] == '?' || raw[k] == '[') {
      return true;
    }
  }
  return false;
}

// A word being built: value, pattern and flags.
struct Partial {
  std::string Value;
  std::string Pattern;
  bool Glob = false;
  bool Dynamic = false;
};

using Alternatives = std::vector<Partial>;

Alternatives ExpandParts(const std::vector<WordPart>& parts, bool& overflow);

// The static value of a part inside or outside double quotes, as the
// shellparse static value rules give it.
std::optional<std::string> StaticPartValue(const WordPart& part) {
  Word word;
  WordPart copy;
  copy.Kind = part.Kind;
  copy.Text = part.Text;
  copy.Dollar = part.Dollar;
  for (const WordPart& inner : part.Parts) {
    if (inner.Kind != PartKind::kLiteral) return std::nullopt;
    WordPart literal;
    literal.Text = inner.Text;
    copy.Parts.push_back(std::move(literal));
  }
  word.Parts.push_back(std::move(copy));
  return shellparse::StaticWord(&word);
}

void Append(Alternatives& alternatives, const Partial& piece) {
  for (Partial& alt : alternatives) {
    if (alt.Dynamic) continue;
    alt.Value += piece.Value;
    alt.Pattern += piece.Pattern;
    alt.Glob = alt.Glob || piece.Glob;
    alt.Dynamic = piece.Dynamic;
  }
}

Alternatives SequenceValues(const WordPart& brace) {
  Alternatives out;
  if (brace.Elems.size() < 2) return out;
  auto text = [](const Word& w) { return w.Parts.empty() ? std::string() : w.Parts[0].Text; };
  std::string from = text(brace.Elems[0]);
  std::string to = text(brace.Elems[1]);
  long step = 1;
  if (brace.Elems.size() == 3)
    step = std::labs(std::strtol(text(brace.Elems[2]).c_str(), nullptr, 10));
  if (step == 0) step = 1;
  bool letters =
      from.size() == 1 && to.size() == 1 && !base::IsAsciiDigit(from[0]) && from[0] != '-';
  long a = letters ? from[0] : std::strtol(from.c_str(), nullptr, 10);
  long b = letters ? to[0] : std::strtol(to.c_str(), nullptr, 10);
  long dir = a <= b ? 1 : -1;
  for (long v = a; dir > 0 ? v <= b : v >= b; v += dir * step) {
    if (out.size() >= kMaxAlternatives) break;
    Partial p;
    p.Value = letters ? std::string(1, static_cast<char>(v)) : std::to_string(v);
    p.Pattern = EscapeGlob(p.Value);
    out.push_back(std::move(p));
  }
  return out;
}

// overflow is set when a brace expansion has more alternatives than are
// listed.
Alternatives ExpandParts(const std::vector<WordPart>& parts, bool& overflow) {
  Alternatives alternatives(1);
  for (const WordPart& part : parts) {
    Partial piece;
    switch (part.Kind) {
      case PartKind::kLiteral: {
        std::optional<std::string> value = StaticPartValue(part);
        piece.Value = value.value_or(part.Text);
        piece.Glob = HasUnescapedGlob(part.Text);
        piece.Pattern = part.Text;
        break;
      }
      case PartKind::kSingleQuoted:
      case PartKind::kDoubleQuoted: {
        std::optional<std::string> value = StaticPartValue(part);
        if (!value) {
          piece.Dynamic = true;
        } else {
          piece.Value = *value;
          piece.Pattern = EscapeGlob(*value);
        }
        break;
      }
      case PartKind::kExtGlob:
        piece.Value = part.Text;
        piece.Pattern = part.Text;
        piece.Glob = true;
        break;
      case PartKind::kBraceExp: {
        Alternatives choices;
        if (part.Sequence) {
          choices = SequenceValues(part);
        } else {
          for (const Word& elem : part.Elems) {
            Alternatives sub = ExpandParts(elem.Parts, overflow);
            for (Partial& p : sub) choices.push_back(std::move(p));
          }
        }
        Alternatives next;
        for (const Partial& base : alternatives) {
          for (const Partial& choice : choices) {
            if (next.size() >= kMaxAlternatives) break;
            Partial combined = base;
            if (!combined.Dynamic) {
              combined.Value += choice.Value;
              combined.Pattern += choice.Pattern;
              combined.Glob = combined.Glob || choice.Glob;
              combined.Dynamic = choice.Dynamic;
            }
            next.push_back(std::move(combined));
          }
        }
        if (next.size() >= kMaxAlternatives || choices.empty()) {
          // Too many to list: any of them could be anything.
          if (!choices.empty()) overflow = true;
          Partial unknown;
          unknown.Dynamic = true;
          Append(alternatives, unknown);
          continue;
        }
        alternatives = std::move(next);
        continue;
      }
      default:
        piece.Dynamic = true;
        break;
    }
    Append(alternatives, piece);
  }
  return alternatives;
}

// The words of a simple command as bash would pass them, up to and
// including the first dynamic one.
// A copy of the word that brace splitting may change: literal and quoted
// text is kept; other parts keep only their kind and text, which is all
// ExpandParts reads of them.
Word ShallowCopy(const Word& word) {
  Word copy;
  for (const WordPart& part : word.Parts) {
    WordPart piece;
    piece.Kind = part.Kind;
    piece.Text = part.Text;
    piece.Dollar = part.Dollar;
    piece.Pos = part.Pos;
    piece.End = part.End;
    if (part.Kind == PartKind::kDoubleQuoted) {
      for (const WordPart& inner : part.Parts) {
        WordPart inner_copy;
        inner_copy.Kind = inner.Kind;
        inner_copy.Text = inner.Text;
        piece.Parts.push_back(std::move(inner_copy));
      }
    }
    copy.Parts.push_back(std::move(piece));
  }
  return copy;
}

bool HasLiteralBrace(const Word& word) {
  for (const WordPart& part : word.Parts) {
    if (part.Kind == PartKind::kLiteral && part.Text.find('{') != std::string::npos) return true;
  }
  return false;
}

// The words of a simple command as bash would pass them, up to and
// including the first dynamic one.
CommandWords ExpandArgs(const std::vector<Word>& args, bool& overflow) {
  CommandWords out;
  for (const Word& arg : args) {
    // Only the command name loses what it is when its alternatives are
    // cut; any later word left dynamic already meets every rule word.
    bool cut = false;
    Alternatives alternatives;
    if (HasLiteralBrace(arg)) {
      Word split = ShallowCopy(arg);
      shellparse::SplitBraces(split);
      alternatives = ExpandParts(split.Parts, cut);
    } else {
      alternatives = ExpandParts(arg.Parts, cut);
    }
    if (out.empty()) overflow = overflow || cut;
    for (Partial& alt : alternatives) {
      bool dynamic = alt.Dynamic;
      out.push_back(CommandWord{std::move(alt.Value), std::move(alt.Pattern), alt.Glob, dynamic});
      if (dynamic) return out;
    }
  }
  return out;
}

// Tokens of a word's source text that could name a program to a command
// that runs its arguments in ways not followed here: quotes and backslashes
// are dropped (they would be by a shell that reads the text again), and the
// text is cut at blanks and shell operators, "=" and "!" (alias.x=!rm).
void ProgramTokens(std::string_view source, std::vector<std::string>& out) {
  std::string token;
  auto flush = [&] {
    if (!token.empty()) out.push_back(CommandKey(token));
    token.clear();
  };
  for (char c : source) {
    if (c == '\'' || c == '"' || c == '\\') continue;
    if (base::IsAsciiSpace(c) ||
        std::string_view(";&|()<>`={},!").find(c) != std::string_view::npos) {
      flush();
    } else {
      token += c;
    }
  }
  flush();
}

class Collector {
 public:
  RunCommands Take() {
    return RunCommands{std::move(commands_), std::move(lines_), std::move(named_),
                       incomplete_,          unparsed_,         dynamic_name_,
                       unseen_code_};
  }

  // fed: the line's standard input carries data from a pipe or a
  // redirection (a command handed on as text shares its runner's).
  void Line(std::string_view line, int depth, bool fed = false) {
    if (depth > kMaxDepth) {
      incomplete_ = true;
      return;
    }
    if (depth > 0) {
      if (lines_.size() >= kMaxCommands) {
        incomplete_ = true;
        return;
      }
      lines_.emplace_back(line);
    }
    base::Result<std::shared_ptr<const shellparse::File>> file = shellparse::ParseBashShared(line);
    if (!file) {
      // bash runs the lines before the fault; which they are is not known,
      // so every word may name a program that runs.
      unparsed_ = true;
      ProgramTokens(line, named_);
      return;
    }
    // Statements whose standard input is fed, and the commands they hold.
    std::unordered_set<const shellparse::Stmt*> fed_stmts;
    std::unordered_set<const shellparse::Command*> fed_commands;
    if (fed) {
      for (const auto& stmt : (*file)->Stmts) fed_stmts.insert(stmt.get());
    }
    shellparse::Walk(**file, [&](const shellparse::Node& node) {
      if (auto* cmd = std::get_if<const shellparse::Command*>(&node)) {
        const shellparse::Command& c = **cmd;
        if (c.Kind == shellparse::CommandKind::kSimple ||
            c.Kind == shellparse::CommandKind::kDeclare ||
            c.Kind == shellparse::CommandKind::kLet) {
          bool overflow = false;
          CommandWords words = ExpandArgs(c.Args, overflow);
          if (overflow) incomplete_ = true;
          // A process substitution among the words is a pipe the command
          // may read as its script.
          bool fed_here = fed_commands.contains(&c) || HasProcessSubstitution(c.Args);
          if (!Add(std::move(words), depth, fed_here)) {
            NoteNamedPrograms(line, c.Args);
          }
        } else if (c.Kind == shellparse::CommandKind::kBinary &&
                   (c.Op == shellparse::BinaryOp::kPipe ||
                    c.Op == shellparse::BinaryOp::kPipeAll)) {
          if (c.Right) fed_stmts.insert(c.Right.get());
          PipedToShell(c, depth);
        }
      } else if (auto* stmt = std::get_if<const shellparse::Stmt*>(&node)) {
        const shellparse::Stmt& s = **stmt;
        if (fed_stmts.contains(&s) || StdinRedirected(s)) {
          fed_commands.insert(&s.Cmd);
          if (s.Cmd.Kind != shellparse::CommandKind::kSimple) {
            // Every command of a fed compound command may read the input.
            shellparse::Walk(s, [&](const shellparse::Node& inner) {
              if (auto* in = std::get_if<const shellparse::Stmt*>(&inner)) fed_stmts.insert(*in);
              return shellparse::WalkAction::kDescend;
            });
          }
        }
        StdinOfShell(s, depth);
      }
      if (commands_.size() >= kMaxCommands) {
        incomplete_ = true;
        return shellparse::WalkAction::kStop;
      }
      return shellparse::WalkAction::kDescend;
    });
  }

 private:
  // Standard input comes from a here-string, a here-document, or a file
  // name that is not a static word (a process substitution, an expansion);
  // input from a named file is a script file, like a script operand.
  static bool StdinRedirected(const shellparse::Stmt& stmt) {
    for (const shellparse::Redirect& redir : stmt.Redirs) {
      bool to_stdin = !redir.Fd || redir.Fd->Text == "0";
      if (redir.Op == shellparse::RedirOp::kHereString || redir.Heredoc) return true;
      if (to_stdin &&
          (redir.Op == shellparse::RedirOp::kIn || redir.Op == shellparse::RedirOp::kInOut) &&
          !shellparse::StaticWord(&redir.Target)) {
        return true;
      }
    }
    return false;
  }

  static bool HasProcessSubstitution(const std::vector<Word>& args) {
    for (const Word& word : args) {
      for (const WordPart& part : word.Parts) {
        if (part.Kind == PartKind::kProcSubst) return true;
      }
    }
    return false;
  }

  static bool IsShellName(std::string_view name) {
    return name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ksh" ||
           name == "fish" || name == "ash" || name == "mksh";
  }

  // The words of a command that may run what they name (all but its own
  // name), kept for the rules to look through.
  void NoteNamedPrograms(std::string_view line, const std::vector<Word>& args) {
    for (size_t k = 1; k < args.size(); ++k) {
      size_t pos = args[k].Pos();
      size_t end = args[k].End();
      if (pos == shellparse::kNoPos || end == shellparse::kNoPos || pos > end ||
          end > line.size()) {
        incomplete_ = true;
        continue;
      }
      ProgramTokens(line.substr(pos, end - pos), named_);
    }
  }

  static bool AnyDynamic(const CommandWords& words) {
    for (const CommandWord& word : words) {
      if (word.Dynamic) return true;
    }
    return false;
  }

  // A shell started without -c and without a script operand runs what it
  // reads on standard input.
  static bool ReadsCodeFromStdin(const shellparse::Stmt& stmt) {
    if (stmt.Cmd.Kind != shellparse::CommandKind::kSimple || stmt.Cmd.Args.empty()) return false;
    bool overflow = false;
    CommandWords words = ExpandArgs(stmt.Cmd.Args, overflow);
    if (words.empty() || words[0].Dynamic || !IsShellName(CommandKey(words[0].Value))) {
      return false;
    }
    for (size_t k = 1; k < words.size(); ++k) {
      if (words[k].Dynamic) return false;
      const std::string& w = words[k].Value;
      if (w == "--") return k + 1 == words.size();
      bool command_flag = w == "--command" || (w.size() > 1 && w[0] == '-' && w[1] != '-' &&
                                               w.find('c', 1) != std::string::npos);
      // An operand is a script file (bash -s takes none: it reads stdin).
      if (command_flag || !w.starts_with("-")) return false;
    }
    return true;
  }

  // Code handed to such a shell in a here-string or a here-document.
  void StdinOfShell(const shellparse::Stmt& stmt, int depth) {
    if (stmt.Redirs.empty() || !ReadsCodeFromStdin(stmt)) return;
    for (const shellparse::Redirect& redir : stmt.Redirs) {
      std::string code;
      if (redir.Op == shellparse::RedirOp::kHereString) {
        std::optional<std::string> value = shellparse::StaticWord(&redir.Target);
        if (!value) {
          incomplete_ = true;
          continue;
        }
        code = std::move(*value);
      } else if (redir.Heredoc) {
        for (const WordPart& part : redir.Heredoc->Parts) {
          if (part.Kind == PartKind::kLiteral) {
            code += part.Text;
          } else {
            incomplete_ = true;
          }
        }
      } else {
        continue;
      }
      Line(code, depth + 1);
    }
  }

  // echo or printf with static words piped into a shell.
  void PipedToShell(const shellparse::Command& pipe, int depth) {
    if (!pipe.Left || !pipe.Right || !ReadsCodeFromStdin(*pipe.Right)) return;
    const shellparse::Stmt* source = pipe.Left.get();
    // The producer is the last command of the left side.
    while (source->Cmd.Kind == shellparse::CommandKind::kBinary && source->Cmd.Right) {
      source = source->Cmd.Right.get();
    }
    if (source->Cmd.Kind != shellparse::CommandKind::kSimple) return;
    bool overflow = false;
    CommandWords words = ExpandArgs(source->Cmd.Args, overflow);
    if (words.empty() || words[0].Dynamic) return;
    std::string name = CommandKey(words[0].Value);
    if (name != "echo" && name != "printf") return;
    size_t first = 1;
    while (first < words.size() && IsOption(words[first])) ++first;
    AddText(words, first, words.size(), depth);
  }

  static bool IsOption(const CommandWord& word) {
    return !word.Dynamic && word.Value.size() > 1 && word.Value[0] == '-';
  }

  // Joins static words into one command text for sh -c, eval and the like;
  // nullopt when a word is not static.
  static std::optional<std::string> JoinStatic(const CommandWords& words, size_t from, size_t to) {
    std::string text;
    for (size_t k = from; k < to && k < words.size(); ++k) {
      if (words[k].Dynamic) return std::nullopt;
      if (k > from) text += ' ';
      text += words[k].Value;
    }
    return text;
  }

  // Each returns whether what runs is known: false when a command may run
  // programs its words name in ways the analysis does not follow.
  bool AddFrom(const CommandWords& words, size_t start, int depth, bool fed) {
    if (start >= words.size()) return true;
    return Add(CommandWords(words.begin() + static_cast<std::ptrdiff_t>(start), words.end()),
               depth + 1, fed);
  }

  // Text built from expansions is code the analysis cannot see.
  bool AddText(const CommandWords& words, size_t from, size_t to, int depth, bool fed = false) {
    std::optional<std::string> text = JoinStatic(words, from, to);
    if (!text) {
      unseen_code_ = true;
      return false;
    }
    Line(*text, depth + 1, fed);
    return true;
  }

  // Options of a wrapper: which short letters and long names take a value.
  struct Options {
    std::string_view ShortValue;
    std::string_view ShortFlags;
    std::initializer_list<std::string_view> LongValue;
    std::initializer_list<std::string_view> LongFlags;
    int Positional = 0;         // operands before the command (timeout's duration)
    bool Assignments = false;   // NAME=value words may come before the command
    bool DigitOptions = false;  // -10 (nice)
  };

  // Reads the wrapper's options and adds the wrapped command. When an
  // option is unknown its value cannot be told from the command, so every
  // later word that could start the command is tried.
  bool Unwrap(const CommandWords& words, bool fed, const Options& options, int depth,
              std::string_view stop_letters = {}) {
    size_t k = 1;
    int positional = options.Positional;
    bool unknown = false;
    while (k < words.size()) {
      const CommandWord& word = words[k];
      // An expansion may stand for options or for the wrapped command.
      if (word.Dynamic) {
        dynamic_name_ = true;
        return false;
      }
      const std::string& w = word.Value;
      if (w == "--") {
        ++k;
        break;
      }
      if (w.starts_with("--")) {
        std::string name = w.substr(0, w.find('='));
        bool has_value = w.find('=') != std::string::npos;
        bool known_value = false;
        for (std::string_view v : options.LongValue) known_value |= name == v;
        bool known_flag = false;
        for (std::string_view f : options.LongFlags) known_flag |= name == f;
        if (!known_value && !known_flag) unknown = true;
        k += (known_value && !has_value) ? 2 : 1;
        continue;
      }
      if (IsOption(word)) {
        if (options.DigitOptions && w.find_first_not_of("0123456789", 1) == std::string::npos) {
          ++k;
          continue;
        }
        bool takes_next = false;
        for (size_t i = 1; i < w.size(); ++i) {
          char letter = w[i];
          if (stop_letters.find(letter) != std::string_view::npos) return true;
          if (options.ShortValue.find(letter) != std::string_view::npos) {
            takes_next = i + 1 == w.size();
            break;
          }
          if (options.ShortFlags.find(letter) == std::string_view::npos) unknown = true;
        }
        k += takes_next ? 2 : 1;
        continue;
      }
      if (options.Assignments && shellparse::IsAssignment(w)) {
        ++k;
        continue;
      }
      if (positional > 0) {
        --positional;
        ++k;
        continue;
      }
      break;
    }
    // An expansion may stand for the wrapped command, and the words after
    // it are not listed.
    if (AnyDynamic(words)) return false;
    bool resolved = AddFrom(words, k, depth, fed);
    if (unknown) {
      size_t tried = 0;
      for (size_t j = 1; j < words.size(); ++j) {
        if (j == k || IsOption(words[j])) continue;
        if (tried == kMaxGuesses) {
          incomplete_ = true;
          break;
        }
        resolved = AddFrom(words, j, depth, fed) && resolved;
        ++tried;
      }
    }
    return resolved;
  }

  // fed: the command's standard input carries data (see Line).
  bool Add(CommandWords words, int depth, bool fed) {
    if (words.empty()) return true;
    if (words[0].Dynamic) {
      dynamic_name_ = true;
      return false;
    }
    if (commands_.size() >= kMaxCommands) {
      incomplete_ = true;
      return true;
    }
    NoteHiddenCode(words, fed);
    commands_.push_back(words);
    if (depth > kMaxDepth) {
      incomplete_ = true;
      return true;
    }
    std::string name = CommandKey(words[0].Value);
    if (words[0].Glob) return true;
    if (name == "env") {
      bool resolved = true;
      for (size_t k = 1; k < words.size(); ++k) {
        // -S / --split-string hands a command line to be split.
        const std::string& w = words[k].Value;
        if ((w == "-S" || w == "--split-string") && k + 1 < words.size()) {
          resolved = AddText(words, k + 1, words.size(), depth, fed) && resolved;
        } else if (w.starts_with("--split-string=")) {
          CommandWords rest(words.begin() + static_cast<std::ptrdiff_t>(k), words.end());
          rest[0].Value = w.substr(15);
          resolved = AddText(rest, 0, rest.size(), depth, fed) && resolved;
        } else if (w.starts_with("-S") && w.size() > 2) {
          CommandWords rest(words.begin() + static_cast<std::ptrdiff_t>(k), words.end());
          rest[0].Value = w.substr(2);
          resolved = AddText(rest, 0, rest.size(), depth, fed) && resolved;
        }
      }
      return Unwrap(words, fed,
                    {"uCS",
                     "i0v",
                     {"--unset", "--chdir", "--split-string"},
                     {"--ignore-environment", "--null", "--debug"},
                     0,
                     true},
                    depth) &&
             resolved;
    }
    if (name == "command") {
      // command -v and -V only look a name up.
      return Unwrap(words, fed, {"", "p", {}, {}}, depth, "vV");
    }
    if (name == "builtin" || name == "nohup" || name == "busybox") {
      return Unwrap(words, fed, {"", "", {}, {}}, depth);
    }
    if (name == "exec") return Unwrap(words, fed, {"a", "cl", {}, {}}, depth);
    if (name == "nice")
      return Unwrap(words, fed, {"n", "", {"--adjustment"}, {}, 0, false, true}, depth);
    if (name == "timeout") {
      return Unwrap(words, fed,
                    {"sk",
                     "v",
                     {"--signal", "--kill-after"},
                     {"--preserve-status", "--foreground", "--verbose"},
                     1},
                    depth);
    }
    if (name == "time") {
      return Unwrap(words, fed,
                    {"fo",
                     "pvaq",
                     {"--format", "--output"},
                     {"--append", "--portability", "--quiet", "--verbose"}},
                    depth);
    }
    if (name == "sudo") {
      return Unwrap(words, fed,
                    {"CDghpRrtTUu",
                     "AbEeHiKklnPSsVv",
                     {"--user", "--group", "--host", "--prompt", "--chdir", "--chroot", "--role",
                      "--type", "--command-timeout", "--close-from", "--other-user"},
                     {"--preserve-env", "--login", "--shell", "--non-interactive", "--stdin",
                      "--background", "--set-home"},
                     0,
                     true},
                    depth);
    }
    if (name == "doas") return Unwrap(words, fed, {"uC", "nsL", {}, {}}, depth);
    if (name == "stdbuf") {
      return Unwrap(words, fed, {"ioe", "", {"--input", "--output", "--error"}, {}}, depth);
    }
    if (name == "ionice") {
      return Unwrap(words, fed, {"cn", "t", {"--class", "--classdata"}, {"--ignore"}}, depth,
                    "pPu");
    }
    if (name == "setsid")
      return Unwrap(words, fed, {"", "cfw", {}, {"--ctty", "--fork", "--wait"}}, depth);
    if (name == "chroot") {
      return Unwrap(words, fed, {"", "", {"--userspec", "--groups"}, {"--skip-chdir"}, 1}, depth);
    }
    if (name == "xargs") {
      size_t before = commands_.size();
      bool resolved = Unwrap(words, fed,
                             {"adEILnPs",
                              "0oprtx",
                              {"--arg-file", "--delimiter", "--eof", "--replace", "--max-lines",
                               "--max-args", "--max-procs", "--max-chars", "--process-slot-var"},
                              {"--null", "--interactive", "--no-run-if-empty", "--verbose",
                               "--exit", "--open-tty", "--show-limits"}},
                             depth);
      if (commands_.size() == before) commands_.push_back({CommandWord{"echo", "echo"}});
      return resolved;
    }
    if (name == "watch") {
      // watch runs its words as one shell command line.
      size_t k = 1;
      while (k < words.size() && IsOption(words[k])) {
        const std::string& w = words[k].Value;
        k += (w == "-n" || w == "--interval") ? 2 : 1;
      }
      return AddText(words, k, words.size(), depth, fed);
    }
    if (name == "su" || name == "flock" || name == "runuser") {
      bool resolved = true;
      for (size_t k = 1; k + 1 < words.size(); ++k) {
        if (words[k].Value == "-c" || words[k].Value == "--command") {
          resolved = AddText(words, k + 1, k + 2, depth, fed) && resolved;
        }
      }
      if (name == "flock") {
        resolved =
            Unwrap(words, fed, {"wE", "sexnuoFv", {"--timeout", "--conflict-exit-code"}, {}, 1},
                   depth, "c") &&
            resolved;
      }
      return resolved && !AnyDynamic(words);
    }
    if (IsShellName(name)) {
      for (size_t k = 1; k < words.size(); ++k) {
        const std::string& w = words[k].Value;
        if (words[k].Dynamic) return false;
        if (w == "--") break;
        bool c_flag = w == "--command" || (w.size() > 1 && w[0] == '-' && w[1] != '-' &&
                                           w.find('c', 1) != std::string::npos);
        if (c_flag) return k + 1 < words.size() && AddText(words, k + 1, k + 2, depth, fed);
      }
      // A script operand runs a file this analysis does not read.
      return words.size() == 1;
    }
    if (name == "eval") return AddText(words, 1, words.size(), depth, fed);
    if (name == "alias") {
      // alias r=rm: the alias stands for its value.
      for (size_t k = 1; k < words.size(); ++k) {
        const std::string& w = words[k].Value;
        size_t eq = w.find('=');
        if (words[k].Dynamic) return false;
        if (eq == std::string::npos) continue;
        Line(w.substr(eq + 1), depth + 1);
      }
      return true;
    }
    if (name == "trap") {
      // trap 'code' SIGNAL runs the code later.
      size_t k = 1;
      while (k < words.size() && IsOption(words[k]) && words[k].Value != "-") ++k;
      if (k < words.size() && words[k].Dynamic) return false;
      if (k < words.size() && words[k].Value != "-") return AddText(words, k, k + 1, depth);
      return true;
    }
    if (name == "hash") {
      // hash -p PATH NAME makes NAME run PATH.
      for (size_t k = 1; k + 1 < words.size(); ++k) {
        if (words[k].Value == "-p") AddFrom(words, k + 1, depth, false);
      }
      return !AnyDynamic(words);
    }
    if (name == "find") {
      bool resolved = !AnyDynamic(words);
      for (size_t k = 1; k < words.size(); ++k) {
        const std::string& w = words[k].Value;
        if (w != "-exec" && w != "-execdir" && w != "-ok" && w != "-okdir") continue;
        size_t end = k + 1;
        while (end < words.size() && words[end].Value != ";" && words[end].Value != "+") ++end;
        if (end > k + 1) {
          resolved = Add(CommandWords(words.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                      words.begin() + static_cast<std::ptrdiff_t>(end)),
                         depth + 1, fed) &&
                     resolved;
        }
        k = end;
      }
      return resolved;
    }
    // Any other command: known to run nothing it names only when its
    // effect is known, it runs no further code, and no word is an
    // expansion that could carry an option that does.
    if (AnyDynamic(words)) return false;
    std::vector<std::string> argv;
    argv.reserve(words.size());
    for (const CommandWord& word : words) argv.push_back(word.Value);
    shellsafe::CommandEffect effect = shellsafe::ClassifyArgv(argv);
    return effect.Certainty == shellsafe::kCertaintyKnown && !effect.ExecutesCode;
  }

  // A command that runs code none of the words shows: from its standard
  // input when that is fed, or from /dev/stdin or a sed script always.
  void NoteHiddenCode(const CommandWords& words, bool fed) {
    std::vector<std::string> argv;
    argv.reserve(words.size());
    for (const CommandWord& word : words) {
      if (word.Dynamic) break;
      argv.push_back(word.Value);
    }
    shellsafe::HiddenCode hidden = shellsafe::HiddenCodeOf(argv);
    if (hidden == shellsafe::HiddenCode::kAlways ||
        (hidden == shellsafe::HiddenCode::kFromStdin && fed)) {
      unseen_code_ = true;
    }
  }

  std::vector<CommandWords> commands_;
  std::vector<std::string> lines_;
  std::vector<std::string> named_;
  bool incomplete_ = false;
  bool unparsed_ = false;
  bool dynamic_name_ = false;
  bool unseen_code_ = false;
};

bool WordMatches(const CommandWord& word, const std::string& base, bool command_name) {
  if (command_name) {
    std::string key = CommandKey(base);
    if (word.Glob) {
      std::string_view pattern = word.Pattern;
      size_t slash = pattern.find_last_of('/');
      if (slash != std::string_view::npos) pattern.remove_prefix(slash + 1);
      std::string p(pattern);
      return fnmatch(p.c_str(), key.c_str(), FNM_CASEFOLD | FNM_EXTMATCH) == 0 ||
             fnmatch(p.c_str(), (key + ".exe").c_str(), FNM_CASEFOLD | FNM_EXTMATCH) == 0;
    }
    return CommandKey(word.Value) == key;
  }
  if (word.Glob) return fnmatch(word.Pattern.c_str(), base.c_str(), FNM_EXTMATCH) == 0;
  return word.Value == base;
}

}  // namespace

std::string ExecutableKey(std::string_view word) {
  size_t slash = word.find_last_of("/\\");
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  std::string key = base::AsciiLower(word);
  if (key.size() > 4 && key.ends_with(".exe")) key.resize(key.size() - 4);
  return key;
}

RunCommands CommandsRunBy(std::string_view line) {
  Collector collector;
  collector.Line(line, 0);
  return collector.Take();
}

bool CommandMatchesBase(const CommandWords& command, const std::vector<std::string>& base) {
  if (base.empty() || command.empty() || command[0].Dynamic) return false;
  for (size_t k = 0; k < base.size(); ++k) {
    if (k >= command.size()) return false;
    // Nothing after a dynamic word is known; it could supply the rest.
    if (command[k].Dynamic) return true;
    if (!WordMatches(command[k], base[k], k == 0)) return false;
  }
  return true;
}

std::vector<std::string> CommandTexts(const CommandWords& command) {
  std::string joined;
  std::string named;
  for (size_t k = 0; k < command.size(); ++k) {
    if (command[k].Dynamic) return {};
    if (k > 0) {
      joined += ' ';
      named += ' ';
    }
    joined += command[k].Value;
    named += k == 0 ? CommandKey(command[k].Value) : command[k].Value;
  }
  if (joined == named) return {joined};
  return {joined, named};
}

}  // namespace quillmar::permission::detail
