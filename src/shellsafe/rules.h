// Pieces shared by the classifier and the subcommand rules of this package:
// effect constructors, the read-only command tables and argument tests.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shellsafe/effect.h"

namespace quillmar::shellsafe::detail {

// The arguments of a command after its name.
using Args = std::span<const std::string>;

// Effects the text does not pin down; the code variant also runs code.
CommandEffect UnknownEffect(std::string_view family, std::string_view reason);
CommandEffect UnknownCodeEffect(std::string_view family, std::string_view reason);
// A known effect that changes what the mutation bits say.
CommandEffect KnownWriter(std::string_view family, uint8_t mutations, std::string_view reason);
// A known effect that only reads (and may use the network).
CommandEffect PlainReader(std::string_view family, bool uses_network = false);
// "name subcommand", or name alone without a subcommand.
std::string JoinFamily(std::string_view name, std::string_view subcommand);

// Whether the table lists name as a command that only reads.
bool IsReadOnlyCommand(std::string_view name);
// Whether name is on the shorter list of readers allowed inside (and around)
// a read-only command substitution.
bool IsNestedReadOnlyCommand(std::string_view name);
// Whether the table lists subcommand (already lower-cased) as a reader of name.
bool IsReadOnlySubcommand(std::string_view name, std::string_view subcommand);

// The argument up to its first "=".
std::string_view CutAtEquals(std::string_view arg);
// Some argument, up to its "=", is one of values.
bool HasEffectArg(Args args, std::initializer_list<std::string_view> values);
// Some argument starts with prefix.
bool HasArgPrefix(Args args, std::string_view prefix);
// Some argument names an output file: -o, --output or -o<file>.
bool HasOutputArg(Args args);
// A short-option cluster ("-abc") that holds letter.
bool ShortOptionContains(std::string_view arg, char letter);

// The effect of a command of the read-only table whose options or operands
// make it run another program, write a file or change the host; nullopt
// when its arguments leave it a reader.
std::optional<CommandEffect> ReaderOptionEffect(std::string_view name, Args args);

// Adds, offset by offset, the positions in args of the options and operands
// of name that make it run another program, write a file, change the host
// or work on another folder.
void OptionEscalations(std::string_view name, Args args, size_t offset, std::vector<size_t>& out);
// The same for git: global options, subcommands and their options.
void GitEscalations(Args args, size_t offset, std::vector<size_t>& out);

// What the commands of a sed script do beyond editing text.
struct SedScriptUse {
  bool Runs = false;    // e, or s///e: runs the shell
  bool Writes = false;  // w, W, or s///w: writes a file
};
SedScriptUse ReadSedScript(std::string_view script);

// The scripts of a sed command line: -e/--expression values, or the first
// operand; files named by -f/--file.
struct SedArgs {
  std::vector<std::string_view> Scripts;
  std::vector<std::string_view> ScriptFiles;
  bool Unreadable = false;  // an option lacks its value, or there is no script
};
SedArgs ReadSedArgs(Args args);
// The uses of all scripts on the command line (both when unreadable).
SedScriptUse SedUse(Args args);

// The effect of the command by its subcommand and options.
CommandEffect ClassifyGit(Args args);
CommandEffect ClassifyDate(Args args);
CommandEffect ClassifyGo(Args args);
CommandEffect ClassifyNpm(Args args);
CommandEffect ClassifyCargo(Args args);

}  // namespace quillmar::shellsafe::detail
