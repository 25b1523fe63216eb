// Fuzzes compiling a schema and validating a document against it. Input: the
// schema's JSON text, a NUL byte, the document's JSON text. Compilation may
// fail; nothing may crash, hang or disagree between IsValid and Validate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "jsonschema/schema.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  auto schema_json = quillmar::base::ParseJson(input.substr(0, split));
  auto instance = quillmar::base::ParseJson(input.substr(split + 1));
  if (!schema_json || !instance) return 0;
  for (auto draft :
       {quillmar::jsonschema::Draft::kDraft7, quillmar::jsonschema::Draft::kDraft2020_12}) {
    quillmar::jsonschema::CompileOptions options;
    options.DefaultDraft = draft;
    auto schema = quillmar::jsonschema::Schema::Compile(*schema_json, options);
    if (!schema) continue;
    bool valid = schema->IsValid(*instance);
    if (valid != schema->Validate(*instance).empty()) std::abort();
  }
  return 0;
}
