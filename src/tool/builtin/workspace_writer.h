// What the built-in tools that rewrite one existing file share: each is
// made from the session's WorkspaceFrame, follows the session's live write
// roots, declares the parent folder of its "path" argument before it runs,
// verifies an interrupted write through the same confinement as a write,
// and reads and publishes the file through the edit source, so that a file
// changed by someone else since the read is never overwritten.
//
// A writer derives from WorkspaceWriter<Self> and has two constructors:
// Self() is the value registered at start-up (it refuses to run until a
// session binds it); Self(frame) serves one session. Without a
// Workspace, build the frame from the roots, managed configuration paths and
// guard alone (WorkspaceFrame::New of a Workspace holding only those).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "tool/builtin/confine.h"
#include "tool/builtin/edit_source.h"
#include "tool/builtin/previewed_handles.h"
#include "tool/builtin/tool_set.h"
#include "tool/builtin/workspace_frame.h"
#include "tool/builtin/write_declare.h"
#include "tool/builtin/write_records.h"
#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin {

// One file opened for an edit: the resolved path (named in every message),
// the text as read, and, when confined for a write, where it lands.
struct OpenedFile {
  std::string Path;
  EditSource Source;
  std::optional<WriteTarget> Target;
};

// How a writer confines a path before it reads it.
enum class OpenFor : std::uint8_t {
  kWrite,    // the full write check (may ask to approve a managed file)
  kPreview,  // the write-root test and the guard; asks nobody
  kReadOnly  // the read rules alone
};

// The steps every rewriting tool takes, apart from the tool values.
class FileRewriter {
 public:
  FileRewriter() = default;
  explicit FileRewriter(WorkspaceFrame frame) : frame_(std::move(frame)) {}

  // The frame, or "<tool> is not bound to a workspace" for the registered
  // value that no session has bound.
  [[nodiscard]] base::Result<const WorkspaceFrame*> Frame(std::string_view tool) const;

  // Resolves path against the working directory, confines it as how asks
  // (a refusal is returned unchanged) and reads it: "read <path>: ..." on
  // failure, a missing file included. A call's preview leaves the handle it
  // resolved for the call's execution, which confines that handle again
  // instead of resolving the path once more.
  [[nodiscard]] base::Result<OpenedFile> Open(const base::Context& ctx, std::string_view tool,
                                              std::string_view path, OpenFor how,
                                              const PreviewedCall& call = {}) const;
  // Confines an opened file for a write when it was opened otherwise.
  [[nodiscard]] base::Result<void> ConfineForWrite(const base::Context& ctx, std::string_view tool,
                                                   OpenedFile& file) const;
  // Publishes new_text over the file as it was read: "write <path>: ..." when
  // the file changed since, or the write fails.
  [[nodiscard]] base::Result<void> Publish(const base::Context& ctx, const OpenedFile& file,
                                           std::string_view new_text) const;

  const std::optional<WorkspaceFrame>& BoundFrame() const { return frame_; }

 private:
  std::optional<WorkspaceFrame> frame_;
};

template <class Self>
class WorkspaceWriter : public Tool,
                        public WorkspaceBound,
                        public WriteRootSetBindable,
                        public WriteAccessDeclarer,
                        public WriteVerifier {
 public:
  bool ReadOnly() const override { return false; }

  ToolPtr ForWorkspace(const WorkspaceFrame& frame, const Workspace& /*ws*/) const override {
    return std::make_shared<Self>(frame);
  }
  ToolPtr WithWriteRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const override {
    const auto& frame = rewriter_.BoundFrame();
    if (!frame) return std::make_shared<Self>();
    return std::make_shared<Self>(frame->WithRootSet(std::move(set)));
  }
  // The parent folder of the "path" argument (Self::DecodePath, which
  // shares the call's one decode with the preview and the execution).
  base::Result<WriteAccessDeclaration> DeclareWriteAccess(std::string_view args) const override {
    const auto& frame = rewriter_.BoundFrame();
    auto path = Self::DecodePath(args);
    if (!path) return base::Fail(path.error());
    return DeclareParentWriteDirs(frame ? frame->WorkDir() : std::string(), {*path});
  }
  // kUnknown unless the intent's path passes the write confinement.
  WriteVerification VerifyWrite(const base::Context& ctx,
                                const FileWriteIntent& intent) const override {
    const auto& frame = rewriter_.BoundFrame();
    if (!frame) return WriteVerification::kUnknown;
    return VerifyConfinedWrite(ctx, frame->RootsFor(ctx), frame->Managed(), frame->Guard(),
                               frame->Overlay(), intent);
  }

 protected:
  const FileRewriter& Rewriter() const { return rewriter_; }

 private:
  friend Self;
  WorkspaceWriter() = default;
  explicit WorkspaceWriter(WorkspaceFrame frame) : rewriter_(std::move(frame)) {}

  FileRewriter rewriter_;
};

}  // namespace quillmar::tool::builtin
