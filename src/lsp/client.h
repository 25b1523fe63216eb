// The client of one running language server: the initialize handshake,
// full-text document synchronisation with version numbers, the diagnostics
// the server publishes, position queries retried while the server reports
// that content was modified, and shutdown. Made and kept by the Manager.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "lsp/conn.h"
#include "lsp/protocol.h"
#include "lsp/server_process.h"

namespace quillmar::lsp {

// Reads a file for the client: the whole content, or an error.
using FileReader = std::function<base::Result<std::string>(const std::string& path)>;

class Client {
 public:
  // Starts nothing: takes a started process, connects to it and runs the
  // handshake (at most 30 s, and no longer than ctx). On failure the process
  // is stopped. Waits for diagnostics and between retries run on clock.
  [[nodiscard]] static base::Result<std::unique_ptr<Client>> Connect(
      const base::Context& ctx, std::unique_ptr<ServerProcess> process, std::string root,
      std::string language_id, const base::Clock& clock = base::SystemClock());
  ~Client();

  // Sends the file's text when the server has not seen it or it changed
  // (size or modification time) since it was last sent.
  [[nodiscard]] base::Result<void> EnsureSynced(const std::string& uri, const std::string& path,
                                                const FileReader& read);
  // The version last sent, 0 for a document never sent.
  int64_t DocVersion(const std::string& uri);
  // The last published list once it belongs to version `want` or later, or
  // whatever is there when the time limit passes or ctx ends. Wakes on each
  // publication rather than polling.
  std::vector<Diagnostic> WaitDiagnostics(const base::Context& ctx, const std::string& uri,
                                          int64_t want, std::chrono::milliseconds limit);
  // A request retried (6 calls at most, 400 ms apart) while the server
  // answers with the content-modified code.
  [[nodiscard]] base::Result<std::string> CallRetry(const base::Context& ctx,
                                                    const std::string& method,
                                                    const std::string& params);
  // A position query on a document; References adds includeDeclaration.
  [[nodiscard]] base::Result<std::string> Query(const base::Context& ctx, const std::string& method,
                                                const std::string& uri, Position position);
  [[nodiscard]] base::Result<std::string> References(const base::Context& ctx,
                                                     const std::string& uri, Position position);
  // The position encoding the server announced ("utf-16" when none).
  const std::string& PositionEncoding() const { return position_encoding_; }
  pid_t ProcessId() const { return process_->Pid(); }
  // False once the server process ended or its connection failed.
  bool Alive();
  // Asks the server to shut down (2 s at most), tells it to exit, and stops
  // the process.
  void Close();

 private:
  Client(std::unique_ptr<ServerProcess> process, std::string root, std::string language_id,
         const base::Clock& clock);
  base::Result<void> Initialize(const base::Context& ctx);
  void OnNotify(std::string_view method, std::string_view params);
  void OnRequest(int64_t id, std::string_view method, std::string_view params);

  struct DocState {
    int64_t Version = 0;
    int64_t Size = 0;
    int64_t Modified = 0;  // nanoseconds since the epoch
  };

  std::unique_ptr<ServerProcess> process_;
  std::unique_ptr<Conn> conn_;
  const std::string root_;
  const std::string language_id_;
  std::string position_encoding_ = "utf-16";  // set by the handshake only
  const base::Clock& clock_;

  base::Mutex mu_;
  std::map<std::string, DocState> docs_ GUARDED_BY(mu_);
  std::map<std::string, std::vector<Diagnostic>> diags_ GUARDED_BY(mu_);
  std::map<std::string, int64_t> diag_versions_ GUARDED_BY(mu_);
  // Ends at the next publication of diagnostics, which then puts a fresh one
  // here: every waiter wakes and reads what arrived.
  base::Context published_ GUARDED_BY(mu_);
  base::CancelFunc publish_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace quillmar::lsp
