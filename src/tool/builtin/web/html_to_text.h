// Turns an HTML page, or a fragment of one, into plain text a model can
// read: scripts and styles dropped, white space collapsed, and the page's
// structure kept as "#" headings, "- " list items, fenced preformatted text,
// "> " quotations, " | " between table cells and link targets in
// parentheses. Used by the web fetch tool for every HTML body.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::tool::web {

// Never fails: any input, however malformed, gives a text.
std::string HtmlToText(std::string_view html);

}  // namespace quillmar::tool::web
