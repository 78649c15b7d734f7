// The documentation image transform: which tags it takes, how it rewrites them, and the
// sizes that carry from tag to tag.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/datamodel/doc_transform.hpp"

namespace revoziz::datamodel {
namespace {

using Images = std::vector<std::string>;

// Each case gives the input, the expected text with every source prefixed by "d/", and the sources
// in the order found. In these cases the names src and style come out in lower case, the white
// space between attributes becomes one space, and a tag without an added size ends in " />".
TEST(DocTransform, RewritesWellFormedImageTags) {
  const struct {
    const char* label;
    const char* html;
    const char* text;
    Images images;
  } cases[] = {
      {"plain", R"(<p>x</p><img src="a.png"/> y)", R"(<p>x</p><img src="d/a.png" /> y)", {"a.png"}},
      {"names of src and style in any case, others as written",
       R"(<img SRC="a.png" Alt="two words" sTyLe="WIDTH:10px"/>)",
       R"(<img src="d/a.png" Alt="two words" style="WIDTH:10px" width="10"/>)", {"a.png"}},
      {"white space of every kind between attributes",
       "<img\n\tsrc=\"a.png\"\r\n  alt=\"\"   />", R"(<img src="d/a.png" alt="" />)", {"a.png"}},
      {"no attributes", "<img/><img />", "<img /><img />", {}},
      {"text outside tags kept byte for byte", "\xC3\xA4<b>\"</b><im", "\xC3\xA4<b>\"</b><im", {}},
      {"every source listed, in order", R"(<img src="b.png"/><img src="a.png"/><img src="b.png"/>)",
       R"(<img src="d/b.png" /><img src="d/a.png" /><img src="d/b.png" />)", {"b.png", "a.png", "b.png"}},
      {"sub-folders and non-ASCII names", "<img src=\"x/\xC3\xBC.png\"/>",
       "<img src=\"d/x/\xC3\xBC.png\" />", {"x/\xC3\xBC.png"}},
      {"a tag inside an attribute of a broken one", R"(<img a="<img b="x"/>"/>)",
       R"(<img a="<img b="x" />"/>)", {}},
  };
  // doc_transform takes the HTML and the folder prefix. It returns the rewritten text and the list
  // of image sources.
  for (const auto& c : cases) {
    const TransformResult r = doc_transform(c.html, "d/");
    EXPECT_EQ(r.text, c.text) << c.label;
    EXPECT_EQ(r.images, c.images) << c.label;
  }
}

// Any tag that departs from the strict form (lower-case name, white space, letter-only names,
// double-quoted single-line values, "/>") is copied unchanged and lists no image.
TEST(DocTransform, LeavesOtherTagsAsTheyAre) {
  const char* untouched[] = {
      R"(<img src="a.png">)",         // ends in ">" alone
      R"(<img src="a.png" >)",
      R"(<IMG src="a.png"/>)",        // the tag name is lower case
      R"(<imgsrc="a.png"/>)",         // no white space before the attribute
      R"(<img src='a.png'/>)",        // single quotes
      R"(<img src = "a.png"/>)",      // spaces around the equals sign
      R"(<img src=a.png/>)",          // no quotes
      R"(<img data-x="1"/>)",         // a name of more than letters
      R"(<img src="a.png" checked/>)",  // an attribute without a value
      "<img alt=\"a\nb\"/>",          // a line break in a value
      "<img alt=\"a\x01\"/>",
      R"(<img src="a.png"/ >)",
      R"(<img src="a.png")",          // cut off
      R"(<img src="a.png)",
  };
  for (const char* html : untouched) {
    const TransformResult r = doc_transform(html, "d/");
    EXPECT_EQ(r.text, html);
    EXPECT_TRUE(r.images.empty()) << html;
  }
}

// A size found in a style is noted and added to every later tag in the same call. Width 12 comes
// from the first tag, and height 5 from the third.
TEST(DocTransform, SizesNotedCarryToLaterTags) {
  // The heights given after a semicolon ("3px", "4") add no height attribute. "width:007" keeps
  // its digits as written, and "width:px" has no digits, so 007 stays.
  const TransformResult r = doc_transform(
      R"(<img src="a.png" style="  width :  12px; height: 3px"/>)"
      R"(<img style="color: red; height: 4"/>)"
      R"(<img src="b.png" style="Height:5"/>)"
      R"(<img style="width:007"/>)"
      R"(<img style="width:px"/><img/>)",
      "d/");
  EXPECT_EQ(r.text,
            R"(<img src="d/a.png" style="  width :  12px; height: 3px" width="12"/>)"
            R"(<img style="color: red; height: 4" width="12"/>)"
            R"(<img src="d/b.png" style="Height:5" width="12"height="5"/>)"
            R"(<img style="width:007" width="007"height="5"/>)"
            R"(<img style="width:px" width="007"height="5"/><img width="007"height="5"/>)");
  EXPECT_EQ(r.images, (Images{"a.png", "b.png"}));
  // Sizes belong to one text.
  EXPECT_EQ(doc_transform(R"(<img/>)", "d/").text, "<img />");
}

// These sources are absolute, climb out with "..", carry a scheme, drive or backslash, or are
// empty. Each stays without the prefix and is not listed, though its name is still lower-cased and
// " />" added. The upper-case <IMG/> stays as written.
TEST(DocTransform, SourcesLeadingOutOfTheFolderStayAndAreNotListed) {
  const char* sources[] = {"../x.png", "a/../../x.png", "..", "/etc/x.png", "http://host/x.png",
                           "C:x.png", "a\\x.png", ""};
  for (const char* src : sources) {
    const std::string html = std::string("<IMG/><img Src=\"") + src + "\"/>";
    const TransformResult r = doc_transform(html, "d/");
    EXPECT_EQ(r.text, std::string("<IMG/><img src=\"") + src + "\" />");
    EXPECT_TRUE(r.images.empty()) << src;
  }
  // ".." only counts as a whole path part, so "a..b/..c" is listed.
  EXPECT_EQ(doc_transform(R"(<img src="a..b/..c"/>)", "d/").images, Images{"a..b/..c"});
}

}  // namespace
}  // namespace revoziz::datamodel
