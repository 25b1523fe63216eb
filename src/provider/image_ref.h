// The three forms in which a user message carries an image (an inline
// base64 data URL, an http(s) URL of an image file, the id of a file already
// uploaded to the vendor) and how a text is told to be one of them. The
// model clients turn each form into their vendor's image part; the session
// controller checks the image tokens a user types with the same rules.
#pragma once

#include <optional>
#include <string_view>

namespace quillmar::provider {

// What ClassifyImage finds; the numbers are fixed.
enum ImageRefKind : int {
  kImageRefNone = 0,  // empty or unusable
  kImageRefDataUrl = 1,
  kImageRefHttpUrl = 2,
  kImageRefFileId = 3,
};

// The parts of "data:<media type>;base64,<payload>"; views into the text
// that was parsed, so it must outlive them.
struct ImageDataUrl {
  std::string_view MediaType;  // may carry parameters ("image/png;name=a")
  std::string_view Payload;    // not validated, possibly empty
};

// The media type and payload of a base64 data URL ("data:" in exactly that
// case, a non-empty media type before ";base64", then a comma); none for
// any other text.
std::optional<ImageDataUrl> ParseImageDataUrl(std::string_view text);

// "file-api-" followed by 1 to 128 ASCII letters, digits, "-" or "_", after
// trimming white space.
bool IsImageFileId(std::string_view text);

// An http or https URL (any case) of at most 8,192 characters, with a host
// and no user information, whose escaped path ends in .png, .jpg, .jpeg,
// .gif or .webp (any case); the query and fragment do not count.
bool IsImageHttpUrl(std::string_view text);

// Data URL first, then file id, then image URL; ImageRefNone for anything
// else. The data URL's media type is not examined.
ImageRefKind ClassifyImage(std::string_view text);

}  // namespace quillmar::provider
