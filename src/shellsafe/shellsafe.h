// Static effect classification of bash command lines: for the text of a
// line, what running it may change (workspace, repository metadata, host,
// remote state), whether it only reads, runs further code or uses the
// network. Used by the permission policy, which lets pure readers run without
// asking, and by the evidence ledger. Nothing is executed and no file is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shellsafe/effect.h"

namespace quillmar::shellsafe {

// A resolved read-only command substitution stands in argument lists as
// this text.
inline constexpr std::string_view kSubstitutionMarker = "__quillmar_read_only_substitution__";

// The effect of a whole line.
CommandEffect ClassifyBash(std::string_view command);

// The effect of one simple command given as its static argument list (no
// shell syntax, no environment prefix): what ClassifyBash gives a line of
// these words.
CommandEffect ClassifyArgv(const std::vector<std::string>& argv);

struct CommandArgvResult {
  std::vector<std::string> Argv;
  bool EnvPrefix = false;  // leading assignments or an env wrapper were removed
  bool Ok = false;
};

// The static argument list of one simple command after removing leading
// assignments and an env wrapper; the text is trimmed first.
CommandArgvResult CommandArgv(std::string_view command);

// The line with its harmless redirections (to the null device, descriptor
// duplications) cut out, for matching against rules and recognisers.
std::optional<std::string> NormalizeBashSafeRedirectsForMatch(std::string_view command);

struct ReadOnlyCommand {
  std::string Name;
  std::string Subcommand;
  std::vector<std::string> Fields;  // resolved substitutions stand as the marker
};

// Recognises one read-only simple command, also when it holds double-quoted
// read-only command substitutions.
std::optional<ReadOnlyCommand> ClassifyReadOnlyCommand(std::string_view command);

// How a command may run code that none of its words shows.
enum class HiddenCode : uint8_t {
  kNone,
  // Runs what arrives on standard input as code (a shell or interpreter
  // without a script, an editor reading commands, xargs building commands,
  // an interpreter whose inline program may run its input): hidden when
  // something feeds its standard input.
  kFromStdin,
  // Always: a script read from "-" or /dev/stdin, a sed script that runs
  // the pattern space.
  kAlways,
};
HiddenCode HiddenCodeOf(const std::vector<std::string>& argv);

// The positions in argv (argv[0] is the program) of the words that make the
// program run another program, load configuration from elsewhere or write
// outside the workspace. A grant of a program by the leading words of its
// command reaches a command only when those words take in all of them.
std::vector<size_t> EscalatingWords(const std::vector<std::string>& argv);

// Same answer as shellparse::ContainsShellSyntax.
bool ContainsShellSyntax(std::string_view command);

}  // namespace quillmar::shellsafe
