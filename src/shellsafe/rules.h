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

CommandEffect unknownEffect(std::string_view family, std::string_view reason);
CommandEffect unknownCodeEffect(std::string_view family, std::string_view reason);
CommandEffect knownWriter(std::string_view family, uint8_t mutations, std::string_view reason);
CommandEffect plainReader(std::string_view family, bool uses_network = false);
std::string joinFamily(std::string_view name, std::string_view subcommand);

bool IsReadOnlyCommand(std::string_view name);
bool IsNestedReadOnlyCommand(std::string_view name);
// Whether the table lists subcommand (already lower-cased) as a reader of name.
bool IsReadOnlySubcommand(std::string_view name, std::string_view subcommand);

// The argument up to its first "=".
std::string_view CutAtEquals(std::string_view arg);
bool hasEffectArg(Args args, std::initializer_list<std::string_view> values);
bool hasArgPrefix(Args args, std::string_view prefix);
bool hasOutputArg(Args args);
bool shortOptionContains(std::string_view arg, char letter);

CommandEffect classifyGit(Args args);
CommandEffect classifyDate(Args args);
CommandEffect classifyGo(Args args);
CommandEffect classifyNPM(Args args);
CommandEffect classifyCargo(Args args);

}  // namespace quillmar::shellsafe::detail
