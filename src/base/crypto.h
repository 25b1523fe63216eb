// Hex, SHA-256, HMAC-SHA256, random bytes and ids, and constant-time
// comparison. Digests everywhere in the system are lower-case hexadecimal
// SHA-256. Byte strings are passed as std::string / std::string_view.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Lower-case hexadecimal, two digits per byte.
std::string HexEncode(std::string_view bytes);
std::string HexEncode(const Sha256Digest& digest);
// Accepts upper- and lower-case digits; fails on an odd length or a
// character that is not a hexadecimal digit.
[[nodiscard]] Result<std::string> HexDecode(std::string_view hex);

Sha256Digest Sha256(std::string_view bytes);
// Lower-case hex of the SHA-256 of bytes: 64 characters.
std::string Sha256Hex(std::string_view bytes);
// The SHA-256 of a file's contents, read in chunks.
[[nodiscard]] Result<Sha256Digest> Sha256File(const std::filesystem::path& path);
[[nodiscard]] Result<std::string> Sha256FileHex(const std::filesystem::path& path);

// An incremental SHA-256 for data that arrives in pieces.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  // A copy goes on from the same point independently of the original.
  Sha256Hasher(const Sha256Hasher& other);
  Sha256Hasher& operator=(const Sha256Hasher& other);
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;

  void Update(std::string_view bytes);
  // The digest of everything added so far; the hasher starts over afterwards.
  Sha256Digest Finish();
  // The digest of everything added so far, leaving the hasher as it was (for
  // digests of every prefix of one stream).
  Sha256Digest Peek() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Sha256Digest HmacSha256(std::string_view key, std::string_view message);

// Bytes from the operating system's secure random source. Failure to get
// them (no entropy source at all) ends the process: nothing sound can go on.
void RandomFill(void* buffer, std::size_t size);
std::string RandomBytes(std::size_t size);
// byte_count random bytes as lower-case hex (2 * byte_count characters):
// RandomHex(16) gives a 32-digit id.
std::string RandomHex(std::size_t byte_count);

// A secure random source whose failure the caller handles: ids that start
// durable records come from one, so that a source that fails refuses the
// record instead of ending the process. Implementations are thread-safe.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  [[nodiscard]] virtual Result<void> Fill(void* buffer, std::size_t size) = 0;
};
// The operating system's secure random source.
RandomSource& SystemRandomSource();
// byte_count bytes from source as lower-case hex, or the source's error.
[[nodiscard]] Result<std::string> RandomHexFrom(RandomSource& source, std::size_t byte_count);

// Compares without an early exit on the first difference, for secrets and
// tokens. Texts of different lengths are unequal (the length is not secret).
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace quillmar::base
