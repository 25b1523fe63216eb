#include "base/crypto.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/ascii.h"
#include "base/unique_fd.h"

namespace quillmar::base {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// A failure of OpenSSL's digest machinery on a valid context means the
// library is unusable (out of memory, a broken provider); no caller could
// recover.
[[noreturn]] void CryptoFatal(const char* what) {
  std::fprintf(stderr, "fatal: %s failed\n", what);
  std::abort();
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kLowerHex[b >> 4];
    out[2 * i + 1] = kLowerHex[b & 0xF];
  }
  return out;
}

std::string HexEncode(const Sha256Digest& digest) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::string> HexDecode(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = AsciiHexValue(hex[i]);
    const int low = AsciiHexValue(hex[i + 1]);
    if (high < 0 || low < 0) {
      const size_t bad = high < 0 ? i : i + 1;
      return Failf("hex: invalid byte 0x{:02x} at offset {}", static_cast<unsigned char>(hex[bad]),
                   bad);
    }
    out += static_cast<char>(high << 4 | low);
  }
  if (hex.size() % 2 != 0) return Failf("hex: odd length {}", hex.size());
  return out;
}

struct Sha256Hasher::State {
  EVP_MD_CTX* Context = nullptr;
  ~State() { EVP_MD_CTX_free(Context); }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
  state_->Context = EVP_MD_CTX_new();
  if (state_->Context == nullptr ||
      EVP_DigestInit_ex(state_->Context, EVP_sha256(), nullptr) != 1) {
    CryptoFatal("SHA-256 init");
  }
}

Sha256Hasher::~Sha256Hasher() = default;

Sha256Hasher::Sha256Hasher(const Sha256Hasher& other) : state_(std::make_unique<State>()) {
  state_->Context = EVP_MD_CTX_new();
  if (state_->Context == nullptr ||
      EVP_MD_CTX_copy_ex(state_->Context, other.state_->Context) != 1) {
    CryptoFatal("SHA-256 copy");
  }
}

Sha256Hasher& Sha256Hasher::operator=(const Sha256Hasher& other) {
  if (this != &other) *this = Sha256Hasher(other);
  return *this;
}
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::Update(std::string_view bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(state_->Context, bytes.data(), bytes.size()) != 1) {
    CryptoFatal("SHA-256 update");
  }
}

Sha256Digest Sha256Hasher::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->Context, digest.data(), &length) != 1 || length != digest.size() ||
      EVP_DigestInit_ex(state_->Context, EVP_sha256(), nullptr) != 1) {
    CryptoFatal("SHA-256 final");
  }
  return digest;
}

Sha256Digest Sha256Hasher::Peek() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  Sha256Digest digest{};
  unsigned int length = 0;
  if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, state_->Context) != 1 ||
      EVP_DigestFinal_ex(copy, digest.data(), &length) != 1 || length != digest.size()) {
    EVP_MD_CTX_free(copy);
    CryptoFatal("SHA-256 peek");
  }
  EVP_MD_CTX_free(copy);
  return digest;
}

Sha256Digest Sha256(std::string_view bytes) {
  Sha256Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::string Sha256Hex(std::string_view bytes) { return HexEncode(Sha256(bytes)); }

Result<Sha256Digest> Sha256File(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return Fail(OsErrorFrom("open", path.string()));
  Sha256Hasher hasher;
  std::string buffer(1 << 16, '\0');
  while (true) {
    const ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(OsErrorFrom("read", path.string()));
    if (n == 0) break;
    hasher.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  return hasher.Finish();
}

Result<std::string> Sha256FileHex(const std::filesystem::path& path) {
  Result<Sha256Digest> digest = Sha256File(path);
  if (!digest) return Fail(digest.error());
  return HexEncode(*digest);
}

Sha256Digest HmacSha256(std::string_view key, std::string_view message) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // HMAC() takes a non-null key pointer even for an empty key.
  static const unsigned char kEmpty = 0;
  const auto* key_bytes =
      key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(),
           &length) == nullptr ||
      length != digest.size()) {
    CryptoFatal("HMAC-SHA256");
  }
  return digest;
}

void RandomFill(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    if (RAND_bytes(bytes, chunk) != 1) CryptoFatal("secure random source");
    bytes += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
}

std::string RandomBytes(std::size_t size) {
  std::string out(size, '\0');
  RandomFill(out.data(), out.size());
  return out;
}

std::string RandomHex(std::size_t byte_count) { return HexEncode(RandomBytes(byte_count)); }

namespace {

class SystemRandom final : public RandomSource {
 public:
  Result<void> Fill(void* buffer, std::size_t size) override {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
      if (RAND_bytes(bytes, chunk) != 1) return Failf("secure random source failed");
      bytes += chunk;
      size -= static_cast<std::size_t>(chunk);
    }
    return {};
  }
};

}  // namespace

RandomSource& SystemRandomSource() {
  static SystemRandom source;
  return source;
}

Result<std::string> RandomHexFrom(RandomSource& source, std::size_t byte_count) {
  std::string bytes(byte_count, '\0');
  if (Result<void> filled = source.Fill(bytes.data(), bytes.size()); !filled) {
    return Fail(std::move(filled).error());
  }
  return HexEncode(bytes);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quillmar::base
