// Reading an instruction file only through an opened root folder, so that
// neither ".." nor a symbolic link can lead the read outside that folder,
// and neither a FIFO, a device nor an endless file can stall it.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::instruction::detail {

struct ConfinedText {
  // The file's text, converted to UTF-8 and trimmed of surrounding white
  // space; found only when that is not empty.
  std::string Text;
  bool Found = false;
  // escape_code when the file's real location lies outside the boundary.
  std::string Rejection;
  // The file is larger than kMaxDocumentBytes and was not read.
  bool TooLarge = false;
};

// Reads path confined to boundary. Missing, unreadable and non-regular files
// (folders, FIFOs, devices) are simply not found; so is everything when the
// boundary cannot be opened.
ConfinedText ReadConfined(std::string_view path, std::string_view boundary,
                          std::string_view escape_code);

}  // namespace quillmar::instruction::detail
