#include "tool/builtin/edit_source.h"

#include "base/error.h"
#include "base/path.h"
#include "tool/builtin/encoded_text.h"
#include "tool/builtin/write_records.h"
#include "tool/call_context.h"
#include "workspace/step_hook.h"

namespace quillmar::tool::builtin {

const base::Error kErrFileChanged = base::New("file changed after it was read");

namespace {

FileIdentity OverlayIdentity(std::string_view text) {
  return FileIdentity{true, true, base::Sha256(text), 0, std::nullopt};
}

}  // namespace

base::Result<FileIdentity> DiskIdentity(std::string_view path) {
  auto bytes = ReadRegularFileBytes(path);
  if (!bytes) {
    if (base::Is(bytes.error(), base::kErrNotExist)) return FileIdentity{};
    return base::Fail(bytes.error());
  }
  return FileIdentity{true, false, base::Sha256(bytes->Data), bytes->Mode, bytes->Stamp};
}

base::Result<FileIdentity> DiskIdentitySince(std::string_view path, const FileIdentity& known) {
  if (!known.Exists || known.FromOverlay || !known.Stamp) return DiskIdentity(path);
  auto bytes = ReadRegularFileBytesIfChanged(path, *known.Stamp);
  if (!bytes) {
    if (base::Is(bytes.error(), base::kErrNotExist)) return FileIdentity{};
    return base::Fail(bytes.error());
  }
  const std::optional<FileBytes>& changed = *bytes;
  if (!changed.has_value()) return known;
  return FileIdentity{true, false, base::Sha256(changed->Data), changed->Mode, changed->Stamp};
}

namespace {

// The source of a file whose bytes were read (or found missing), with the
// client's text standing in where the client serves the file.
base::Result<EditSource> SourceFrom(const base::Context& ctx, FileOverlay* overlay,
                                    const ReadRules& rules, const std::string& path,
                                    base::Result<FileBytes> bytes) {
  if (!bytes && !base::Is(bytes.error(), base::kErrNotExist)) return base::Fail(bytes.error());
  if (bytes) {
    // Another hard link of a file the rules forbid is never shown either.
    if (auto linked = CheckOpenedRead(rules, bytes->Status, path); !linked) {
      return base::Fail(linked.error());
    }
  }
  const bool absolute = base::IsAbsPath(path);
  if (bytes) {
    FileIdentity identity{true, false, base::Sha256(bytes->Data), bytes->Mode, bytes->Stamp};
    auto encoded = DecodeText(std::move(bytes->Data));
    if (overlay != nullptr && encoded.Kind == fileutil::encoding::kKindUtf8 && absolute) {
      if (auto text = overlay->ReadTextFile(ctx, path)) {
        return EditSource{*text,  fileutil::encoding::kKindUtf8, true, OverlayIdentity(*text), true,
                          nullptr};
      }
    }
    return EditSource{std::move(encoded.Text), encoded.Kind, false, identity,
                      encoded.Exact,           nullptr};
  }
  if (overlay != nullptr && absolute) {
    if (auto text = overlay->ReadTextFile(ctx, path)) {
      return EditSource{*text,  fileutil::encoding::kKindUtf8, true, OverlayIdentity(*text), true,
                        nullptr};
    }
  }
  return base::Fail(base::OsErrorFrom("open", path, ENOENT));
}

base::Result<FileIdentity> HandleIdentitySince(const workspace::PathHandle& handle,
                                               const FileIdentity& known) {
  if (!known.Exists || known.FromOverlay || !known.Stamp) {
    auto bytes = ReadHandleBytes(handle);
    if (!bytes) {
      if (base::Is(bytes.error(), base::kErrNotExist)) return FileIdentity{};
      return base::Fail(bytes.error());
    }
    return FileIdentity{true, false, base::Sha256(bytes->Data), bytes->Mode, bytes->Stamp};
  }
  auto bytes = ReadHandleBytesIfChanged(handle, *known.Stamp);
  if (!bytes) {
    if (base::Is(bytes.error(), base::kErrNotExist)) return FileIdentity{};
    return base::Fail(bytes.error());
  }
  const std::optional<FileBytes>& changed = *bytes;
  if (!changed.has_value()) return known;
  return FileIdentity{true, false, base::Sha256(changed->Data), changed->Mode, changed->Stamp};
}

}  // namespace

base::Result<EditSource> ReadEditSource(const base::Context& ctx, FileOverlay* overlay,
                                        const ReadRules& rules, const std::string& path) {
  auto real = CheckRead(ctx, rules, path);
  if (!real) return base::Fail(real.error());
  return SourceFrom(ctx, overlay, rules, path, ReadResolvedFileBytes(*real));
}

base::Result<EditSource> ReadEditSource(const base::Context& ctx, FileOverlay* overlay,
                                        const ReadRules& rules, const std::string& path,
                                        std::shared_ptr<workspace::PathHandle> handle) {
  if (!handle) return ReadEditSource(ctx, overlay, rules, path);
  if (auto allowed = CheckReadReal(ctx, rules, path, handle->Real()); !allowed) {
    return base::Fail(allowed.error());
  }
  auto source = SourceFrom(ctx, overlay, rules, path, ReadHandleBytes(*handle));
  if (source) source->Handle = handle;
  workspace::Step("read");
  return source;
}

base::Result<FileIdentity> EditSource::CurrentIdentity(const base::Context& ctx,
                                                       FileOverlay* overlay,
                                                       const std::string& path) const {
  if (FromOverlay && overlay != nullptr) {
    if (auto text = overlay->ReadTextFile(ctx, path)) return OverlayIdentity(*text);
  }
  if (Handle) return HandleIdentitySince(*Handle, Identity);
  return DiskIdentitySince(path, Identity);
}

base::Result<void> EditSource::AssertUnchanged(const base::Context& ctx, FileOverlay* overlay,
                                               const std::string& path) const {
  auto current = CurrentIdentity(ctx, overlay, path);
  if (!current) return base::Fail(current.error());
  if (*current == Identity) return {};
  return base::Fail(
      base::WrapWithMessage(kErrFileChanged, "file changed after it was read: " + path));
}

base::Result<void> EditSource::Write(const base::Context& ctx, FileOverlay* overlay,
                                     const std::string& path, const WriteTarget& target,
                                     std::string_view new_text, Publication how) const {
  const bool whole = how == Publication::kWholeFile;
  // What the whole file's writer says itself, the edit tools' callers say
  // around every failure.
  auto failed = [&](const base::Error& error) {
    return base::Fail(whole ? base::Wrap(error, "write " + path) : error);
  };
  if (auto same = AssertUnchanged(ctx, overlay, path); !same) return same;
  // A new file, or a whole text in plain UTF-8, is offered to the client
  // even when it was read from the disk.
  const bool to_client =
      overlay != nullptr &&
      (whole ? base::IsAbsPath(path) && Kind == fileutil::encoding::kKindUtf8 : FromOverlay);
  if (to_client) {
    if (auto recorded = RecordWrite(ctx, *this, path, new_text, "overlay", overlay); !recorded) {
      return recorded;
    }
    if (auto same = AssertUnchanged(ctx, overlay, path); !same) return same;
    auto handled = overlay->WriteTextFile(ctx, path, new_text);
    const bool records = HasWriteIntentHook(ctx);
    if (!handled) {
      if (records) return base::Fail(base::Wrap(handled.error(), "write outcome unknown"));
      return failed(handled.error());
    }
    if (*handled) return {};
    if (records) {
      return base::Fail(
          base::New("write outcome unknown: original overlay did not confirm the write"));
    }
  }
  // The bytes this text encodes to must be known before anything is
  // recorded. A whole new text replaces every byte, so bytes that did not
  // decode exactly do not matter.
  if (!Exact && !whole) {
    return base::Fail(base::Errorf(
        "{} holds bytes that are not valid {}; writing it back would change parts that were not "
        "edited",
        path, fileutil::encoding::KindName(Kind)));
  }
  auto bytes = EncodeForWrite(new_text, Kind);
  if (!bytes) return failed(bytes.error());
  if (auto recorded = RecordWrite(ctx, *this, path, new_text, "disk", overlay); !recorded) {
    return recorded;
  }
  if (auto same = AssertUnchanged(ctx, overlay, path); !same) return same;
  if (whole && target.Handle) {
    if (auto made = target.Handle->MakeParents(); !made) {
      return base::Fail(base::Wrap(made.error(), "mkdir " + base::DirName(path)));
    }
  }
  if (auto written = WriteFileBytes(target, *bytes); !written) return failed(written.error());
  return {};
}

}  // namespace quillmar::tool::builtin
