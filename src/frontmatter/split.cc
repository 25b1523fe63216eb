#include "frontmatter/split.h"

#include <vector>

#include "base/text.h"
#include "frontmatter/yaml_node.h"

namespace quillmar::frontmatter {
namespace {

using Kind = YamlNode::NodeKind;

std::string JoinLines(const std::vector<std::string_view>& lines, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string NormalizeKey(std::string_view key) { return base::ToLower(base::TrimSpace(key)); }

// The text of a list item or a plain value: a scalar's text trimmed; nothing
// for aliases, nested lists and mappings, so they drop out.
std::string ScalarText(const YamlNode& node) {
  if (node.Kind != Kind::kScalar) return {};
  return std::string(base::TrimSpace(node.Value));
}

void AddMapping(const YamlNode& mapping, std::map<std::string, std::string>& fields);

void AddValue(const std::string& key, const YamlNode& value,
              std::map<std::string, std::string>& fields) {
  switch (value.Kind) {
    case Kind::kMapping:
      AddMapping(value, fields);
      return;
    case Kind::kSequence: {
      std::string joined;
      for (const YamlNode& item : value.Children) {
        std::string text = ScalarText(item);
        if (text.empty()) continue;
        if (!joined.empty()) joined += ", ";
        joined += text;
      }
      if (joined.empty()) return;
      fields[key] = key == "argument-hint" ? "[" + joined + "]" : joined;
      return;
    }
    default: {
      std::string text = ScalarText(value);
      if (!text.empty()) fields[key] = std::move(text);
      return;
    }
  }
}

void AddMapping(const YamlNode& mapping, std::map<std::string, std::string>& fields) {
  for (size_t i = 0; i + 1 < mapping.Children.size(); i += 2) {
    std::string key = NormalizeKey(mapping.Children[i].Value);
    if (key.empty()) continue;
    AddValue(key, mapping.Children[i + 1], fields);
  }
}

}  // namespace

RawSplit SplitRaw(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized += text[i];
  }

  std::vector<std::string_view> lines;
  std::string_view rest = normalized;
  while (true) {
    size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  RawSplit split;
  if (base::TrimSpace(lines[0]) == "---") {
    for (size_t close = 1; close < lines.size(); ++close) {
      if (base::TrimSpace(lines[close]) != "---") continue;
      split.HasFrontMatter = true;
      split.FrontMatter = JoinLines(lines, 1, close);
      split.Body = JoinLines(lines, close + 1, lines.size());
      return split;
    }
  }
  split.Body = std::move(normalized);
  return split;
}

SplitResult Split(std::string_view text) {
  RawSplit raw = SplitRaw(text);
  SplitResult result;
  result.Body = std::move(raw.Body);
  if (!raw.HasFrontMatter || base::TrimSpace(raw.FrontMatter).empty()) return result;
  base::Result<YamlNode> document = ParseYaml(raw.FrontMatter);
  if (!document || document->Children.empty()) return result;
  const YamlNode& root = document->Children.front();
  if (root.Kind != Kind::kMapping) return result;
  AddMapping(root, result.Fields);
  return result;
}

}  // namespace quillmar::frontmatter
