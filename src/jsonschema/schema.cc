#include "jsonschema/schema.h"

#include <fmt/format.h>

#include "base/text.h"
#include "jsonschema/compiled_schema.h"
#include "jsonschema/evaluator.h"

namespace quillmar::jsonschema {
namespace {

struct MetaSchema {
  Draft Draft;
  std::string_view Uri;  // canonical form
};

constexpr MetaSchema kMetaSchemas[] = {
    {Draft::kDraft3, "http://json-schema.org/draft-03/schema#"},
    {Draft::kDraft4, "http://json-schema.org/draft-04/schema#"},
    {Draft::kDraft6, "http://json-schema.org/draft-06/schema#"},
    {Draft::kDraft7, "http://json-schema.org/draft-07/schema#"},
    {Draft::kDraft2019_09, "https://json-schema.org/draft/2019-09/schema"},
    {Draft::kDraft2020_12, "https://json-schema.org/draft/2020-12/schema"},
};

// The identifier without scheme, surrounding white space and an empty
// trailing fragment.
std::string_view StripMetaSchema(std::string_view uri) {
  uri = base::TrimSpace(uri);
  if (uri.ends_with('#')) uri.remove_suffix(1);
  if (uri.starts_with("https://")) {
    uri.remove_prefix(8);
  } else if (uri.starts_with("http://")) {
    uri.remove_prefix(7);
  }
  return uri;
}

}  // namespace

std::optional<Draft> DraftFromMetaSchema(std::string_view uri) {
  std::string_view stripped = StripMetaSchema(uri);
  for (const MetaSchema& meta : kMetaSchemas) {
    if (stripped == StripMetaSchema(meta.Uri)) return meta.Draft;
  }
  if (stripped == "json-schema.org/schema") return Draft::kDraft2020_12;
  return std::nullopt;
}

std::string_view MetaSchemaUri(Draft draft) {
  for (const MetaSchema& meta : kMetaSchemas) {
    if (meta.Draft == draft) return meta.Uri;
  }
  return {};
}

std::string CompileError::Message() const { return fmt::format("{}: {}", location_, reason_); }

base::Result<Schema> Schema::Compile(const nlohmann::json& document,
                                     const CompileOptions& options,
                                     const std::vector<base::JsonNumberText>& numbers) {
  auto compiled = std::make_shared<detail::CompiledSchema>();
  compiled->Document = document;
  compiled->Texts = detail::BindNumberTexts(compiled->Document, numbers);
  compiled->Options = options;
  if (base::Result<void> done = detail::CompileDocument(*compiled); !done)
    return base::Fail(done.error());
  return Schema(std::move(compiled));
}

Schema::Schema(std::shared_ptr<const detail::CompiledSchema> compiled)
    : compiled_(std::move(compiled)) {}

Draft Schema::Draft() const { return compiled_->Draft; }

bool Schema::IsValid(const nlohmann::json& instance) const {
  return detail::Evaluate(*compiled_, instance, {}, nullptr, 0);
}

std::vector<ValidationError> Schema::Validate(
    const nlohmann::json& instance, size_t max_errors,
    const std::vector<base::JsonNumberText>& numbers) const {
  std::vector<ValidationError> errors;
  bool valid = detail::Evaluate(*compiled_, instance, numbers, &errors, max_errors);
  // Every failure path records an error; this guards the contract that an
  // invalid instance never comes back with an empty list.
  if (!valid && errors.empty()) errors.push_back({"", "", "value does not match the schema"});
  return errors;
}

base::Result<void> Schema::Check(const nlohmann::json& instance) const {
  std::vector<ValidationError> errors = Validate(instance);
  if (errors.empty()) return {};
  std::string text;
  for (const ValidationError& error : errors) {
    if (!text.empty()) text += '\n';
    text += fmt::format("{}: {}", error.InstanceLocation.empty() ? "/" : error.InstanceLocation,
                        error.Message);
  }
  return base::Fail(base::New(std::move(text)));
}

}  // namespace quillmar::jsonschema
