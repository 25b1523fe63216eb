// Static values of words: quote removal and escape processing as bash
// performs them, for words that hold no expansion.

#include <cstdint>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "shellparse/bash.h"

namespace quillmar::shellparse {

namespace {

// Backslash removal from the raw text of a literal (see StaticWord).
std::string UnescapeLit(std::string_view raw, bool in_dquote) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (size_t k = 0; k < raw.size(); ++k) {
    char c = raw[k];
    if (c != '\\' || k + 1 == raw.size()) {
      out += c;
      continue;
    }
    char next = raw[k + 1];
    if (next == '\n') {
      ++k;  // line continuation
    } else if (!in_dquote || next == '"' || next == '$' || next == '`' || next == '\\') {
      out += next;
      ++k;
    } else {
      out += c;  // the next byte is read as an ordinary one
    }
  }
  return out;
}

// Not base::AppendRune: bash writes a surrogate code point as its own three
// bytes (ED A0 80 for \uD800) instead of U+FFFD, and the value must be the
// bytes the command receives.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The value bash gives the text of a $'...' word: its escapes decoded. A NUL
// ends the value, as it ends the argument bash passes on. This value is what
// the command receives, so it is what rules are matched against: $'\x72m' is
// rm.
std::string DecodeAnsiC(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t k = 0; k < raw.size(); ++k) {
    char c = raw[k];
    if (c != '\\' || k + 1 == raw.size()) {
      out += c;
      continue;
    }
    char e = raw[++k];
    int value = -1;
    switch (e) {
      case 'a': value = 7; break;
      case 'b': value = 8; break;
      case 'e': case 'E': value = 27; break;
      case 'f': value = 12; break;
      case 'n': value = 10; break;
      case 'r': value = 13; break;
      case 't': value = 9; break;
      case 'v': value = 11; break;
      case '\\': case '\'': case '"': case '?': value = static_cast<unsigned char>(e); break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        value = e - '0';
        for (int n = 1; n < 3 && k + 1 < raw.size() && raw[k + 1] >= '0' && raw[k + 1] <= '7';
             ++n) {
          value = value * 8 + (raw[++k] - '0');
        }
        value &= 0xFF;
        break;
      }
      case 'x': case 'u': case 'U': {
        int max_digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        uint32_t cp = 0;
        int digits = 0;
        while (digits < max_digits && k + 1 < raw.size() && base::AsciiHexValue(raw[k + 1]) >= 0) {
          cp = cp * 16 + static_cast<uint32_t>(base::AsciiHexValue(raw[++k]));
          ++digits;
        }
        if (digits == 0) {
          out += '\\';
          out += e;
          continue;
        }
        if (cp == 0) return out;
        if (e == 'x') {
          out += static_cast<char>(cp);
        } else {
          AppendUtf8(out, cp > 0x10FFFF ? 0xFFFD : cp);
        }
        continue;
      }
      case 'c': {
        if (k + 1 >= raw.size()) {
          out += "\\c";
          continue;
        }
        char ctl = raw[++k];
        if (ctl == '\\' && k + 1 < raw.size() && raw[k + 1] == '\\') ++k;
        value = base::ToAsciiUpper(ctl) & 0x1F;
        if (ctl == '?') value = 0x7F;
        break;
      }
      default:
        out += '\\';
        out += e;
        continue;
    }
    if (value == 0) return out;
    out += static_cast<char>(value);
  }
  return out;
}

bool StaticWordPart(const WordPart& part, bool in_dquote, std::string& out) {
  switch (part.Kind) {
    case PartKind::kLiteral:
      out += UnescapeLit(part.Text, in_dquote);
      return true;
    case PartKind::kSingleQuoted:
      out += part.Dollar ? DecodeAnsiC(part.Text) : part.Text;
      return true;
    case PartKind::kDoubleQuoted:
      for (const WordPart& inner : part.Parts) {
        if (inner.Kind != PartKind::kLiteral) return false;
        out += UnescapeLit(inner.Text, /*in_dquote=*/true);
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> StaticWord(const Word* word) {
  if (word == nullptr) return std::nullopt;
  std::string value;
  for (const WordPart& part : word->Parts) {
    if (!StaticWordPart(part, /*in_dquote=*/false, value)) return std::nullopt;
  }
  return value;
}

bool IsAssignment(std::string_view text) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  for (size_t k = 0; k < eq; ++k) {
    char c = text[k];
    bool letter = base::IsAsciiAlpha(c) || c == '_';
    bool digit = base::IsAsciiDigit(c);
    if (!letter && !(digit && k > 0)) return false;
  }
  return true;
}

std::string WordBase(std::string_view text) {
  size_t slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

}  // namespace quillmar::shellparse
