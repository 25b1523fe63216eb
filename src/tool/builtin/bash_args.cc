#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "shellparse/bash.h"
#include "shellparse/parser.h"
#include "shellparse/syntax.h"
#include "tool/builtin/bash_internal.h"
#include "tool/call_arguments.h"

namespace quillmar::tool::builtin::detail {
namespace {

constexpr size_t kPreviewRunes = 48;

std::string_view EnvName(std::string_view entry) {
  size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// The program a simple command runs when its words say so statically:
// assignments skipped, "command" and "env" looked through.
std::optional<std::string> StaticCallName(const shellparse::Command& cmd) {
  for (const shellparse::Word& word : cmd.Args) {
    std::optional<std::string> text = shellparse::StaticWord(&word);
    if (!text) return std::nullopt;
    if (shellparse::IsAssignment(*text)) continue;
    std::string base =
        text->substr(text->rfind('/') == std::string::npos ? 0 : text->rfind('/') + 1);
    if (base == "command" || base == "env") continue;
    return base;
  }
  return std::nullopt;
}

}  // namespace

base::Result<BashParams> DecodeBashParams(std::string_view args) {
  BashParams params;
  base::Result<void> read = ReadCallArgs(args, "bashParams", [&](base::JsonObjectReader& r) {
    r.Str("command", params.Command);
    r.Bool("run_in_background", params.RunInBackground);
    r.Bool("preserve_background_processes", params.PreserveBackgroundProcesses);
    r.Strings("additional_write_dirs", params.AdditionalWriteDirs);
    r.Str("justification", params.Justification);
  });
  if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
  return params;
}

base::Result<void> ValidateBashWriteDirs(const BashParams& params) {
  if (params.AdditionalWriteDirs.empty()) return {};
  if (base::TrimSpace(params.Justification).empty()) {
    return base::Failf("justification is required when additional_write_dirs is set");
  }
  for (const std::string& entry : params.AdditionalWriteDirs) {
    std::string_view dir = base::TrimSpace(entry);
    if (dir.empty())
      return base::Failf("additional_write_dirs entries must be non-empty directories");
    if (dir.find_first_of("*?[") != std::string_view::npos) {
      return base::Failf("additional_write_dirs {} must be a concrete directory, not a glob",
                         base::Quote(dir));
    }
  }
  return {};
}

bool HasUnquotedChaining(std::string_view command) {
  for (std::string_view pair : {std::string_view("&&"), std::string_view("||")}) {
    char quote = 0;
    for (size_t i = 0; i < command.size(); ++i) {
      char c = command[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '\'' || c == '"') {
        quote = c;
        continue;
      }
      if (command.substr(i, 2) == pair) return true;
    }
  }
  return false;
}

std::string CommandPreview(std::string_view command) {
  std::string line(command);
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  std::string_view trimmed = base::TrimSpace(line);
  std::string out;
  size_t runes = 0;
  size_t i = 0;
  while (i < trimmed.size()) {
    size_t len = base::DecodeRune(trimmed.substr(i)).Size;
    if (runes == kPreviewRunes) return out + "…";
    out.append(trimmed.substr(i, len));
    ++runes;
    i += len;
  }
  return out;
}

std::vector<std::string> ApplyEnvOverrides(std::vector<std::string> env,
                                           const std::vector<std::string>& overrides) {
  for (const std::string& entry : overrides) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string_view name = std::string_view(entry).substr(0, eq);
    std::vector<std::string> next;
    bool replaced = false;
    for (std::string& existing : env) {
      bool has_eq = existing.find('=') != std::string::npos;
      if (has_eq && base::EqualFold(EnvName(existing), name)) {
        if (!replaced) next.push_back(entry);
        replaced = true;
        continue;
      }
      next.push_back(std::move(existing));
    }
    if (!replaced) next.push_back(entry);
    env = std::move(next);
  }
  return env;
}

bool HasExplicitBackgroundKeepalive(std::string_view command) {
  base::Result<shellparse::File> file = shellparse::Parse(command);
  if (!file) return false;
  bool background = false;
  bool detacher = false;
  shellparse::Walk(*file, [&](const shellparse::Node& node) {
    if (const auto* stmt = std::get_if<const shellparse::Stmt*>(&node)) {
      if ((*stmt)->Background) background = true;
    } else if (const auto* cmd = std::get_if<const shellparse::Command*>(&node)) {
      if ((*cmd)->Kind == shellparse::CommandKind::kSimple) {
        std::optional<std::string> name = StaticCallName(**cmd);
        if (name && (*name == "nohup" || *name == "disown" || *name == "setsid")) detacher = true;
      }
    }
    return background && detacher ? shellparse::WalkAction::kStop
                                  : shellparse::WalkAction::kDescend;
  });
  return background && detacher;
}

bool LooksLikeSandboxWriteDenial(std::string_view text, std::string_view error) {
  std::string all = base::ToLower(text);
  if (!error.empty()) all += "\n" + base::ToLower(error);
  for (std::string_view needle : {"operation not permitted", "read-only file system", "erofs",
                                  "permission denied", "sandbox"}) {
    if (all.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace quillmar::tool::builtin::detail
