// The XML reader behind pinned-context blocks: a strict tokenizer for the
// small part of XML those blocks use. It knows elements, attributes, text,
// CDATA, comments, processing instructions and directives, and it expands
// nothing but the five predefined entities and numeric character
// references: a document type's entities are never read, let alone
// expanded, so a block cannot grow in memory beyond its own size. Limits on
// tokens and nesting are checked while scanning, before any token past
// them is built.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::agent::projection::detail {

struct XmlAttr {
  std::string Name;
  std::string Value;
};

struct XmlToken {
  enum class Kind { kStart, kEnd, kText, kOther };
  Kind Type = Kind::kOther;
  std::string Name;            // start and end tags
  std::vector<XmlAttr> Attrs;  // start tags
  std::string Text;            // text and CDATA, references expanded
};

struct XmlScan {
  enum class Status { kOk, kTooManyTokens, kTooDeep, kUnbalanced, kSyntax };
  Status Result = Status::kOk;
  std::string Error;  // for kSyntax
  std::vector<XmlToken> Tokens;
};

// Tokenizes input, refusing more than max_tokens tokens (a self-closing
// tag counts as its start and its end), a start tag nested deeper than
// max_depth, an end tag with nothing open and elements left open at the
// end. An end tag must close the element that is open.
XmlScan ScanXml(std::string_view input, size_t max_tokens, size_t max_depth);

}  // namespace quillmar::agent::projection::detail
