// The top-level declarations of a Go source file, read without a full
// parse: what the code tools list ("code_index") and cut out
// ("delete_symbol"). Each declared name comes with its line, its byte span,
// the start of its doc comment and, for a method, the form of its receiver
// type. Function bodies and initial values are skipped by their brackets;
// the file's structure around them (package clause, imports, the shape of
// each declaration) is checked, and a file that breaks it is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmar::gosource {

enum class DeclKind : std::uint8_t { kFunc, kType, kConst, kVar };

// The outermost form of a declared type.
enum class TypeForm : std::uint8_t { kStruct, kInterface, kOther };

// The type of a method's first receiver, as far as the tools look into it.
struct ReceiverType {
  enum class Form : std::uint8_t {
    kName,       // T, *T, **T
    kQualified,  // pkg.T, *pkg.T
    kOther,      // List[T], (T), and the rest
  };
  Form Shape = Form::kOther;
  int Pointers = 0;       // leading "*"s
  std::string Qualifier;  // pkg of pkg.T
  std::string Name;       // T; empty for kOther

  bool operator==(const ReceiverType&) const = default;
};

// One declared name. Positions are byte offsets into the parsed text.
struct Decl {
  DeclKind Kind = DeclKind::kFunc;
  std::string Name;
  size_t NamePos = 0;
  int NameLine = 0;
  // Where the declaration begins: the "func" keyword of a function, the
  // name of a type, constant or variable.
  size_t Start = 0;
  int StartLine = 0;
  // Just after the last byte: the function's body (its signature when it
  // has none), the type's expression, or the value specification's last
  // value, type or name.
  size_t End = 0;
  // The first byte of the doc comment: a function's, or a specification's
  // own (the comment group right above it).
  std::optional<size_t> Doc;
  // A type, constant or variable: where its "type", "const" or "var"
  // keyword stands, that declaration's doc comment, and whether the
  // declaration is a parenthesised group.
  size_t DeclPos = 0;
  std::optional<size_t> DeclDoc;
  bool Grouped = false;

  // Functions: whether a receiver list with at least one entry is given,
  // and the first entry's type.
  bool HasReceiver = false;
  ReceiverType Receiver;
  // Types.
  TypeForm Form = TypeForm::kOther;
  // Constants and variables: every name of the same specification, in
  // order, and whether it gives values (a constant without them repeats
  // the values of the one before it in its group).
  std::vector<std::string> SpecNames;
  bool HasValues = false;
};

// The declarations of the file in source order (imports give none). A text
// the language does not accept is an error "line:column: message"; no
// declarations are given then.
[[nodiscard]] base::Result<std::vector<Decl>> ParseTopLevel(std::string_view src);

}  // namespace quillmar::gosource
