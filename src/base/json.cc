#include "base/json.h"
#include "base/json_numbers.h"

#include <fmt/format.h>

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <span>

#include "base/ascii.h"
#include "base/json_string.h"
#include "base/text.h"
#include "base/utf8.h"

namespace quillmar::base {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr int kMaxParseDepth = 10000;

// Bytes below 0x80 that a string may hold as they are.
constexpr std::array<bool, 128> MakeSafeTable(bool escape_html) {
  std::array<bool, 128> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = true;
  table['"'] = false;
  table['\\'] = false;
  if (escape_html) {
    table['<'] = false;
    table['>'] = false;
    table['&'] = false;
  }
  return table;
}
constexpr std::array<bool, 128> kSafeHtml = MakeSafeTable(true);
constexpr std::array<bool, 128> kSafePlain = MakeSafeTable(false);

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHexDigits[(code >> 12) & 0xF];
  out += kHexDigits[(code >> 8) & 0xF];
  out += kHexDigits[(code >> 4) & 0xF];
  out += kHexDigits[code & 0xF];
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string DescribeByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", byte);
}

// Validates and compacts JSON text; see CompactJson.
class Compactor {
 public:
  Compactor(std::string_view in, bool escape_html, bool escape_separators, std::string& out)
      : in_(in), escape_html_(escape_html), escape_separators_(escape_separators), out_(out) {}

  Result<void> Run() {
    enum class Expect { kValue, kValueOrClose, kKeyOrClose, kKey, kColon, kCommaOrClose, kEnd };
    Expect expect = Expect::kValue;
    std::string open;  // '{' and '[' of the open containers
    while (true) {
      while (pos_ < in_.size() && IsJsonSpace(in_[pos_])) ++pos_;
      if (pos_ == in_.size()) {
        if (expect == Expect::kEnd) return {};
        return Fail(New("unexpected end of JSON input"));
      }
      const char c = in_[pos_];
      bool value_done = false;
      switch (expect) {
        case Expect::kEnd:
          return Unexpected("after top-level value");
        case Expect::kColon:
          if (c != ':') return Unexpected("after object key");
          out_ += c;
          ++pos_;
          expect = Expect::kValue;
          continue;
        case Expect::kKey:
        case Expect::kKeyOrClose:
          if (c == '}' && expect == Expect::kKeyOrClose) {
            open.pop_back();
            out_ += c;
            ++pos_;
            value_done = true;
            break;
          }
          if (c != '"') return Unexpected("looking for beginning of object key string");
          if (Result<void> read = String(); !read) return read;
          expect = Expect::kColon;
          continue;
        case Expect::kCommaOrClose: {
          const char top = open.back();
          if (c == ',') {
            out_ += c;
            ++pos_;
            expect = top == '{' ? Expect::kKey : Expect::kValue;
            continue;
          }
          if ((top == '{' && c == '}') || (top == '[' && c == ']')) {
            open.pop_back();
            out_ += c;
            ++pos_;
            value_done = true;
            break;
          }
          return Unexpected(top == '{' ? "after object key:value pair" : "after array element");
        }
        case Expect::kValueOrClose:
          if (c == ']') {
            open.pop_back();
            out_ += c;
            ++pos_;
            value_done = true;
            break;
          }
          [[fallthrough]];
        case Expect::kValue:
          if (c == '{' || c == '[') {
            open += c;
            out_ += c;
            ++pos_;
            expect = c == '{' ? Expect::kKeyOrClose : Expect::kValueOrClose;
            continue;
          }
          if (Result<void> read = Scalar(); !read) return read;
          value_done = true;
          break;
      }
      if (value_done) expect = open.empty() ? Expect::kEnd : Expect::kCommaOrClose;
    }
  }

 private:
  Failure Unexpected(std::string_view context) const {
    return Failf("invalid character {} {} at offset {}", DescribeByte(in_[pos_]), context, pos_);
  }

  Result<void> Scalar() {
    const char c = in_[pos_];
    if (c == '"') return String();
    if (c == '-' || IsAsciiDigit(c)) return Number();
    for (std::string_view literal : {"true", "false", "null"}) {
      if (c == literal[0]) {
        if (in_.substr(pos_, literal.size()) != literal) {
          size_t bad = pos_ + 1;
          while (bad < in_.size() && bad - pos_ < literal.size() &&
                 in_[bad] == literal[bad - pos_]) {
            ++bad;
          }
          if (bad == in_.size()) return Fail(New("unexpected end of JSON input"));
          pos_ = bad;
          return Unexpected("in literal");
        }
        out_ += literal;
        pos_ += literal.size();
        return {};
      }
    }
    return Unexpected("looking for beginning of value");
  }

  Result<void> Number() {
    const size_t start = pos_;
    auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < in_.size() && IsAsciiDigit(in_[pos_])) ++pos_;
      return pos_ > from;
    };
    auto fail = [&](std::string_view context) {
      if (pos_ == in_.size()) return Fail(New("unexpected end of JSON input"));
      return Unexpected(context);
    };
    if (in_[pos_] == '-') ++pos_;
    if (pos_ < in_.size() && in_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return fail("in numeric literal");
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (!digits()) return fail("after decimal point in numeric literal");
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digits()) return fail("in exponent of numeric literal");
    }
    out_.append(in_.substr(start, pos_ - start));
    return {};
  }

  // Copies a string token verbatim except for the escapes this system adds.
  Result<void> String() {
    const size_t n = in_.size();
    size_t i = pos_ + 1;
    size_t copied = pos_;
    while (true) {
      i += escape_html_ ? JsonPlainRun<true>(in_.data() + i, n - i, i)
                        : JsonPlainRun(in_.data() + i, n - i, i);
      if (i >= n) break;
      const auto c = static_cast<unsigned char>(in_[i]);
      if (c == '"') {
        out_.append(in_.substr(copied, i + 1 - copied));
        pos_ = i + 1;
        return {};
      }
      if (c < 0x20) {
        pos_ = i;
        return Unexpected("in string literal");
      }
      if (c == '\\') {
        // Escapes stay as written; a lone surrogate among them too.
        const JsonEscape escape = ReadJsonEscape(in_, i);
        if (escape.Fault == JsonStringFault::kTruncated) break;
        if (escape.Fault == JsonStringFault::kBadEscape) {
          pos_ = i + escape.Size;
          return Unexpected(in_[i + 1] == 'u' ? "in \\u hexadecimal character escape"
                                              : "in string escape code");
        }
        i += escape.Size;
        continue;
      }
      if (escape_html_ && (c == '<' || c == '>' || c == '&')) {
        out_.append(in_.substr(copied, i - copied));
        AppendUnicodeEscape(out_, c);
        copied = ++i;
        continue;
      }
      if (escape_separators_ && c == 0xE2 && i + 2 < n &&
          static_cast<unsigned char>(in_[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(in_[i + 2]) & 0xFE) == 0xA8) {
        out_.append(in_.substr(copied, i - copied));
        AppendUnicodeEscape(out_, 0x2028 | (static_cast<unsigned char>(in_[i + 2]) & 1));
        i += 3;
        copied = i;
        continue;
      }
      ++i;
    }
    return Fail(New("unexpected end of JSON input"));
  }

  std::string_view in_;
  bool escape_html_;
  bool escape_separators_;
  std::string& out_;
  size_t pos_ = 0;
};

// Rewrites what our decoding accepts but nlohmann rejects: invalid
// UTF-8 inside strings and unpaired surrogate escapes, both read as U+FFFD.
// Returns false (and leaves out untouched) when nothing needs rewriting.
// Fails when nesting exceeds kMaxParseDepth.
Result<bool> NormaliseForParse(std::string_view in, std::string& out) {
  bool in_string = false;
  bool rewrite = false;
  int depth = 0;
  size_t copied = 0;
  auto flush = [&](size_t upto) {
    if (!rewrite) {
      rewrite = true;
      out.reserve(in.size() + 16);
    }
    out.append(in.substr(copied, upto - copied));
  };
  size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (!in_string) {
      if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        if (++depth > kMaxParseDepth) return Fail(New("exceeded max depth"));
      } else if ((c == '}' || c == ']') && depth > 0) {
        --depth;
      }
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
    } else if (c == '\\') {
      const JsonEscape escape = ReadJsonEscape(in, i);
      if (escape.Fault == JsonStringFault::kLoneSurrogate) {
        flush(i);
        out += "\\ufffd";
        i += escape.Size;
        copied = i;
      } else {
        // A faulty escape is left to the parser, which words the error.
        i += escape.Fault == JsonStringFault::kNone ? escape.Size : 2;
      }
    } else if (c >= 0x80) {
      const DecodedRune r = DecodeRune(in.substr(i));
      if (r.Invalid()) {
        flush(i);
        out += "\xEF\xBF\xBD";
        copied = i + 1;
      }
      i += r.Size;
    } else {
      // A control byte, left to the parser; then the plain bytes after it.
      ++i;
      i += JsonPlainRun(in.data() + i, in.size() - i, i);
    }
  }
  if (rewrite) out.append(in.substr(copied));
  return rewrite;
}

std::string CleanParseMessage(std::string_view what) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (!what.empty() && what.front() == '[') {
    const size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

template <class Json>
bool IsEmptyJsonValue(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return true;
    case nlohmann::json::value_t::boolean:
      return !value.template get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.template get<std::int64_t>() == 0;
    case nlohmann::json::value_t::number_unsigned:
      return value.template get<std::uint64_t>() == 0;
    case nlohmann::json::value_t::number_float:
      return value.template get<double>() == 0;
    case nlohmann::json::value_t::string:
      return value.template get_ref<const typename Json::string_t&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      return value.empty();
    case nlohmann::json::value_t::binary:
      return value.get_binary().empty();
  }
  return false;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text, bool escape_html) {
  const std::array<bool, 128>& safe = escape_html ? kSafeHtml : kSafePlain;
  out += '"';
  size_t copied = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (safe[c]) {
        ++i;
        continue;
      }
      out.append(text.substr(copied, i - copied));
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          AppendUnicodeEscape(out, c);
          break;
      }
      copied = ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(text.substr(i));
    if (r.Invalid() || r.Rune == 0x2028 || r.Rune == 0x2029) {
      out.append(text.substr(copied, i - copied));
      AppendUnicodeEscape(out, r.Rune);
      i += r.Size;
      copied = i;
      continue;
    }
    i += r.Size;
  }
  out.append(text.substr(copied));
  out += '"';
}

JsonWriter::JsonWriter(JsonOptions options) : options_(std::move(options)) {}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  assert((open_.empty() ? out_.empty() : open_.back() == ']') &&
         "JsonWriter: value written where a key or the end is due");
  if (need_comma_) out_ += ',';
}

void JsonWriter::Fail(Error err) {
  if (!error_) error_ = std::move(err);
}

void JsonWriter::AppendString(std::string_view value) {
  AppendJsonString(out_, value, options_.EscapeHtml);
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  open_ += '}';
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  assert(!open_.empty() && open_.back() == '}' && !after_key_ &&
         "JsonWriter: unbalanced EndObject");
  open_.pop_back();
  out_ += '}';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  open_ += ']';
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  assert(!open_.empty() && open_.back() == ']' && "JsonWriter: unbalanced EndArray");
  open_.pop_back();
  out_ += ']';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  assert(!open_.empty() && open_.back() == '}' && !after_key_ && "JsonWriter: key outside object");
  if (need_comma_) out_ += ',';
  AppendString(key);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  BeforeValue();
  AppendString(value);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
  BeforeValue();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Uint(std::uint64_t value) {
  BeforeValue();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Double(double value) {
  BeforeValue();
  need_comma_ = true;
  if (!std::isfinite(value)) {
    Fail(Errorf("json: unsupported value: {}",
                std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf")));
    out_ += "null";
    return *this;
  }
  // Shortest digits that read back as the same double; exponent form only for
  // very small and very large magnitudes, with a one-digit exponent kept
  // short ("1e-7", not "1e-07").
  const double magnitude = std::fabs(value);
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  std::string text = FormatShortestFloat(value, exponent);
  size_t n = text.size();
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  out_ += text;
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  BeforeValue();
  need_comma_ = true;
  if (json.empty()) {
    out_ += "null";
    return *this;
  }
  const size_t mark = out_.size();
  if (Result<void> compacted =
          Compactor(json, options_.EscapeHtml, /*escape_separators=*/true, out_).Run();
      !compacted) {
    out_.resize(mark);
    out_ += "null";
    Fail(Wrap(compacted.error(), "json: raw value"));
  }
  return *this;
}

JsonWriter& JsonWriter::RawField(std::string_view key, std::string_view json) {
  Key(key);
  return Raw(json);
}

JsonWriter& JsonWriter::RawFieldOmitEmpty(std::string_view key, std::string_view json) {
  if (json.empty()) return *this;
  return RawField(key, json);
}

template <class Json>
void JsonWriter::WriteTree(const Json& root) {
  // Iterative so that deeply nested values cannot exhaust the stack.
  struct Frame {
    const Json* Node;
    typename Json::const_iterator Next;
  };
  std::vector<Frame> stack;
  auto write = [&](const Json& value) {
    switch (value.type()) {
      case nlohmann::json::value_t::object:
        BeginObject();
        stack.push_back({&value, value.cbegin()});
        break;
      case nlohmann::json::value_t::array:
        BeginArray();
        stack.push_back({&value, value.cbegin()});
        break;
      case nlohmann::json::value_t::string:
        String(value.template get_ref<const typename Json::string_t&>());
        break;
      case nlohmann::json::value_t::boolean:
        Bool(value.template get<bool>());
        break;
      case nlohmann::json::value_t::number_integer:
        Int(value.template get<std::int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned:
        Uint(value.template get<std::uint64_t>());
        break;
      case nlohmann::json::value_t::number_float:
        Double(value.template get<double>());
        break;
      case nlohmann::json::value_t::null:
        Null();
        break;
      case nlohmann::json::value_t::binary: {
        const auto& bytes = value.get_binary();
        if (bytes.has_subtype() && bytes.subtype() == kRawJsonSubtype) {
          Raw(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        } else {
          Null();
          Fail(New("json: unsupported value: binary"));
        }
        break;
      }
      case nlohmann::json::value_t::discarded:
        Null();
        Fail(New("json: unsupported value: discarded"));
        break;
    }
  };
  write(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.Next == frame.Node->cend()) {
      if (frame.Node->is_object()) {
        EndObject();
      } else {
        EndArray();
      }
      stack.pop_back();
      continue;
    }
    // Advance before writing: write() may grow the stack and move frame.
    const auto current = frame.Next++;
    if (frame.Node->is_object()) Key(current.key());
    write(*current);
  }
}

JsonWriter& JsonWriter::Value(const nlohmann::json& value) {
  WriteTree(value);
  return *this;
}

JsonWriter& JsonWriter::Value(const nlohmann::ordered_json& value) {
  WriteTree(value);
  return *this;
}

Result<std::string> JsonWriter::Finish() {
  assert(open_.empty() && !after_key_ && !out_.empty() && "JsonWriter: unfinished value");
  if (error_) return base::Fail(error_);
  if (!options_.Indent.empty()) return IndentJson(out_, options_.Indent);
  return std::move(out_);
}

Result<std::string> EncodeJson(const nlohmann::ordered_json& value, const JsonOptions& options) {
  JsonWriter writer(options);
  writer.Value(value);
  return writer.Finish();
}

Result<std::string> EncodeJson(const nlohmann::json& value, const JsonOptions& options) {
  JsonWriter writer(options);
  writer.Value(value);
  return writer.Finish();
}

std::string IndentJson(std::string_view compact, std::string_view indent) {
  std::string out;
  out.reserve(compact.size() * 2);
  size_t depth = 0;
  bool need_indent = false;  // just opened a container; its first element is due
  bool in_string = false;
  auto newline = [&] {
    out += '\n';
    for (size_t k = 0; k < depth; ++k) out.append(indent);
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < compact.size()) {
        out += compact[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (IsJsonSpace(c)) continue;
    if (need_indent && c != '}' && c != ']') {
      need_indent = false;
      ++depth;
      newline();
    }
    switch (c) {
      case '{':
      case '[':
        need_indent = true;
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;  // empty container stays "{}" or "[]"
        } else {
          if (depth > 0) --depth;
          newline();
        }
        out += c;
        break;
      case '"':
        in_string = true;
        out += c;
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

Result<std::string> CompactJson(std::string_view json, bool escape_html) {
  std::string out;
  out.reserve(json.size());
  if (Result<void> compacted = Compactor(json, escape_html, /*escape_separators=*/true, out).Run();
      !compacted) {
    return Fail(compacted.error());
  }
  return out;
}

Result<std::string> StripJsonSpace(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  if (Result<void> stripped =
          Compactor(json, /*escape_html=*/false, /*escape_separators=*/false, out).Run();
      !stripped) {
    return Fail(stripped.error());
  }
  return out;
}

Result<nlohmann::json> ParseJson(std::string_view text) {
  std::string normalised;
  Result<bool> rewritten = NormaliseForParse(text, normalised);
  if (!rewritten) return Fail(rewritten.error());
  if (*rewritten) text = normalised;
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Fail(New(CleanParseMessage(e.what())));
  } catch (const std::exception& e) {
    return Fail(Errorf("parse json: {}", e.what()));
  }
}

namespace {

struct ReplacedNumber {
  size_t Ordinal;  // its place among all numbers of the text
  std::string Text;
};

bool IsNumberByte(char c) {
  return IsAsciiDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// True when token is a JSON number whose magnitude is beyond every double.
bool IsOverflowingNumber(std::string_view token) {
  double value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc::result_out_of_range) return false;
  // from_chars says the same of numbers too small; and it takes forms JSON
  // does not ("01", "1.", ".5"): read the grammar and the decimal exponent.
  size_t i = token.starts_with('-') ? 1 : 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < token.size() && IsAsciiDigit(token[i])) ++i;
    return token.substr(from, i - from);
  };
  const std::string_view whole = digits();
  if (whole.empty() || (whole.size() > 1 && whole.front() == '0')) return false;
  std::string_view fraction;
  if (i < token.size() && token[i] == '.') {
    ++i;
    fraction = digits();
    if (fraction.empty()) return false;
  }
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    const std::string_view written = digits();
    if (written.empty()) return false;
    // Any exponent past a billion decides alone; keep the sum in range.
    for (char d : written.substr(0, 10)) exponent = exponent * 10 + (d - '0');
    if (negative) exponent = -exponent;
  }
  if (i != token.size()) return false;
  // The place of the first digit that is not zero, as a power of ten.
  long long first = static_cast<long long>(whole.size()) - 1;
  if (whole == "0") {
    const size_t zeros = fraction.find_first_not_of('0');
    if (zeros == std::string_view::npos) return false;
    first = -static_cast<long long>(zeros) - 1;
  }
  return first + exponent > 0;
}

// Rewrites every number too large for a double (which the parser refuses)
// as the largest double of its sign, noting what was written there. Numbers
// too small for one are left alone: the parser reads them as zero. Strings
// are skipped whole; a malformed text is left for the parser to word.
bool ReplaceOutOfRangeNumbers(std::string_view in, std::string& out,
                              std::vector<ReplacedNumber>& replaced) {
  bool rewrite = false;
  size_t copied = 0;
  size_t ordinal = 0;
  size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '"') {
      for (++i; i < in.size() && in[i] != '"'; ++i) {
        if (in[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && !IsAsciiDigit(c)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < in.size() && IsNumberByte(in[end])) ++end;
    const std::string_view token = in.substr(i, end - i);
    if (IsOverflowingNumber(token)) {
      if (!rewrite) {
        rewrite = true;
        out.reserve(in.size());
      }
      out.append(in.substr(copied, i - copied));
      out += token.starts_with('-') ? "-1.7976931348623157e308" : "1.7976931348623157e308";
      copied = end;
      replaced.push_back({ordinal, std::string(token)});
    }
    ++ordinal;
    i = end;
  }
  if (rewrite) out.append(in.substr(copied));
  return rewrite;
}

// Builds the document as nlohmann's own parser does, noting where each
// number a double may not hold lies and how it was written.
class NumberKeepingBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // replaced: the numbers a stand-in took the place of, by their place
  // among all numbers of the text, in that order.
  NumberKeepingBuilder(std::vector<JsonNumberText>& numbers,
                       std::span<const ReplacedNumber> replaced)
      : numbers_(numbers), replaced_(replaced) {}

  nlohmann::json Take() { return std::move(root_); }

  bool null() override { return Put(nullptr); }
  bool boolean(bool value) override { return Put(value); }
  bool number_integer(number_integer_t value) override {
    ++ordinal_;
    return Put(value);
  }
  bool number_unsigned(number_unsigned_t value) override {
    ++ordinal_;
    return Put(value);
  }
  bool number_float(number_float_t value, const string_t& text) override {
    size_t ordinal = ordinal_++;
    if (!replaced_.empty() && replaced_.front().Ordinal == ordinal) {
      numbers_.push_back({Pointer(), replaced_.front().Text});
      replaced_ = replaced_.subspan(1);
    } else {
      numbers_.push_back({Pointer(), text});
    }
    return Put(value);
  }
  bool string(string_t& value) override { return Put(std::move(value)); }
  bool binary(binary_t& value) override { return Put(nlohmann::json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return Open(nlohmann::json::object()); }
  bool key(string_t& name) override {
    frames_.back().Key = name;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(nlohmann::json::array()); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    throw error;
  }

 private:
  struct Frame {
    nlohmann::json* Value;
    std::string Key;  // the member being read, in an object
  };

  std::string Pointer() const {
    std::string out;
    for (const Frame& frame : frames_) {
      out += '/';
      std::string token = frame.Value->is_array() ? std::to_string(frame.Value->size())
                                                   : frame.Key;
      for (char c : token) {
        if (c == '~') {
          out += "~0";
        } else if (c == '/') {
          out += "~1";
        } else {
          out += c;
        }
      }
    }
    return out;
  }

  nlohmann::json* Place(nlohmann::json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& top = frames_.back();
    if (top.Value->is_array()) {
      top.Value->push_back(std::move(value));
      return &top.Value->back();
    }
    nlohmann::json& slot = (*top.Value)[top.Key];
    slot = std::move(value);
    return &slot;
  }
  bool Put(nlohmann::json value) {
    Place(std::move(value));
    return true;
  }
  bool Open(nlohmann::json container) {
    frames_.push_back({Place(std::move(container)), {}});
    return true;
  }
  bool Close() {
    frames_.pop_back();
    return true;
  }

  std::vector<JsonNumberText>& numbers_;
  std::span<const ReplacedNumber> replaced_;
  size_t ordinal_ = 0;
  nlohmann::json root_;
  std::vector<Frame> frames_;
};

}  // namespace

Result<nlohmann::json> ParseJsonKeepingNumbers(std::string_view text,
                                               std::vector<JsonNumberText>& numbers,
                                               OutOfRangeNumbers out_of_range) {
  std::string normalised;
  Result<bool> rewritten = NormaliseForParse(text, normalised);
  if (!rewritten) return Fail(rewritten.error());
  if (*rewritten) text = normalised;
  std::string in_range;
  std::vector<ReplacedNumber> replaced;
  if (out_of_range == OutOfRangeNumbers::kKeepText &&
      ReplaceOutOfRangeNumbers(text, in_range, replaced)) {
    text = in_range;
  }
  std::vector<JsonNumberText> found;
  NumberKeepingBuilder builder(found, replaced);
  try {
    nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& e) {
    return Fail(New(CleanParseMessage(e.what())));
  } catch (const std::exception& e) {
    return Fail(Errorf("parse json: {}", e.what()));
  }
  numbers.insert(numbers.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
  return builder.Take();
}

bool IsEmptyJson(const nlohmann::json& value) { return IsEmptyJsonValue(value); }
bool IsEmptyJson(const nlohmann::ordered_json& value) { return IsEmptyJsonValue(value); }

}  // namespace quillmar::base
