// Typed reading of a Markdown document's YAML front matter into a record the
// caller describes: each declared key names where its value goes.
//
//   std::string name, description;
//   frontmatter::Record record;
//   record.Text("name", &name).Text("description", &description);
//   Result<std::string> body = frontmatter::Decode(text, record, /*strict=*/false);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "frontmatter/yaml_node.h"

namespace quillmar::frontmatter {

// The fields of a destination record, by exact YAML key. Values are decoded
// the way YAML decodes into typed fields: a null clears the field; a scalar
// of another shape, or a list or mapping where a text is wanted, is an error.
class Record {
 public:
  using Decoder = std::function<base::Result<void>(const YamlNode& value)>;

  // Any scalar, as written ("1.0" stays "1.0").
  Record& Text(std::string key, std::string* out);
  // true/false, also yes/no and on/off, in lower, title or upper case.
  Record& Bool(std::string key, bool* out);
  // A decimal integer with optional sign that fits 64 bits.
  Record& Int(std::string key, int64_t* out);
  // A list of scalars; a single scalar is an error.
  Record& TextList(std::string key, std::vector<std::string>* out);
  // A mapping of scalar keys to scalar values.
  Record& TextMap(std::string key, std::map<std::string, std::string>* out);
  // Any other shape, decoded by the caller.
  Record& Custom(std::string key, Decoder decode);

  // The decoder of a key, or nullptr when the record does not declare it.
  const Decoder* Find(std::string_view key) const;

 private:
  std::map<std::string, Decoder, std::less<>> fields_;
};

// Separates the front matter as Split does and, when there is a block that is
// not blank, decodes it into record and returns the body. With strict set, a
// key the record does not declare is an error. On any error the body is not
// returned (the result is the error). Without a block, or with a blank one,
// the record is left untouched and the body is the whole text with "\n" line
// ends.
[[nodiscard]] base::Result<std::string> Decode(std::string_view text, const Record& record,
                                               bool strict);

}  // namespace quillmar::frontmatter
