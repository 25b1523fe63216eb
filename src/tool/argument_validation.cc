#include "tool/argument_validation.h"

#include <fmt/format.h>

#include <charconv>

#include "base/crypto.h"
#include "base/json.h"
#include "base/json_numbers.h"
#include "base/mutex.h"
#include "base/text.h"
#include "jsonschema/json_pointer.h"
#include "tool/call_arguments.h"
#include "tool/capabilities.h"
#include "tool/schema_cache_internal.h"

namespace quillmar::tool {
namespace {

constexpr size_t kMaxQuotedValueBytes = 256;
constexpr size_t kMaxQuotedListBytes = 512;
// Raw failures read from the validator before grouping: "required" and
// "additionalProperties" report one failure per name, grouped into one
// violation per object below.
constexpr size_t kMaxRawFailures = 256;

const ArgumentViolation kNotOneDocument{"", "json", "one valid JSON object"};
const ArgumentViolation kSchemaFallback{"", "schema", "arguments satisfying the tool schema"};

// Accepts any one JSON value and ignores what follows, to tell a text with
// trailing content from one that is broken from the start.
struct FirstValueAcceptor : nlohmann::json_sax<nlohmann::json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

bool StartsWithOneValue(std::string_view text) {
  FirstValueAcceptor acceptor;
  try {
    return nlohmann::json::sax_parse(text.begin(), text.end(), &acceptor,
                                     nlohmann::json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception&) {
    return false;
  }
}

detail::CompiledEntry Compile(std::string_view schema, const std::string& fingerprint) {
  auto entry = std::make_shared<detail::CompiledArgumentSchema>();
  std::vector<base::JsonNumberText> numbers;
  base::Result<nlohmann::json> document = base::ParseJsonKeepingNumbers(
      schema, numbers, base::OutOfRangeNumbers::kKeepText);
  if (!document) {
    entry->CompileError = StartsWithOneValue(schema)
                              ? base::New("invalid JSON schema: multiple values")
                              : base::Wrap(document.error(), "invalid JSON schema");
    return entry;
  }
  if (!document->is_object()) {
    entry->CompileError = base::New("JSON schema root must be an object");
    return entry;
  }
  jsonschema::CompileOptions options;
  options.BaseUri = "urn:quillmar:argument-schema:" + fingerprint;
  base::Result<jsonschema::Schema> compiled =
      jsonschema::Schema::Compile(*document, options, numbers);
  if (!compiled && !document->contains("$schema")) {
    options.DefaultDraft = jsonschema::Draft::kDraft7;
    base::Result<jsonschema::Schema> fallback =
        jsonschema::Schema::Compile(*document, options, numbers);
    if (fallback) compiled = std::move(fallback);
  }
  if (!compiled) {
    entry->CompileError = base::Wrap(compiled.error(), "compile JSON schema");
    return entry;
  }
  entry->Schema = std::move(*compiled);
  entry->Document = std::move(*document);
  return entry;
}

// ---- violations ----------------------------------------------------------

std::vector<std::string> PointerTokens(std::string_view pointer) {
  std::vector<std::string> tokens;
  if (pointer.empty()) return tokens;
  size_t at = pointer.starts_with('/') ? 1 : 0;
  while (true) {
    size_t end = pointer.find('/', at);
    std::string_view raw =
        pointer.substr(at, end == std::string_view::npos ? pointer.npos : end - at);
    tokens.push_back(jsonschema::UnescapePointerToken(raw));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return tokens;
}

std::string JoinPointer(const std::vector<std::string>& tokens, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < tokens.size(); ++i) {
    jsonschema::AppendPointerToken(out, tokens[i]);
  }
  return out;
}

const nlohmann::json* Resolve(const nlohmann::json& root, const std::vector<std::string>& tokens) {
  const nlohmann::json* at = &root;
  for (const std::string& token : tokens) {
    if (at->is_object()) {
      auto it = at->find(token);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      size_t index = 0;
      auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
      if (token.empty() || error != std::errc() || end != token.data() + token.size() ||
          index >= at->size()) {
        return nullptr;
      }
      at = &(*at)[index];
    } else {
      return nullptr;
    }
  }
  return at;
}

// Maps whose members are schemas named by the user, not keywords.
bool IsSchemaMap(std::string_view token) {
  return token == "properties" || token == "patternProperties" || token == "$defs" ||
         token == "definitions" || token == "dependentSchemas" || token == "dependencies";
}

std::string TruncateBytes(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  text.resize(limit - 3);
  return text + "...";
}

std::string BoundedValue(const nlohmann::json& value) {
  base::Result<std::string> encoded = base::EncodeJson(value);
  if (!encoded) return "declared schema value";
  return TruncateBytes(std::move(*encoded), kMaxQuotedValueBytes);
}

std::string BoundedValues(const nlohmann::json& values) {
  std::string joined;
  if (values.is_array()) {
    for (const nlohmann::json& value : values) {
      if (!joined.empty()) joined += ", ";
      joined += BoundedValue(value);
      if (joined.size() >= kMaxQuotedListBytes) break;
    }
  }
  return TruncateBytes(std::move(joined), kMaxQuotedListBytes);
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// One failure as the violation builder sees it.
struct Failure {
  std::vector<std::string> Instance;  // tokens of the instance location
  std::string Keyword;                // "schema" for a false schema or the root
  const nlohmann::json* KeywordValue = nullptr;
  std::string KeywordLocation;
};

Failure Classify(const jsonschema::ValidationError& error, const nlohmann::json& document) {
  Failure failure;
  failure.Instance = PointerTokens(error.InstanceLocation);
  failure.KeywordLocation = error.KeywordLocation;
  std::vector<std::string> keyword_path = PointerTokens(error.KeywordLocation);
  failure.KeywordValue = Resolve(document, keyword_path);
  if (keyword_path.empty()) {
    failure.Keyword = "schema";
    return failure;
  }
  const std::string& last = keyword_path.back();
  bool false_schema = failure.KeywordValue != nullptr && failure.KeywordValue->is_boolean();
  bool named_member =
      keyword_path.size() >= 2 && IsSchemaMap(keyword_path[keyword_path.size() - 2]);
  bool list_member = !last.empty() && last.find_first_not_of("0123456789") == std::string::npos;
  // A false subschema under a map or list of schemas fails as a whole
  // schema; one standing for a keyword (additionalProperties: false) fails
  // as that keyword.
  failure.Keyword = false_schema && (named_member || list_member) ? "schema" : last;
  return failure;
}

std::string ExpectedText(const Failure& failure, const std::vector<std::string>& names) {
  const std::string& keyword = failure.Keyword;
  const nlohmann::json* value = failure.KeywordValue;
  if (keyword == "type" && value != nullptr) {
    std::vector<std::string> types;
    if (value->is_string()) types.push_back(value->get<std::string>());
    if (value->is_array()) {
      for (const nlohmann::json& type : *value) {
        if (type.is_string()) types.push_back(type.get<std::string>());
      }
    }
    std::string out;
    for (const std::string& type : types) {
      if (!out.empty()) out += " or ";
      out += type;
    }
    return out;
  }
  if (keyword == "enum" && value != nullptr) return "one of: " + BoundedValues(*value);
  if (keyword == "const" && value != nullptr) return "constant: " + BoundedValue(*value);
  if (keyword == "required") return "required properties: " + JoinNames(names);
  if (keyword == "additionalProperties") {
    return "only declared properties; remove: " + JoinNames(names);
  }
  if (value != nullptr && value->is_number_unsigned()) {
    uint64_t limit = value->get<uint64_t>();
    if (keyword == "maxItems") return fmt::format("at most {} items", limit);
    if (keyword == "minItems") return fmt::format("at least {} items", limit);
    if (keyword == "maxProperties") return fmt::format("at most {} properties", limit);
    if (keyword == "minProperties") return fmt::format("at least {} properties", limit);
  }
  return "value satisfying " + (keyword == "schema" ? std::string("the schema") : keyword);
}

std::vector<ArgumentViolation> BuildViolations(
    const std::vector<jsonschema::ValidationError>& errors, const nlohmann::json& document,
    const nlohmann::json& instance) {
  std::vector<ArgumentViolation> violations;
  // The violation a failure joins: "required" and "additionalProperties"
  // failures of one object and one keyword location make one violation.
  struct Group {
    std::string Path;
    std::string KeywordLocation;
    size_t Index;
    Failure First;
    std::vector<std::string> Names;
  };
  std::vector<Group> groups;
  for (const jsonschema::ValidationError& error : errors) {
    Failure failure = Classify(error, document);
    std::string path;
    std::string name;
    if (failure.Keyword == "additionalProperties" && !failure.Instance.empty()) {
      path = JoinPointer(failure.Instance, failure.Instance.size() - 1);
      name = failure.Instance.back();
    } else {
      path = JoinPointer(failure.Instance, failure.Instance.size());
    }
    if (failure.Keyword == "required" || failure.Keyword == "additionalProperties") {
      auto same = std::ranges::find_if(groups, [&](const Group& g) {
        return g.Path == path && g.KeywordLocation == failure.KeywordLocation;
      });
      if (same != groups.end()) {
        if (!name.empty()) same->Names.push_back(std::move(name));
        continue;
      }
    }
    if (groups.size() == kMaxArgumentViolations) break;
    Group group{path, failure.KeywordLocation, groups.size(), failure, {}};
    if (!name.empty()) group.Names.push_back(std::move(name));
    groups.push_back(std::move(group));
  }
  for (Group& group : groups) {
    if (group.First.Keyword == "required") {
      // The missing names in the order the schema lists them.
      const nlohmann::json* object = Resolve(instance, group.First.Instance);
      if (group.First.KeywordValue != nullptr && group.First.KeywordValue->is_array()) {
        for (const nlohmann::json& required : *group.First.KeywordValue) {
          if (!required.is_string()) continue;
          std::string name = required.get<std::string>();
          if (object == nullptr || !object->is_object() || !object->contains(name)) {
            group.Names.push_back(std::move(name));
          }
        }
      }
    }
    violations.push_back(ArgumentViolation{
        .Path = group.Path,
        .Keyword = group.First.Keyword,
        .Expected = ExpectedText(group.First, group.Names),
    });
  }
  if (violations.empty()) violations.push_back(kSchemaFallback);
  return violations;
}

}  // namespace

namespace detail {

CompiledEntry SchemaCache::GetOrCompile(const std::string& fingerprint,
                                        const std::function<CompiledEntry()>& compile) {
  {
    base::MutexLock lock(mu_);
    if (auto it = slots_.find(fingerprint); it != slots_.end()) {
      recency_.splice(recency_.begin(), recency_, it->second.Position);
      return it->second.Entry;
    }
  }
  CompiledEntry fresh = compile();
  base::MutexLock lock(mu_);
  if (auto it = slots_.find(fingerprint); it != slots_.end()) {
    recency_.splice(recency_.begin(), recency_, it->second.Position);
    return it->second.Entry;
  }
  recency_.push_front(fingerprint);
  slots_.emplace(fingerprint, Slot{fresh, recency_.begin()});
  while (slots_.size() > capacity_) {
    slots_.erase(recency_.back());
    recency_.pop_back();
  }
  return fresh;
}

void SchemaCache::Invalidate(const std::string& fingerprint) {
  base::MutexLock lock(mu_);
  auto it = slots_.find(fingerprint);
  if (it == slots_.end()) return;
  recency_.erase(it->second.Position);
  slots_.erase(it);
}

size_t SchemaCache::Size() const {
  base::MutexLock lock(mu_);
  return slots_.size();
}

bool SchemaCache::Contains(const std::string& fingerprint) const {
  base::MutexLock lock(mu_);
  return slots_.contains(fingerprint);
}

SchemaCache& ArgumentSchemaCache() {
  static SchemaCache cache(kArgumentSchemaCacheCapacity);
  return cache;
}

}  // namespace detail

std::string NormalizeArguments(std::string_view args) {
  std::string_view trimmed = base::TrimSpace(args);
  if (trimmed.empty() || trimmed == "null") return "{}";
  return std::string(trimmed);
}

std::string SchemaFingerprint(std::string_view schema) {
  return base::Sha256Hex(base::TrimSpace(schema));
}

base::Result<ArgumentCheck> ValidateJsonSchemaValue(std::string_view schema,
                                                    std::string_view value) {
  std::string_view trimmed = base::TrimSpace(schema);
  ArgumentCheck check{.Fingerprint = SchemaFingerprint(trimmed)};
  detail::CompiledEntry entry = detail::ArgumentSchemaCache().GetOrCompile(
      check.Fingerprint, [&] { return Compile(trimmed, check.Fingerprint); });
  if (entry->CompileError) return base::Fail(entry->CompileError);
  // Compile gives either an error or a schema; this keeps an entry made
  // some other way from being dereferenced.
  if (!entry->Schema) return base::Fail(base::New("compile JSON schema: no compiled schema"));
  // The parse every other reader of the same arguments shares.
  base::Result<std::shared_ptr<const ParsedArguments>> instance = ParseArguments(value);
  if (!instance) {
    check.Violations.push_back(kNotOneDocument);
    return check;
  }
  const nlohmann::json& parsed = (*instance)->Value;
  std::vector<jsonschema::ValidationError> errors =
      entry->Schema->Validate(parsed, kMaxRawFailures, (*instance)->Numbers);
  if (!errors.empty()) check.Violations = BuildViolations(errors, entry->Document, parsed);
  return check;
}

base::Result<ArgumentCheck> ValidateArguments(const Tool& tool, std::string_view args) {
  std::string normalized = NormalizeArguments(args);
  std::string schema = tool.Schema();
  base::Result<ArgumentCheck> check = ValidateJsonSchemaValue(schema, normalized);
  if (!check) {
    if (As<McpMetadata>(tool) == nullptr) return check;
    return ArgumentCheck{.Fingerprint = SchemaFingerprint(schema), .Skipped = true};
  }
  if (const auto* own = As<ArgumentValidator>(tool);
      own != nullptr && check->Violations.size() < kMaxArgumentViolations) {
    for (ArgumentViolation& violation : own->ValidateArguments(normalized)) {
      if (check->Violations.size() == kMaxArgumentViolations) break;
      check->Violations.push_back(std::move(violation));
    }
  }
  return check;
}

void InvalidateArgumentSchemas(const std::vector<std::string>& fingerprints) {
  for (const std::string& fingerprint : fingerprints) {
    if (!fingerprint.empty()) detail::ArgumentSchemaCache().Invalidate(fingerprint);
  }
}

}  // namespace quillmar::tool
