#include "http/client.h"

#include <algorithm>

namespace quillmar::http {

const base::Error kErrBodyClosed = base::New("http: read on closed response body");

base::Result<std::string> ReadBody(Body& body, size_t limit) {
  std::string out;
  char buffer[16 * 1024];
  while (out.size() < limit) {
    size_t want = std::min(sizeof(buffer), limit - out.size());
    base::Result<size_t> n = body.Read(std::span<char>(buffer, want));
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

}  // namespace quillmar::http
