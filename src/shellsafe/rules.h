// Pieces shared by the classifier and the subcommand rules of this package:
// effect constructors, the read-only command tables and argument tests.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shellsafe/effect.h"

namespace quillmar::shellsafe::detail {

using Args = std::span<const std::string>;

CommandEffect UnknownEffect(std::string_view family, std::string_view reason);
CommandEffect UnknownCodeEffect(std::string_view family, std::string_view reason);
CommandEffect KnownWriter(std::string_view family, uint8_t mutations, std::string_view reason);
CommandEffect PlainReader(std::string_view family, bool uses_network = false);
std::string JoinFamily(std::string_view name, std::string_view subcommand);

bool IsReadOnlyCommand(std::string_view name);
bool IsNestedReadOnlyCommand(std::string_view name);
// Whether the table lists subcommand (already lower-cased) as a reader of name.
bool IsReadOnlySubcommand(std::string_view name, std::string_view subcommand);

// The argument up to its first "=".
std::string_view CutAtEquals(std::string_view arg);
bool HasEffectArg(Args args, std::initializer_list<std::string_view> values);
bool HasArgPrefix(Args args, std::string_view prefix);
bool HasOutputArg(Args args);
bool ShortOptionContains(std::string_view arg, char letter);

CommandEffect ClassifyGit(Args args);
CommandEffect ClassifyDate(Args args);
CommandEffect ClassifyGo(Args args);
CommandEffect ClassifyNpm(Args args);
CommandEffect ClassifyCargo(Args args);

}  // namespace quillmar::shellsafe::detail
