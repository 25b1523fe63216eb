#include "fileutil/encoding/transcode.h"

#include "base/read_file.h"
#include "base/utf8.h"
#include "fileutil/encoding/detect.h"
#include "fileutil/encoding/gb18030.h"
#include "fileutil/encoding/utf16.h"

namespace quillmar::fileutil::encoding {

const base::Error kErrLossy = base::New("text cannot be converted without loss");

namespace {

using detail::ByteOrder;

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Marked kinds are only ever given data that starts with their mark; data
// that does not is decoded whole rather than losing two real bytes.
std::string_view WithoutMark(std::string_view data, std::string_view mark) {
  if (data.starts_with(mark)) data.remove_prefix(mark.size());
  return data;
}

size_t FirstDifference(std::string_view a, std::string_view b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

size_t FirstInvalidByte(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    base::DecodedRune decoded = base::DecodeRune(text.substr(at));
    if (decoded.Invalid()) break;
    at += decoded.Size;
  }
  return at;
}

}  // namespace

std::string Decode(std::string_view data, Kind kind) {
  switch (kind) {
    case kKindUtf8Bom:
      return std::string(WithoutMark(data, kUtf8Mark));
    case kKindUtf16LeBom:
      return detail::DecodeUtf16(WithoutMark(data, "\xFF\xFE"), ByteOrder::kLittle);
    case kKindUtf16BeBom:
      return detail::DecodeUtf16(WithoutMark(data, "\xFE\xFF"), ByteOrder::kBig);
    case kKindUtf16Le:
      return detail::DecodeUtf16(data, ByteOrder::kLittle);
    case kKindUtf16Be:
      return detail::DecodeUtf16(data, ByteOrder::kBig);
    case kKindGb18030:
      return detail::DecodeGb18030Lenient(data);
    case kKindUtf8:
    case kKindUnknown:
    default:
      return std::string(data);
  }
}

std::string DecodeToUtf8(std::string_view data) {
  Kind kind = Detect(data);
  if (kind == kKindUnknown) return detail::DecodeGb18030Lenient(data);
  return Decode(data, kind);
}

base::Result<std::string> ReadFileUtf8(const std::string& path) {
  base::Result<std::string> data = base::ReadFile(path);
  if (!data) return base::Fail(data.error());
  return DecodeToUtf8(*data);
}

std::string Encode(std::string_view text, Kind kind) {
  switch (kind) {
    case kKindUtf8Bom:
      return std::string(kUtf8Mark) + std::string(text);
    case kKindUtf16LeBom:
      return detail::EncodeUtf16(text, ByteOrder::kLittle, /*with_mark=*/true);
    case kKindUtf16BeBom:
      return detail::EncodeUtf16(text, ByteOrder::kBig, /*with_mark=*/true);
    case kKindUtf16Le:
      return detail::EncodeUtf16(text, ByteOrder::kLittle, /*with_mark=*/false);
    case kKindUtf16Be:
      return detail::EncodeUtf16(text, ByteOrder::kBig, /*with_mark=*/false);
    case kKindGb18030:
      if (auto encoded = detail::EncodeGb18030(text)) return *encoded;
      return std::string(text);
    case kKindUtf8:
    case kKindUnknown:
    default:
      return std::string(text);
  }
}

base::Result<std::string> DecodeExact(std::string_view data, Kind kind) {
  if (kind == kKindUnknown) {
    return base::Fail(base::Wrap(kErrLossy, "decode: the bytes are in no supported encoding"));
  }
  std::string text = Decode(data, kind);
  if (!base::IsValidUtf8(text)) {
    return base::Fail(base::Wrapf(kErrLossy, "decode {}: invalid UTF-8 at byte {}", KindName(kind),
                                  FirstInvalidByte(text)));
  }
  std::string back = Encode(text, kind);
  if (back != data) {
    return base::Fail(base::Wrapf(kErrLossy, "decode {}: byte {} would not be written back as read",
                                  KindName(kind), FirstDifference(back, data)));
  }
  return text;
}

base::Result<std::string> EncodeExact(std::string_view text, Kind kind) {
  if (kind == kKindUnknown) return std::string(text);
  if (!base::IsValidUtf8(text)) {
    return base::Fail(base::Wrapf(kErrLossy, "encode {}: invalid UTF-8 at byte {}", KindName(kind),
                                  FirstInvalidByte(text)));
  }
  if (kind == kKindGb18030) {
    auto encoded = detail::EncodeGb18030(text);
    if (!encoded) {
      return base::Fail(base::Wrap(
          kErrLossy, "encode gb18030: the text holds a character GB18030 cannot express"));
    }
    return *encoded;
  }
  return Encode(text, kind);
}

}  // namespace quillmar::fileutil::encoding
