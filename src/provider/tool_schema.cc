#include "provider/tool_schema.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_numbers.h"
#include "base/text.h"
#include "jsonschema/schema.h"
#include "provider/failures.h"

namespace quillmar::provider {
namespace {

using nlohmann::json;

constexpr std::string_view kToolSchemaResource = "urn:quillmar:tool-schema";

std::string CompactText(const json& value) {
  base::Result<std::string> text = base::EncodeJson(value);
  return text ? *text : std::string();
}

// ---- legacy tuples -----------------------------------------------------------

struct Flags {
  bool Raise = false;
  bool Changed = false;
  void Add(Flags other) {
    Raise = Raise || other.Raise;
    Changed = Changed || other.Changed;
  }
};

enum class Dialect { kLegacy, kCurrent, kOther };

Dialect ReadDialect(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.ends_with('#')) text.remove_suffix(1);
  if (text.starts_with("http://")) {
    text.remove_prefix(7);
  } else if (text.starts_with("https://")) {
    text.remove_prefix(8);
  }
  static constexpr std::string_view kLegacy[] = {
      "json-schema.org/draft-03/schema",      "json-schema.org/draft-04/schema",
      "json-schema.org/draft-06/schema",      "json-schema.org/draft-07/schema",
      "json-schema.org/draft/2019-09/schema", "json-schema.org/schema"};
  for (std::string_view legacy : kLegacy) {
    if (text == legacy) return Dialect::kLegacy;
  }
  if (text == "json-schema.org/draft/2020-12/schema") return Dialect::kCurrent;
  return Dialect::kOther;
}

Flags NormalizeNode(json& node, int depth);

Flags NormalizeChild(json& child, int depth) { return NormalizeNode(child, depth + 1); }

Flags NormalizeNode(json& node, int depth) {
  // Deeper than any real schema; ParseJson already bounds nesting, this keeps
  // the recursion well inside the stack.
  if (!node.is_object() || depth > 512) return {};
  std::optional<Dialect> dialect;
  auto declared = node.find("$schema");
  if (declared != node.end() && declared->is_string()) {
    dialect = ReadDialect(declared->get_ref<const std::string&>());
    if (*dialect == Dialect::kOther) return {};
  }

  Flags flags;
  static constexpr const char* kSingle[] = {"additionalItems",
                                            "additionalProperties",
                                            "contains",
                                            "contentSchema",
                                            "else",
                                            "if",
                                            "items",
                                            "not",
                                            "propertyNames",
                                            "then",
                                            "unevaluatedItems",
                                            "unevaluatedProperties"};
  static constexpr const char* kArrays[] = {"allOf", "anyOf", "oneOf", "prefixItems"};
  static constexpr const char* kMaps[] = {
      "$defs",      "definitions", "dependentSchemas", "patternProperties",
      "properties", "dependencies"};
  for (const char* key : kSingle) {
    auto it = node.find(key);
    if (it != node.end()) flags.Add(NormalizeChild(*it, depth));
  }
  for (const char* key : kArrays) {
    auto it = node.find(key);
    if (it == node.end() || !it->is_array()) continue;
    for (json& element : *it) flags.Add(NormalizeChild(element, depth));
  }
  for (const char* key : kMaps) {
    auto it = node.find(key);
    if (it == node.end() || !it->is_object()) continue;
    for (auto& [name, member] : it->items()) flags.Add(NormalizeChild(member, depth));
  }

  auto items = node.find("items");
  if (items != node.end() && items->is_array()) {
    json tuple = std::move(*items);
    node.erase("items");
    for (json& element : tuple) {
      if (NormalizeChild(element, depth).Changed) flags.Changed = true;
    }
    if (!tuple.empty() && !node.contains("prefixItems")) node["prefixItems"] = std::move(tuple);
    auto additional = node.find("additionalItems");
    if (additional != node.end()) {
      json rest = std::move(*additional);
      node.erase(additional);
      if (rest.is_boolean() || rest.is_object()) node["items"] = std::move(rest);
    }
    flags.Raise = true;
  }

  if (flags.Raise) {
    if (dialect == Dialect::kLegacy) {
      node["$schema"] = std::string(jsonschema::MetaSchemaUri(jsonschema::Draft::kDraft2020_12));
    }
    flags.Changed = true;
  }
  if (dialect) return {false, flags.Changed};
  return flags;
}

// ---- one JSON value ----------------------------------------------------------

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the first JSON value in text (after leading white space), found
// by bracket and string matching only; text.size() when it does not end.
size_t FirstValueEnd(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsJsonSpace(text[i])) ++i;
  if (i == text.size()) return i;
  char first = text[i];
  if (first == '{' || first == '[' || first == '"') {
    int depth = 0;
    bool in_string = false;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
          if (depth == 0) return i + 1;
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth <= 0) return i + 1;
      }
    }
    return text.size();
  }
  while (i < text.size() && !IsJsonSpace(text[i]) &&
         std::string_view(",:[]{}\"").find(text[i]) == std::string_view::npos) {
    ++i;
  }
  return i;
}

// Numbers keep their texts, so a bound beyond a double's range (1e400) is
// a schema like any other and compares as written.
base::Result<json> DecodeOneValue(std::string_view raw, std::vector<base::JsonNumberText>& numbers) {
  size_t end = FirstValueEnd(raw);
  base::Result<json> value = base::ParseJsonKeepingNumbers(raw.substr(0, end), numbers,
                                                           base::OutOfRangeNumbers::kKeepText);
  if (!value) return base::Fail(base::Wrap(value.error(), "invalid JSON"));
  std::string_view rest = raw.substr(end);
  while (!rest.empty() && IsJsonSpace(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return value;
  base::Result<json> second = base::ParseJson(rest.substr(0, FirstValueEnd(rest)));
  if (second) return base::Fail(base::New("invalid JSON: multiple values"));
  return base::Fail(base::Wrap(second.error(), "invalid JSON"));
}

}  // namespace

transcript::RawJson NormalizeLegacyTupleItemsForDraft202012(std::string_view raw) {
  if (raw.empty() || raw.find("\"items\"") == std::string_view::npos)
    return transcript::RawJson(raw);
  base::Result<json> decoded = base::ParseJson(raw);
  if (!decoded) return transcript::RawJson(raw);
  Flags flags = NormalizeNode(*decoded, 0);
  if (!flags.Changed) return transcript::RawJson(raw);
  base::Result<std::string> encoded = base::EncodeJson(*decoded);
  if (!encoded) return transcript::RawJson(raw);
  return *encoded;
}

base::Result<void> ValidateToolSchema(std::string_view raw) {
  std::vector<base::JsonNumberText> numbers;
  base::Result<json> decoded = DecodeOneValue(raw, numbers);
  if (!decoded) return base::Fail(decoded.error());
  const json& schema = *decoded;
  if (!schema.is_object()) return base::Failf("root must be an object");
  auto type = schema.find("type");
  if (type == schema.end()) {
    return base::Failf("root schema must declare type {}", base::Quote("object"));
  }
  if (type->is_string()) {
    const std::string& name = type->get_ref<const std::string&>();
    if (name != "object") {
      return base::Failf("root type must be {}, got {}", base::Quote("object"), base::Quote(name));
    }
  } else {
    return base::Failf("root type must be {}, got {}", base::Quote("object"), CompactText(*type));
  }
  jsonschema::CompileOptions options;
  options.BaseUri = std::string(kToolSchemaResource);
  options.DefaultDraft = jsonschema::Draft::kDraft7;
  base::Result<jsonschema::Schema> compiled = jsonschema::Schema::Compile(schema, options, numbers);
  if (!compiled) {
    const auto* error = base::As<jsonschema::CompileError>(compiled.error());
    bool load = error != nullptr && error->Stage() == jsonschema::CompileError::CompileStage::kLoad;
    return base::Fail(base::Wrap(compiled.error(), load ? "load schema" : "compile schema"));
  }
  return {};
}

base::Error AnnotateToolSchemaError(const base::Error& err, std::span<const ToolSchema> tools) {
  const ApiError* api = base::As<ApiError>(err);
  if (api == nullptr || (api->Status != 400 && api->Status != 422)) return err;
  static const RE2 kToolPosition(R"((?i)\btool\s+(\d+)\s+function\b)");
  std::string digits;
  if (!RE2::PartialMatch(api->Body, kToolPosition, &digits)) return err;
  size_t position = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
  if (ec != std::errc() || end != digits.data() + digits.size() || position >= tools.size()) {
    return err;
  }
  const std::string& name = tools[position].Name;
  ApiError annotated = *api;
  annotated.ToolContext =
      fmt::format("Provider tool {} maps to Quillmar tool {}.", position, base::Quote(name));
  if (name.starts_with("mcp__")) {
    std::string_view rest = std::string_view(name).substr(5);
    size_t split = rest.find("__");
    if (split != std::string_view::npos && split > 0 && split + 2 < rest.size()) {
      annotated.ToolContext =
          fmt::format("Provider tool {} maps to Quillmar tool {} (MCP server {}, tool {}).",
                      position, base::Quote(name), base::Quote(rest.substr(0, split)),
                      base::Quote(rest.substr(split + 2)));
    }
  }
  return MakeApiError(std::move(annotated));
}

}  // namespace quillmar::provider
