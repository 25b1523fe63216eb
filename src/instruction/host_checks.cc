#include "instruction/host_checks.h"

#include <optional>
#include <set>

#include "base/ascii.h"
#include "base/text.h"

namespace quillmar::instruction {
namespace {

const base::ContextKey<std::vector<VerifyCheck>> kChecksKey;

constexpr std::string_view kSectionTitle = "Quillmar host checks";
constexpr std::string_view kVerifyPrefix = "verify:";

// The text of a Markdown heading line ("## Title ##" -> "Title"), or nothing
// when the line is no heading: one or more "#" followed by a blank.
std::optional<std::string_view> HeadingText(std::string_view line) {
  std::string_view trimmed = base::TrimSpace(line);
  size_t hashes = trimmed.find_first_not_of('#');
  if (hashes == 0 || hashes == std::string_view::npos || trimmed[hashes] != ' ') {
    return std::nullopt;
  }
  std::string_view text = base::TrimSpace(trimmed.substr(hashes));
  while (!text.empty() && text.back() == '#') text.remove_suffix(1);
  text = base::TrimSpace(text);
  if (text.empty()) return std::nullopt;
  return text;
}

// The command of a "- verify: <command>" or "* verify: <command>" bullet.
std::optional<std::string_view> VerifyCommand(std::string_view line) {
  std::string_view trimmed = base::TrimSpace(line);
  if (!trimmed.starts_with("- ") && !trimmed.starts_with("* ")) return std::nullopt;
  std::string_view item = base::TrimSpace(trimmed.substr(2));
  if (item.size() < kVerifyPrefix.size() ||
      !base::EqualFoldAscii(item.substr(0, kVerifyPrefix.size()), kVerifyPrefix)) {
    return std::nullopt;
  }
  std::string_view command = base::TrimSpace(item.substr(kVerifyPrefix.size()));
  if (command.empty()) return std::nullopt;
  return command;
}

}  // namespace

std::vector<VerifyCheck> ExtractHostChecks(std::span<const Document> documents) {
  std::vector<VerifyCheck> checks;
  std::set<std::string, std::less<>> taken;
  for (const Document& document : documents) {
    bool in_section = false;
    std::string_view rest = document.Body;
    int line_number = 0;
    while (true) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      ++line_number;
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (std::optional<std::string_view> heading = HeadingText(line)) {
        in_section = base::EqualFoldAscii(*heading, kSectionTitle);
      } else if (in_section) {
        std::optional<std::string_view> command = VerifyCommand(line);
        if (command && taken.insert(std::string(*command)).second) {
          checks.push_back(VerifyCheck{
              .Command = std::string(*command), .SourcePath = document.Path, .Line = line_number});
        }
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return checks;
}

base::Context WithChecks(const base::Context& ctx, std::vector<VerifyCheck> checks) {
  if (checks.empty()) return ctx;
  return base::WithValue(ctx, kChecksKey, std::move(checks));
}

std::vector<VerifyCheck> FromContext(const base::Context& ctx) {
  const std::vector<VerifyCheck>* checks = ctx.Value(kChecksKey);
  if (checks == nullptr) return {};
  return *checks;
}

}  // namespace quillmar::instruction
