// One tool offered to the model (ToolSchema) and the one byte-exact form of
// its argument schema, so that equal schemas compare and hash equal. The tool
// registry builds the declarations; the model clients encode them.
#pragma once

#include <string>
#include <string_view>

#include "transcript/message.h"

namespace quillmar::transcript {

// One tool offered to the model.
struct ToolSchema {
  std::string Name;
  std::string Description;
  RawJson Parameters;     // JSON Schema of the arguments
  bool Deferred = false;  // offered through native tool search only
  bool Strict = false;    // the vendor is asked to enforce the schema
  std::string Namespace;

  bool operator==(const ToolSchema&) const = default;
};

// The schema in canonical form: keys sorted at every level, "required" lists
// sorted, an object root with "type" and "properties". Empty input or null
// gives the empty object schema; text that is not JSON comes back unchanged.
RawJson CanonicalizeSchema(std::string_view raw);

}  // namespace quillmar::transcript
