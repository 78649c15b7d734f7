// Image references of HTML documentation from downloaded definitions: each well-formed image
// tag is rewritten so that its source lies in a local image folder and it carries the sizes
// that its style attributes gave.
//
// The HTML is untrusted: the scanner's work stays proportional to the length of the text,
// however its candidate tags overlap.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace revoziz::datamodel {

struct TransformResult {
  std::string text;
  std::vector<std::string> images;  // the sources met, in order
  friend bool operator==(const TransformResult&, const TransformResult&) = default;
};

// An image tag is "<img", attributes each preceded by white space (a name of ASCII letters,
// "=", a value in double quotes of printable characters but the double quote), optional white
// space and "/>"; any other text, tags ending in ">" alone included, stays as it is.
// In a tag: a src value (name in any case) is listed and prefixed with the folder; a style
// value beginning with "width" or "height", a colon and digits notes that size. Each tag is
// written again as "<img", its attributes (src and style names in lower case), one space,
// every size noted so far in the text, and "/>".
// A src that would lead outside the folder (absolute, "..", a scheme or a back slash) is
// neither listed nor prefixed.
TransformResult doc_transform(std::string_view html, std::string_view image_folder);

}  // namespace revoziz::datamodel
