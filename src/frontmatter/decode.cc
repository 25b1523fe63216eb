#include "frontmatter/decode.h"

#include <charconv>
#include <utility>

#include "base/text.h"
#include "frontmatter/split.h"

namespace quillmar::frontmatter {
namespace {

using Kind = YamlNode::NodeKind;

base::Error CannotDecode(const YamlNode& value, std::string_view into) {
  std::string_view shown = value.Kind == Kind::kScalar ? std::string_view(value.Value) : "";
  if (shown.empty()) {
    return base::Errorf("yaml: line {}: cannot unmarshal {} into {}", value.Line,
                        YamlKindName(value), into);
  }
  return base::Errorf("yaml: line {}: cannot unmarshal {} `{}` into {}", value.Line,
                      YamlKindName(value), shown, into);
}

bool IsPlainScalar(const YamlNode& node) { return node.Kind == Kind::kScalar && !node.Quoted; }

base::Result<std::string> DecodeText(const YamlNode& value) {
  if (value.Kind != Kind::kScalar) return base::Fail(CannotDecode(value, "string"));
  if (IsYamlNull(value)) return std::string();
  return value.Value;
}

}  // namespace

Record& Record::Text(std::string key, std::string* out) {
  return Custom(std::move(key), [out](const YamlNode& value) -> base::Result<void> {
    base::Result<std::string> text = DecodeText(value);
    if (!text) return base::Fail(text.error());
    *out = std::move(*text);
    return {};
  });
}

Record& Record::Bool(std::string key, bool* out) {
  return Custom(std::move(key), [out](const YamlNode& value) -> base::Result<void> {
    if (IsYamlNull(value)) {
      *out = false;
      return {};
    }
    if (IsPlainScalar(value)) {
      for (std::string_view word :
           {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"}) {
        if (value.Value == word) {
          *out = true;
          return {};
        }
      }
      for (std::string_view word :
           {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"}) {
        if (value.Value == word) {
          *out = false;
          return {};
        }
      }
    }
    return base::Fail(CannotDecode(value, "bool"));
  });
}

Record& Record::Int(std::string key, int64_t* out) {
  return Custom(std::move(key), [out](const YamlNode& value) -> base::Result<void> {
    if (IsYamlNull(value)) {
      *out = 0;
      return {};
    }
    if (IsPlainScalar(value)) {
      std::string_view digits = value.Value;
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      int64_t number = 0;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
        *out = number;
        return {};
      }
    }
    return base::Fail(CannotDecode(value, "int"));
  });
}

Record& Record::TextList(std::string key, std::vector<std::string>* out) {
  return Custom(std::move(key), [out](const YamlNode& value) -> base::Result<void> {
    if (IsYamlNull(value)) {
      out->clear();
      return {};
    }
    if (value.Kind != Kind::kSequence) return base::Fail(CannotDecode(value, "[]string"));
    std::vector<std::string> items;
    for (const YamlNode& item : value.Children) {
      base::Result<std::string> text = DecodeText(item);
      if (!text) return base::Fail(text.error());
      items.push_back(std::move(*text));
    }
    *out = std::move(items);
    return {};
  });
}

Record& Record::TextMap(std::string key, std::map<std::string, std::string>* out) {
  return Custom(std::move(key), [out](const YamlNode& value) -> base::Result<void> {
    if (IsYamlNull(value)) {
      out->clear();
      return {};
    }
    if (value.Kind != Kind::kMapping) {
      return base::Fail(CannotDecode(value, "map[string]string"));
    }
    std::map<std::string, std::string> entries;
    for (size_t i = 0; i + 1 < value.Children.size(); i += 2) {
      base::Result<std::string> entry_key = DecodeText(value.Children[i]);
      if (!entry_key) return base::Fail(entry_key.error());
      base::Result<std::string> entry_value = DecodeText(value.Children[i + 1]);
      if (!entry_value) return base::Fail(entry_value.error());
      entries[std::move(*entry_key)] = std::move(*entry_value);
    }
    *out = std::move(entries);
    return {};
  });
}

Record& Record::Custom(std::string key, Decoder decode) {
  fields_[std::move(key)] = std::move(decode);
  return *this;
}

const Record::Decoder* Record::Find(std::string_view key) const {
  auto it = fields_.find(key);
  return it == fields_.end() ? nullptr : &it->second;
}

base::Result<std::string> Decode(std::string_view text, const Record& record, bool strict) {
  RawSplit raw = SplitRaw(text);
  if (!raw.HasFrontMatter || base::TrimSpace(raw.FrontMatter).empty()) {
    return std::move(raw.Body);
  }
  base::Result<YamlNode> document = ParseYaml(raw.FrontMatter);
  if (!document) return base::Fail(document.error());
  if (document->Children.empty()) return std::move(raw.Body);
  const YamlNode& root = document->Children.front();
  if (IsYamlNull(root)) return std::move(raw.Body);
  if (root.Kind != Kind::kMapping) return base::Fail(CannotDecode(root, "a record"));
  for (size_t i = 0; i + 1 < root.Children.size(); i += 2) {
    const YamlNode& key = root.Children[i];
    const Record::Decoder* decode = key.Kind == Kind::kScalar ? record.Find(key.Value) : nullptr;
    if (decode == nullptr) {
      if (strict) {
        return base::Failf("yaml: line {}: field {} not found in the record", key.Line,
                           key.Kind == Kind::kScalar ? key.Value : std::string(YamlKindName(key)));
      }
      continue;
    }
    base::Result<void> decoded = (*decode)(root.Children[i + 1]);
    if (!decoded) return base::Fail(decoded.error());
  }
  return std::move(raw.Body);
}

}  // namespace quillmar::frontmatter
