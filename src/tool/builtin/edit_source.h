// The edit source: what a writing tool read from a file, kept until it
// writes the new text back. Its Write publishes only when the file is still
// exactly as it was read (content and permission bits), so a concurrent
// change by the user, a formatter or another process is never overwritten.
// When an editor client hosts the session, the client's text (its unsaved
// buffer included) stands in for the disk for the files it serves, and the
// write goes back through the client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/result.h"
#include "fileutil/encoding/kind.h"
#include "tool/builtin/confine.h"
#include "tool/builtin/encoded_text.h"
#include "tool/builtin/workspace.h"

namespace quillmar::tool::builtin {

// "file changed after it was read"; the refusal wraps it (base::Is).
extern const base::Error kErrFileChanged;

// Equal identities mean "unchanged". An absent file has the zero identity.
struct FileIdentity {
  bool Exists = false;
  bool FromOverlay = false;
  base::Sha256Digest Digest{};  // of the raw bytes, or of the client's text
  uint32_t Mode = 0;            // permission bits on disk; 0 from the client
  // The file's settled metadata when the digest was taken from the disk:
  // while the file still shows it, the digest holds without reading the
  // file again (a large file is read once per edit, not once per check).
  std::optional<FileStamp> Stamp;

  // The stamp is how an identity was taken, not part of it.
  bool operator==(const FileIdentity& other) const {
    return Exists == other.Exists && FromOverlay == other.FromOverlay && Digest == other.Digest &&
           Mode == other.Mode;
  }
};

// The identity of the file on disk; the zero identity when it is missing.
[[nodiscard]] base::Result<FileIdentity> DiskIdentity(std::string_view path);
// DiskIdentity, taken without reading the file when its metadata still
// equals the settled stamp of known (the answer is then known itself).
[[nodiscard]] base::Result<FileIdentity> DiskIdentitySince(std::string_view path,
                                                           const FileIdentity& known);

struct EditSource {
  std::string Text;
  fileutil::encoding::Kind Kind = fileutil::encoding::kKindUtf8;
  bool FromOverlay = false;
  FileIdentity Identity;
  // The text encodes back to exactly the bytes read (EncodedText::Exact).
  bool Exact = true;
  // The handle the file was read through, when it was: every later check of
  // its identity reads through it too, never through the path again.
  std::shared_ptr<workspace::PathHandle> Handle;

  // The identity as it is now, from the client when the text came from it
  // and the client still serves the file, else from the disk.
  [[nodiscard]] base::Result<FileIdentity> CurrentIdentity(const base::Context& ctx,
                                                           FileOverlay* overlay,
                                                           const std::string& path) const;
  // "file changed after it was read: <path>" when the identity moved.
  [[nodiscard]] base::Result<void> AssertUnchanged(const base::Context& ctx, FileOverlay* overlay,
                                                   const std::string& path) const;
  // Publishes new_text: through the client for a client-sourced text, else
  // to the confined target on disk in the source's encoding. Records the
  // write first when ctx carries a write-intent hook, and checks the
  // identity before, after recording, and just before the bytes change.
  // The one sequence of every writing tool; a whole-file write differs in
  // what it offers the client, what it creates and how it words failures.
  enum class Publication : std::uint8_t {
    // Writing back an edit of the text read: the caller wraps a failure.
    kEdit,
    // Replacing the whole file (write_file): a new or plain UTF-8 file goes
    // to the client too, missing parent folders are made, bytes that did
    // not decode exactly may be replaced, and failures to hand over or
    // write say "write <path>: ..." themselves.
    kWholeFile,
  };
  [[nodiscard]] base::Result<void> Write(const base::Context& ctx, FileOverlay* overlay,
                                         const std::string& path, const WriteTarget& target,
                                         std::string_view new_text,
                                         Publication how = Publication::kEdit) const;
};

// Reads path (the tool's resolved path) under the read rules: a path they
// forbid reads as missing, a well-known secret file needs approval. A
// missing file (not served by the client either) is a not-exist error; a
// new file's source is a default EditSource. A text in another encoding
// than plain UTF-8 is always taken from the disk, so it keeps its encoding.
[[nodiscard]] base::Result<EditSource> ReadEditSource(const base::Context& ctx,
                                                      FileOverlay* overlay, const ReadRules& rules,
                                                      const std::string& path);
// ReadEditSource of a path already resolved into handle: the read rules
// judge the handle's real path, and the bytes are read through it.
[[nodiscard]] base::Result<EditSource> ReadEditSource(
    const base::Context& ctx, FileOverlay* overlay, const ReadRules& rules, const std::string& path,
    std::shared_ptr<workspace::PathHandle> handle);

}  // namespace quillmar::tool::builtin
