#include "provider/net_errors.h"

#include "base/text.h"

namespace quillmar::provider {

const base::Error ErrEOF = base::New("EOF");
const base::Error ErrNetClosing = base::New("use of closed network connection");

std::string NetError::Message() const {
  std::string out = op_;
  if (!url_.empty()) {
    if (!out.empty()) out += ' ';
    out += base::Quote(url_);
  }
  if (!out.empty()) out += ": ";
  return out + cause_[0].Message();
}

}  // namespace quillmar::provider
