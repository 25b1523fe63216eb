#include "shellparse/parser.h"

#include <algorithm>

#include <fmt/format.h>

#include "shellparse/parser_internal.h"

namespace quillmar::shellparse {

std::string SyntaxError::Message() const { return fmt::format("{}:{}: {}", line_, column_, text_); }

namespace detail {

bool Parser::ParseFile(File& file) {
  if (!ParseList(file.Stmts, Stops{})) return false;
  if (SkipCont(i_) < limit_) return Unexpected(i_);
  FinishHeredocs();
  return true;
}

}  // namespace detail

base::Result<File> Parse(std::string_view text) {
  detail::Parser parser(text, {}, 0, 0);
  File file;
  if (parser.ParseFile(file)) return file;
  const detail::ParseFailure& failure = *parser.Failure();
  size_t offset = std::min(failure.Offset, text.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t k = 0; k < offset; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return base::Fail(base::Make<SyntaxError>(offset, line, offset - line_start + 1, failure.Text));
}

}  // namespace quillmar::shellparse
