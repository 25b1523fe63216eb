// Write authority as the in-memory session sees it: the permission, issued
// by whoever holds the session file's lease, for one Session object to write
// that file. A session that requires authority refuses to save without a
// valid one, so an older Session object, or a save queued on a path the
// controller has moved away from, can never write through afterwards.
//
// The lease holder implements SessionWriteAuthority; the session only binds
// one, asks it to start saves and tells it what its files now hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/error.h"
#include "base/result.h"

namespace quillmar::session {

// "session write authority missing": none bound where one is required.
extern const base::Error kErrSessionWriteAuthorityMissing;
// "session write authority stale": superseded, for another path, or of a
// released lease.
extern const base::Error kErrSessionWriteAuthorityStale;

// One running save under an authority. Finish (or destruction) ends it
// once, running what the authority gave it to end the save with. A
// default-made one stands for a save that needs no authority and ends
// nothing.
class ActiveSave {
 public:
  ActiveSave() = default;
  explicit ActiveSave(std::function<void()> finish) : finish_(std::move(finish)) {}
  ActiveSave(ActiveSave&& other) noexcept;
  ActiveSave& operator=(ActiveSave&& other) noexcept;
  ActiveSave(const ActiveSave&) = delete;
  ActiveSave& operator=(const ActiveSave&) = delete;
  ~ActiveSave() { Finish(); }

  void Finish();

 private:
  std::function<void()> finish_;
};

// Fixed once issued; shared by reference.
class SessionWriteAuthority {
 public:
  virtual ~SessionWriteAuthority() = default;

  // The canonical path it was issued for.
  virtual const std::string& Path() const = 0;
  // Non-zero; a newer authority of the same lease has a different one.
  virtual uint64_t Generation() const = 0;
  // The id of the writer it saves through; empty when it has none.
  virtual std::string WriterId() const = 0;
  // Still the newest authority of a lease that is still held.
  virtual bool Valid() const = 0;
  // Valid and for path (any written form of the authority's path).
  virtual bool Covers(std::string_view path) const = 0;
  // Starts a save of path; kErrSessionWriteAuthorityStale when it does not
  // cover path.
  [[nodiscard]] virtual base::Result<ActiveSave> BeginSave(std::string_view path) const = 0;
  // Records a save's or load's state of path as the baseline of the
  // authority's writer (nothing without one).
  virtual void RecordBaseline(std::string_view path, int64_t revision,
                              const base::Sha256Digest& digest, bool revision_known) const = 0;
};

}  // namespace quillmar::session
