// The commands a bash line may run, as word lists, wherever they stand in
// the line (lists, pipelines, compound commands, function bodies, command and
// process substitutions, here-documents) and with wrappers taken off (env,
// command, nice, timeout, nohup, sudo, xargs, find -exec, sh -c, eval, ...).
// Deny and ask rules are matched against every one of them, so that
// "/bin/rm", "env rm", "timeout 5 rm" or "echo $(rm x)" meet a rule on rm
// as "rm" does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::permission::detail {

struct CommandWord {
  std::string Value;     // the static value (pattern text for a glob)
  std::string Pattern;   // fnmatch pattern when Glob is set
  bool Glob = false;     // an unquoted glob: matches what the pattern matches
  bool Dynamic = false;  // an expansion: could be any text; nothing after it is known
};

using CommandWords = std::vector<CommandWord>;

struct RunCommands {
  // Every command the line may run. A command whose name is dynamic is left
  // out (the approval class already treats it as unknown).
  std::vector<CommandWords> Commands;
  // The command lines handed on as text (sh -c, eval, watch, su -c, env -S).
  std::vector<std::string> Lines;
  // Executable names (as ExecutableKey gives them) that appear among the
  // words of commands that may run other programs in ways the analysis
  // cannot follow: an unknown wrapper, a program whose option or script
  // runs commands, an expansion where a wrapped command would stand.
  std::vector<std::string> NamedPrograms;
  // A limit of the analysis was reached (nesting, number of commands,
  // alternatives of a command name, wrapper guesses): the lists above may miss
  // commands.
  bool Incomplete = false;
  // Text the shell would run does not parse; the shell still runs the
  // lines before the fault.
  bool Unparsed = false;
  // Some command's name is not a static word (an expansion, a substitution,
  // an expansion where a wrapper's command stands): what runs there is not
  // known.
  bool DynamicName = false;
  // Code none of the line's words shows runs: a shell, interpreter or
  // code-running tool fed its program through a pipe, a here-string, a
  // here-document or /dev/stdin, a sed script that runs the pattern space,
  // or text built from expansions handed to a shell.
  bool UnseenCode = false;
};

// The executable name of a word: after the last / or \, lower-cased,
// without ".exe".
std::string ExecutableKey(std::string_view word);

// The commands and handed-on lines of a bash line (see RunCommands).
RunCommands CommandsRunBy(std::string_view line);

// Whether the command's leading words meet the rule's base words: the
// command name by its executable name (path, ".exe" and letter case
// ignored), the other words exactly; a glob word meets what its pattern
// matches and a dynamic word meets anything.
bool CommandMatchesBase(const CommandWords& command, const std::vector<std::string>& base);

// Texts of a fully static command for glob and literal rules: the words
// joined by spaces, and the same with the bare executable name first.
std::vector<std::string> CommandTexts(const CommandWords& command);

// How many leading words a prefix rule must name to grant the command (its
// program's escalating options and the programs it wraps included).
size_t PrefixWordsToGrant(std::string_view command);

}  // namespace quillmar::permission::detail
