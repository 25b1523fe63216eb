// An extension's user-interface surface (kinds "extension_surface" and
// "extension_status"): a status line, a card, a form or a notification.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::event {

struct ExtensionStatusView {
  std::string Label;
  std::string Detail;
  std::string Severity;
  std::optional<double> Progress;  // absent: no progress bar

  bool operator==(const ExtensionStatusView&) const = default;
};

struct ExtensionKeyValue {
  std::string Key;
  std::string Value;

  bool operator==(const ExtensionKeyValue&) const = default;
};

struct ExtensionActionRef {
  std::string ActionId;
  std::string Label;

  bool operator==(const ExtensionActionRef&) const = default;
};

struct ExtensionCardView {
  std::string Title;
  std::string Markdown;
  std::string Text;
  std::vector<ExtensionKeyValue> Fields;
  std::optional<double> Progress;
  std::vector<ExtensionActionRef> Actions;

  bool operator==(const ExtensionCardView&) const = default;
};

struct ExtensionFormField {
  std::string Key;
  std::string Label;
  std::string Kind;
  std::vector<std::string> Options;
  // The JSON text of any value; absent when unset. Text that is no valid
  // JSON is left out of the wire form.
  std::optional<std::string> Default;
  bool Required = false;

  bool operator==(const ExtensionFormField&) const = default;
};

struct ExtensionFormView {
  std::string Title;
  std::string Message;
  std::vector<ExtensionFormField> Fields;

  bool operator==(const ExtensionFormView&) const = default;
};

struct ExtensionNotificationView {
  std::string Title;
  std::string Body;
  std::string Severity;

  bool operator==(const ExtensionNotificationView&) const = default;
};

// An extension's user-interface surface (kinds "extension_surface" and
// "extension_status"); at most one view is set.
struct ExtensionSurfacePayload {
  std::string PluginId;
  std::string SurfaceId;
  std::string SessionId;
  uint64_t Generation = 0;  // a newer generation replaces an older surface
  std::string Kind;
  std::optional<ExtensionStatusView> Status;
  std::optional<ExtensionCardView> Card;
  std::optional<ExtensionFormView> Form;
  std::optional<ExtensionNotificationView> Notification;

  bool operator==(const ExtensionSurfacePayload&) const = default;
};

}  // namespace quillmar::event
