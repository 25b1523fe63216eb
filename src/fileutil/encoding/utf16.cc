#include "fileutil/encoding/utf16.h"

#include "base/utf8.h"

namespace quillmar::fileutil::encoding::detail {

namespace {

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

char32_t UnitAt(std::string_view data, size_t i, ByteOrder order) {
  auto lo = static_cast<unsigned char>(data[order == ByteOrder::kLittle ? i : i + 1]);
  auto hi = static_cast<unsigned char>(data[order == ByteOrder::kLittle ? i + 1 : i]);
  return static_cast<char32_t>(hi << 8 | lo);
}

char32_t Combine(char32_t high, char32_t low) {
  return ((high - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
}

void AppendUnit(std::string& out, char32_t unit, ByteOrder order) {
  char lo = static_cast<char>(unit & 0xFF);
  char hi = static_cast<char>(unit >> 8);
  if (order == ByteOrder::kLittle) {
    out += lo;
    out += hi;
  } else {
    out += hi;
    out += lo;
  }
}

// Decodes the whole units of data into out; a trailing high surrogate that
// might still be completed by the next piece is left unread when hold_high
// is set. Returns the bytes consumed.
size_t DecodeUnits(std::string_view data, ByteOrder order, bool hold_high, std::string& out) {
  size_t even = data.size() & ~size_t{1};
  size_t i = 0;
  while (i < even) {
    char32_t unit = UnitAt(data, i, order);
    if (IsHighSurrogate(unit)) {
      if (i + 4 <= even) {
        char32_t next = UnitAt(data, i + 2, order);
        if (IsLowSurrogate(next)) {
          base::AppendRune(out, Combine(unit, next));
          i += 4;
          continue;
        }
      } else if (hold_high) {
        break;  // its low half may come with the next piece
      }
    }
    // Lone surrogates come out as U+FFFD through AppendRune.
    base::AppendRune(out, unit);
    i += 2;
  }
  return i;
}

class Utf16Decoder : public StreamDecoder {
 public:
  Utf16Decoder(ByteOrder order, bool expect_mark) : order_(order), expect_mark_(expect_mark) {}

  base::Result<std::string> Transform(std::string_view piece, bool last) override {
    pending_.append(piece);
    std::string_view data = pending_;
    if (expect_mark_) {
      if (data.size() < 2 && !last) return std::string();
      if (data.size() < 2 || !(data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF"))) {
        return base::Failf("utf-16: the stream starts without a byte order mark");
      }
      order_ = data[0] == '\xFF' ? ByteOrder::kLittle : ByteOrder::kBig;
      data.remove_prefix(2);
      expect_mark_ = false;
    }
    std::string out;
    size_t used = DecodeUnits(data, order_, /*hold_high=*/!last, out);
    data.remove_prefix(used);
    if (last) {
      if (!data.empty()) base::AppendRune(out, base::kRuneError);  // a final odd byte
      data = {};
    }
    pending_ = std::string(data);
    return out;
  }

 private:
  ByteOrder order_;
  bool expect_mark_;
  std::string pending_;  // bytes of an incomplete unit or surrogate pair
};

}  // namespace

std::string DecodeUtf16(std::string_view data, ByteOrder order) {
  std::string out;
  out.reserve(data.size());
  DecodeUnits(data, order, /*hold_high=*/false, out);
  return out;
}

std::string EncodeUtf16(std::string_view text, ByteOrder order, bool with_mark) {
  std::string out;
  out.reserve(text.size() * 2 + 2);
  if (with_mark) AppendUnit(out, 0xFEFF, order);
  while (!text.empty()) {
    base::DecodedRune decoded = base::DecodeRune(text);
    text.remove_prefix(decoded.Size);
    char32_t rune = decoded.Rune;
    if (rune >= 0x10000 && rune <= 0x10FFFF) {
      AppendUnit(out, 0xD800 + ((rune - 0x10000) >> 10), order);
      AppendUnit(out, 0xDC00 + (rune & 0x3FF), order);
    } else {
      AppendUnit(out, rune & 0xFFFF, order);
    }
  }
  return out;
}

std::unique_ptr<StreamDecoder> NewUtf16Decoder(ByteOrder order, bool expect_mark) {
  return std::make_unique<Utf16Decoder>(order, expect_mark);
}

}  // namespace quillmar::fileutil::encoding::detail
