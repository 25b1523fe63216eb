#include "http/net_errors.h"

#include "base/text.h"

namespace quillmar::http {

const base::Error ErrEOF = base::New("EOF");
const base::Error ErrConnClosed = base::New("use of closed network connection");
const base::Error ErrIoTimeout = base::New("i/o timeout");

std::string NetError::Message() const {
  std::string out = op_;
  if (!url_.empty()) {
    if (!out.empty()) out += ' ';
    out += base::Quote(url_);
  }
  if (!out.empty()) out += ": ";
  return out + cause_[0].Message();
}

}  // namespace quillmar::http
