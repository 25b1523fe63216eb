#include "frontmatter/split.h"

#include <vector>

#include "base/text.h"
#include "frontmatter/yaml_node.h"

namespace quillmar::frontmatter {
namespace {

using Kind = YamlNode::Kind;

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
  if (node.kind != Kind::kScalar) return {};
  return std::string(base::TrimSpace(node.value));
}

void AddMapping(const YamlNode& mapping, std::map<std::string, std::string>& fields);

void AddValue(const std::string& key, const YamlNode& value,
              std::map<std::string, std::string>& fields) {
  switch (value.kind) {
    case Kind::kMapping:
      AddMapping(value, fields);
      return;
    case Kind::kSequence: {
      std::string joined;
      for (const YamlNode& item : value.children) {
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
  for (size_t i = 0; i + 1 < mapping.children.size(); i += 2) {
    std::string key = NormalizeKey(mapping.children[i].value);
    if (key.empty()) continue;
    AddValue(key, mapping.children[i + 1], fields);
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
      split.has_front_matter = true;
      split.front_matter = JoinLines(lines, 1, close);
      split.body = JoinLines(lines, close + 1, lines.size());
      return split;
    }
  }
  split.body = std::move(normalized);
  return split;
}

SplitResult Split(std::string_view text) {
  RawSplit raw = SplitRaw(text);
  SplitResult result;
  result.body = std::move(raw.body);
  if (!raw.has_front_matter || base::TrimSpace(raw.front_matter).empty()) return result;
  base::Result<YamlNode> document = ParseYaml(raw.front_matter);
  if (!document || document->children.empty()) return result;
  const YamlNode& root = document->children.front();
  if (root.kind != Kind::kMapping) return result;
  AddMapping(root, result.fields);
  return result;
}

}  // namespace quillmar::frontmatter
