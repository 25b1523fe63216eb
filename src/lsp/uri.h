// Conversion between file paths and the "file" URIs language servers name
// documents by.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::lsp {

// "file://" and the path percent-encoded as a URL path; a drive-letter path
// gets a leading "/" and keeps its colon.
std::string PathToUri(std::string_view path);
// The decoded path of a "file" URI; text that is no such URI is returned
// unchanged.
std::string UriToPath(std::string_view uri);

}  // namespace quillmar::lsp
