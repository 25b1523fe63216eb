#include "jsonschema/uri.h"

#include <vector>

#include "base/ascii.h"

namespace quillmar::jsonschema::detail {
namespace {

bool IsSchemeChar(char c, bool first) {
  if (base::IsAsciiAlpha(c)) return true;
  if (first) return false;
  return base::IsAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}

// RFC 3986 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  std::vector<std::string_view> out;
  bool absolute = !input.empty() && input.front() == '/';
  bool trailing_slash = false;
  size_t pos = absolute ? 1 : 0;
  while (pos <= input.size()) {
    size_t slash = input.find('/', pos);
    std::string_view segment =
        input.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    bool last = slash == std::string_view::npos;
    trailing_slash = false;
    if (segment == ".") {
      trailing_slash = true;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = true;
    } else {
      out.push_back(segment);
    }
    if (last) break;
    pos = slash + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  if (trailing_slash && !result.empty() && result.back() != '/') result += '/';
  return result;
}

std::string Merge(const Uri& base, std::string_view path) {
  if (base.Authority && base.Path.empty()) return "/" + std::string(path);
  size_t slash = base.Path.rfind('/');
  if (slash == std::string::npos) return std::string(path);
  return base.Path.substr(0, slash + 1) + std::string(path);
}

}  // namespace

Uri Uri::Parse(std::string_view text) {
  Uri uri;
  size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    uri.Fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  size_t question = text.find('?');
  if (question != std::string_view::npos) {
    uri.Query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool valid = true;
    for (size_t i = 0; i < colon; ++i) valid = valid && IsSchemeChar(text[i], i == 0);
    if (valid && text.substr(0, colon).find('/') == std::string_view::npos) {
      uri.Scheme = std::string(text.substr(0, colon));
      text = text.substr(colon + 1);
    }
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    size_t slash = text.find('/');
    uri.Authority = std::string(text.substr(0, slash));
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  uri.Path = std::string(text);
  return uri;
}

std::string Uri::ToString() const {
  std::string out;
  if (Scheme) out += *Scheme + ":";
  if (Authority) out += "//" + *Authority;
  out += Path;
  if (Query) out += "?" + *Query;
  if (Fragment) out += "#" + *Fragment;
  return out;
}

std::string ResolveUri(std::string_view base_text, std::string_view reference) {
  Uri ref = Uri::Parse(reference);
  Uri base = Uri::Parse(base_text);
  Uri target;
  if (ref.Scheme) {
    target = ref;
    target.Path = RemoveDotSegments(ref.Path);
  } else {
    target.Scheme = base.Scheme;
    if (ref.Authority) {
      target.Authority = ref.Authority;
      target.Path = RemoveDotSegments(ref.Path);
      target.Query = ref.Query;
    } else {
      target.Authority = base.Authority;
      if (ref.Path.empty()) {
        target.Path = base.Path;
        target.Query = ref.Query ? ref.Query : base.Query;
      } else {
        if (ref.Path.front() == '/') {
          target.Path = RemoveDotSegments(ref.Path);
        } else {
          target.Path = RemoveDotSegments(Merge(base, ref.Path));
        }
        target.Query = ref.Query;
      }
    }
    target.Fragment = ref.Fragment;
  }
  return target.ToString();
}

SplitUri SplitFragment(std::string_view uri) {
  size_t hash = uri.find('#');
  if (hash == std::string_view::npos) return {uri, {}, false};
  return {uri.substr(0, hash), uri.substr(hash + 1), true};
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = base::AsciiHexValue(text[i + 1]);
    int low = base::AsciiHexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace quillmar::jsonschema::detail
