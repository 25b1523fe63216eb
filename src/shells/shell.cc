#include "shells/shell.h"

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "shells/windows_path.h"

namespace quillmar::shells {
namespace {

constexpr std::string_view kPowerShellPrefix =
    "$OutputEncoding=[Console]::OutputEncoding=[System.Text.Encoding]::UTF8;";

// The sink word at pos, or 0 when there is none.
size_t ConsumeNullSink(std::string_view text, size_t pos) {
  std::string_view rest = text.substr(pos);
  if (rest.starts_with("/dev/null")) return 9;
  if (base::AsciiLower(rest.substr(0, 5)) == "$null") return 5;
  if (base::AsciiLower(rest.substr(0, 3)) == "nul") return 3;
  return 0;
}

bool IsNullRedirectWordEnd(std::string_view text, size_t pos) {
  if (pos >= text.size()) return true;
  char c = text[pos];
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
         std::string_view(";&|<>)]").find(c) != std::string_view::npos;
}

// A null redirection starting at pos: its operator and where it ends.
bool ConsumeNullRedirect(std::string_view text, size_t pos, std::string_view* op, size_t* end) {
  size_t i = pos;
  if (text.substr(i).starts_with("&>")) {
    i += 2;
  } else {
    while (i < text.size() && base::IsAsciiDigit(text[i])) ++i;
    if (i >= text.size() || text[i] != '>') return false;
    ++i;
  }
  if (i < text.size() && text[i] == '>') ++i;
  *op = text.substr(pos, i - pos);
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t sink = ConsumeNullSink(text, i);
  if (sink == 0 || !IsNullRedirectWordEnd(text, i + sink)) return false;
  *end = i + sink;
  return true;
}

}  // namespace

std::string String(ShellKind kind) {
  switch (kind) {
    case ShellKind::kPowerShell:
      return "powershell";
    case ShellKind::kZsh:
      return "zsh";
    case ShellKind::kSh:
      return "sh";
    default:
      return "bash";
  }
}

bool IsPosix(ShellKind kind) { return kind != ShellKind::kPowerShell; }

std::vector<std::string> Shell::Argv(std::string_view command) const {
  std::string executable = Path.empty() ? String(Kind) : Path;
  if (Kind == ShellKind::kPowerShell) {
    return {executable, "-NoProfile", "-NonInteractive", "-Command",
            std::string(kPowerShellPrefix) + detail::NormalizeNullRedirects(command, "$null")};
  }
  return {executable, "-c", detail::NormalizeNullRedirects(command, "/dev/null")};
}

bool Shell::SupportsChaining() const {
  if (Kind != ShellKind::kPowerShell) return true;
  std::string name = base::AsciiLower(detail::PathFileName(Path));
  return name == "pwsh" || name == "pwsh.exe";
}

void to_json(nlohmann::json& out, const ExecutableCapability& capability) {
  out = nlohmann::json::object();
  out["id"] = capability.Id;
  if (!capability.Variant.empty()) out["variant"] = capability.Variant;
  out["available"] = capability.Available;
  if (!capability.Path.empty()) out["path"] = capability.Path;
  if (!capability.Source.empty()) out["source"] = capability.Source;
  if (!capability.Reason.empty()) out["reason"] = capability.Reason;
}

namespace detail {

std::string NormalizeNullRedirects(std::string_view command, std::string_view sink) {
  std::string out;
  out.reserve(command.size());
  char quote = 0;
  size_t i = 0;
  const size_t n = command.size();
  while (i < n) {
    char c = command[i];
    if (quote != 0) {
      if (((c == '\\' && quote == '"') || c == '`') && i + 1 < n) {
        out.append(command.substr(i, 2));
        i += 2;
        continue;
      }
      out += c;
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      out += c;
      quote = c;
      ++i;
      continue;
    }
    if (c == '\\' || c == '`') {
      out.append(command.substr(i, 2));
      i += i + 1 < n ? 2 : 1;
      continue;
    }
    std::string_view op;
    size_t end = 0;
    if (ConsumeNullRedirect(command, i, &op, &end)) {
      out.append(op);
      out.append(sink);
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace detail

}  // namespace quillmar::shells
