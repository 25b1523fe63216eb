#include "http/net_errors.h"

#include "base/text.h"

namespace quillmar::http {

const base::Error kErrEof = base::New("EOF");
const base::Error kErrConnClosed = base::New("use of closed network connection");
const base::Error kErrIoTimeout = base::New("i/o timeout");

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
