#include "i18n/sprintf.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"

namespace quillmar::i18n {
namespace {

using Kind = FormatArg::ArgKind;

// The Go type name shown in the text of a mistake ("%!d(string=abc)").
std::string_view TypeName(const FormatArg& arg) {
  switch (arg.Kind()) {
    case Kind::kText:
      return "string";
    case Kind::kSigned:
      return "int";
    case Kind::kUnsigned:
      return "uint";
    case Kind::kFloat:
      return "float64";
    case Kind::kBool:
      return "bool";
    case Kind::kError:
      return "error";
    case Kind::kList:
      return "[]string";
  }
  return "?";
}

std::string DefaultForm(const FormatArg& arg) {
  switch (arg.Kind()) {
    case Kind::kText:
    case Kind::kError:
      return std::string(arg.Text());
    case Kind::kSigned:
      return fmt::format("{}", arg.SignedValue());
    case Kind::kUnsigned:
      return fmt::format("{}", arg.UnsignedValue());
    case Kind::kFloat:
      return base::FormatFloat(arg.FloatValue());
    case Kind::kBool:
      return arg.UnsignedValue() != 0 ? "true" : "false";
    case Kind::kList: {
      std::string out = "[";
      for (size_t i = 0; i < arg.List().size(); ++i) {
        if (i > 0) out += ' ';
        out += arg.List()[i];
      }
      out += ']';
      return out;
    }
  }
  return {};
}

std::string Mistake(char verb, const FormatArg& arg) {
  return fmt::format("%!{}({}={})", verb, TypeName(arg), DefaultForm(arg));
}

// The piece a verb prints for arg, before padding.
std::string FormatVerb(char verb, const FormatArg& arg) {
  switch (verb) {
    case 's':
    case 'v':
      return DefaultForm(arg);
    case 'd':
      if (arg.Kind() == Kind::kSigned || arg.Kind() == Kind::kUnsigned) return DefaultForm(arg);
      return Mistake(verb, arg);
    case 'q':
      if (arg.Kind() == Kind::kText || arg.Kind() == Kind::kError) {
        return base::Quote(arg.Text());
      }
      return Mistake(verb, arg);
    default:
      return Mistake(verb, arg);
  }
}

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(base::DecodeRune(text).Size);
    ++count;
  }
  return count;
}

void AppendPadded(std::string& out, std::string_view piece, size_t width, bool left_align) {
  size_t length = CharacterCount(piece);
  size_t padding = width > length ? width - length : 0;
  if (!left_align) out.append(padding, ' ');
  out += piece;
  if (left_align) out.append(padding, ' ');
}

}  // namespace

std::string SprintfArgs(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next_arg = 0;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    bool left_align = false;
    while (i < format.size() && format[i] == '-') {
      left_align = true;
      ++i;
    }
    size_t width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9' && width < 10000) {
      width = width * 10 + static_cast<size_t>(format[i] - '0');
      ++i;
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i++];
    if (next_arg >= args.size()) {
      out += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    AppendPadded(out, FormatVerb(verb, args[next_arg++]), width, left_align);
  }
  if (next_arg < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next_arg; k < args.size(); ++k) {
      if (k > next_arg) out += ", ";
      out += fmt::format("{}={}", TypeName(args[k]), DefaultForm(args[k]));
    }
    out += ')';
  }
  return out;
}

}  // namespace quillmar::i18n
