#include <curl/curl.h>

#include <mutex>

#include "base/text.h"
#include "billing/http_client.h"

namespace quillmar::billing {
namespace {

constexpr long kMaxRedirects = 10;
// A safety net only: the context's end wakes the wait for socket activity
// at once, and curl shortens the wait to its own timeouts.
constexpr int kPollMillis = 5000;

void EnsureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The URL as error texts show it: a password in it is replaced by "***".
std::string RedactUrl(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority_start = scheme_end + 3;
  const std::size_t authority_end = url.find_first_of("/?#", authority_start);
  const std::string_view authority = url.substr(
      authority_start, authority_end == std::string_view::npos ? std::string_view::npos
                                                               : authority_end - authority_start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string redacted(url.substr(0, authority_start + colon + 1));
  redacted += "***";
  redacted += url.substr(authority_start + at);
  return redacted;
}

bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

struct BodySink {
  std::size_t limit;
  std::string body;
  bool truncated = false;
};

// Keeps the first `limit` bytes; past them the transfer is stopped, so an
// endless answer is never read.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  const std::size_t room = sink->limit - sink->body.size();
  if (length > room) {
    sink->body.append(data, room);
    sink->truncated = true;
    return 0;
  }
  sink->body.append(data, length);
  return length;
}

// Lets the context's end interrupt curl_multi_poll from another thread.
class PollWaker {
 public:
  explicit PollWaker(CURLM* multi) : multi_(multi) {}
  void Wake() {
    std::lock_guard lock(mutex_);
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }
  // After this, Wake never touches the handle again.
  void Disarm() {
    std::lock_guard lock(mutex_);
    multi_ = nullptr;
  }

 private:
  std::mutex mutex_;  // guards multi_
  CURLM* multi_;
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(base::Duration timeout) : timeout_(timeout) { EnsureCurlInitialised(); }

  base::Result<HttpResponse> Get(const base::Context& ctx, const std::string& url,
                                 const Headers& headers, std::size_t max_body) override {
    const auto fail = [&](const base::Error& cause) {
      return base::Fail(base::Wrapf(cause, "Get {}", base::Quote(RedactUrl(url))));
    };
    if (base::Error err = ctx.Err()) return fail(err);

    std::unique_ptr<curl_slist, ListDeleter> header_list;
    for (const auto& [name, value] : headers) {
      // A line break would smuggle further headers into the request. The
      // value itself is never shown: it may be a key.
      if (HasLineBreakOrNul(name) || HasLineBreakOrNul(value) ||
          name.find(':') != std::string::npos) {
        return fail(base::Errorf("invalid header field value for {}", base::Quote(name)));
      }
      std::string line = name;
      line += ": ";
      line += value;
      curl_slist* list = header_list.release();
      curl_slist* extended = curl_slist_append(list, line.c_str());
      header_list.reset(extended != nullptr ? extended : list);
      if (extended == nullptr) return fail(base::New("out of memory"));
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return fail(base::New("cannot start a transfer"));
    BodySink sink{.limit = max_body, .body = {}};
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        handle, CURLOPT_TIMEOUT_MS,
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count()));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_multi_add_handle(multi.get(), handle);

    auto waker = std::make_shared<PollWaker>(multi.get());
    const auto stop_waking = base::AfterFunc(ctx, [waker] { waker->Wake(); });
    bool cancelled = false;
    CURLMcode multi_code = CURLM_OK;
    for (;;) {
      int running = 0;
      multi_code = curl_multi_perform(multi.get(), &running);
      if (multi_code != CURLM_OK || running == 0) break;
      if (ctx.Done()) {
        cancelled = true;
        break;
      }
      multi_code = curl_multi_poll(multi.get(), nullptr, 0, kPollMillis, nullptr);
      if (multi_code != CURLM_OK) break;
    }
    stop_waking();
    waker->Disarm();

    CURLcode code = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) code = message->data.result;
    }
    curl_multi_remove_handle(multi.get(), handle);

    if (cancelled) return fail(ctx.Err());
    if (multi_code != CURLM_OK) return fail(base::New(curl_multi_strerror(multi_code)));
    // Stopping at the body limit is how the rest is left unread, not a failure.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.truncated)) {
      return fail(base::New(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{.Status = static_cast<int>(status), .Body = std::move(sink.body)};
  }

 private:
  base::Duration timeout_;
};

}  // namespace

std::unique_ptr<HttpClient> NewCurlHttpClient(base::Duration timeout) {
  return std::make_unique<CurlHttpClient>(timeout);
}

}  // namespace quillmar::billing
