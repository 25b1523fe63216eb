// The old-string edit of "edit_file" and "multi_edit" and their previews:
// find where the model's old_string lies in a file's text, exactly first
// (adapting line endings to a CRLF file), then line by line with four
// forgiving modes (trailing blanks, tabs, pasted "read_file" line numbers);
// replace it; and, when that fails, say what went wrong and where to look.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tool/builtin/replacement_receipt.h"

namespace quillmar::tool::builtin {

struct OldStringEdit {
  std::string Text;  // the updated text (unchanged when nothing was replaced)
  int Replaced = 0;  // spans replaced
  int Matches = 0;   // spans found
  bool Fuzzy = false;
  EditReplacementReceipt Receipt;
};

// Never fails: a miss or an ambiguity shows in Replaced and Matches.
OldStringEdit ApplyOldStringEdit(std::string_view content, std::string_view old_string,
                                 std::string_view new_string, bool replace_all);

// "old_string not found in <path> (nearest line N: "...")." and a hint.
// content is the text as the read rules let the tool read it.
base::Error OldStringNotFoundError(std::string_view path, std::string_view old_string,
                                   std::string_view content);

// "old_string is not unique in <path> (N matches)..."; suggest_replace_all
// for multi_edit.
base::Error OldStringNotUniqueError(std::string_view path, std::string_view old_string,
                                    std::string_view content, int matches,
                                    bool suggest_replace_all);

namespace detail {

struct EditRange {
  size_t Start = 0;
  size_t End = 0;
  bool operator==(const EditRange&) const = default;
};

// Every CR LF made LF, then every LF made CR LF.
std::string ToCrlf(std::string_view text);
// The whole-line spans that match old_string under the first fuzzy mode
// that finds any.
std::vector<EditRange> FuzzyEditRanges(std::string_view content, std::string_view old_string);
// A line without a leading "read_file" number ("  12→").
std::string_view StripReadFileLinePrefix(std::string_view line);

}  // namespace detail

}  // namespace quillmar::tool::builtin
