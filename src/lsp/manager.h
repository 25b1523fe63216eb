// The language servers of one workspace: a table of known servers, the
// mapping of a file to its server by extension, servers started on first
// use and kept until the manager is closed (a server that died is started
// afresh on the next request), and the four queries the language-server
// tools run: definition, references, hover and diagnostics.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/clock.h"
#include "base/cond_var.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "lsp/client.h"
#include "lsp/protocol.h"
#include "lsp/server_spec.h"

namespace quillmar::lsp {

// Reads a whole file for the language-server tools under the read rules of
// the file tools (ConfinedReader); a refused path fails like a missing file.
using ReadGate =
    std::function<base::Result<std::string>(const base::Context& ctx, const std::string& path)>;

// A ReadGate that reads any regular file (FIFOs and devices are refused, so
// a read never hangs).
base::Result<std::string> ReadAnyRegularFile(const base::Context& ctx, const std::string& path);

// "language server %q not found on PATH. Install it: %s".
class NotInstalledError : public base::ErrorBase {
 public:
  NotInstalledError(std::string command, std::string hint)
      : command_(std::move(command)), hint_(std::move(hint)) {}
  std::string Message() const override;

 private:
  std::string command_;
  std::string hint_;
};

class Manager {
 public:
  // No server runs until a file of its language is asked about. Every file
  // the manager reads or sends to a server is read through gate. The
  // clients wait for diagnostics and between retries on clock.
  Manager(std::string workspace_root, std::map<std::string, ServerSpec> specs,
          ReadGate gate = ReadAnyRegularFile, const base::Clock& clock = base::SystemClock());
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The result texts of the language-server tools.
  [[nodiscard]] base::Result<std::string> Definition(const base::Context& ctx,
                                                     const std::string& file, int64_t line,
                                                     const std::string& symbol);
  [[nodiscard]] base::Result<std::string> References(const base::Context& ctx,
                                                     const std::string& file, int64_t line,
                                                     const std::string& symbol);
  [[nodiscard]] base::Result<std::string> Hover(const base::Context& ctx, const std::string& file,
                                                int64_t line, const std::string& symbol);
  [[nodiscard]] base::Result<std::string> Diagnostics(const base::Context& ctx,
                                                      const std::string& file);

  // Stops every running server and ends a start under way. The manager is
  // closed for good: later requests fail with base::kErrCanceled and start
  // nothing. May be called more than once.
  void Close();

  // The running client for an absolute path, started if needed.
  [[nodiscard]] base::Result<std::shared_ptr<Client>> Resolve(const std::string& path);
  // Absolute and cleaned; a relative path is taken below the workspace root.
  std::string Abs(const std::string& path) const;
  // The path relative to the workspace root, or the path itself outside it.
  std::string Rel(const std::string& path) const;

 private:
  struct Prepared {
    std::shared_ptr<Client> Server;
    std::string Uri;
    Position At;
  };
  // Makes the path absolute, finds (starting if needed) its server, syncs
  // the document and locates the symbol; used is the server it reached.
  base::Result<Prepared> Prepare(const base::Context& ctx, const std::string& file, int64_t line,
                                 const std::string& symbol, std::shared_ptr<Client>& used);
  using QueryStep = std::function<base::Result<std::string>(const Prepared&)>;
  // Prepare, then step; a server found dead after a failure is replaced and
  // the query run once more.
  base::Result<std::string> RunQuery(const base::Context& ctx, const std::string& file,
                                     int64_t line, const std::string& symbol,
                                     const QueryStep& step);
  base::Result<std::string> ReadChecked(const base::Context& ctx, const std::string& path) const;
  base::Result<std::shared_ptr<Client>> Spawn(const std::string& name, const ServerSpec& spec);
  std::string FormatLocations(const base::Context& ctx, std::vector<Location> locations,
                              std::string_view kind) const;

  const std::string root_;
  const std::map<std::string, ServerSpec> specs_;
  std::map<std::string, std::string> ext_index_;  // lower-cased extension to server name
  const ReadGate gate_;
  const base::Clock& clock_;
  // Every handshake runs below it; Close ends it, so a start under way gives
  // up at once instead of after the handshake's limit.
  base::Context root_ctx_;
  base::CancelFunc cancel_root_;

  base::Mutex mu_;
  base::CondVar start_ended_;
  std::map<std::string, std::shared_ptr<Client>> clients_ GUARDED_BY(mu_);
  std::set<std::string> starting_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// Where in a line a symbol starts, in the units of the encoding: bytes for
// "utf-8", UTF-16 code units otherwise (an invalid byte counts one).
int64_t ColumnOf(std::string_view text_before, std::string_view encoding);

}  // namespace quillmar::lsp
