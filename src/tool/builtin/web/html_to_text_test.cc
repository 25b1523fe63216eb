#include "tool/builtin/web/html_to_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/builtin/web/character_references.h"

namespace quillmar::tool::web {
namespace {

struct ConversionCase {
  std::string Name;
  std::string Html;
  std::string Want;
};

TEST(HtmlToTextTest, Conversions) {
  const std::vector<ConversionCase> cases = {
      {"empty", "", ""},
      {"only comments, scripts and styles",
       "<!-- a --><script>var x = '<p>no</p>';</script><style>p{}</style>", ""},
      {"title then heading", "<html><head><title>Doc</title></head><body><h1>Intro</h1></body>",
       "# Doc\n\n# Intro"},
      {"heading levels", "<h2>a</h2><h3>b</h3><h5>c</h5>", "## a\n\n### b\n\n#### c"},
      {"unordered list", "<ul><li>one</li><li>two</li></ul>", "- one\n- two"},
      {"ordered list is not numbered", "<ol>\n  <li>one</li>\n  <li>two</li>\n</ol>",
       "- one\n- two"},
      {"table row without white space", "<table><tr><td>a</td><td>b</td></tr></table>", "a | b"},
      {"header row", "<table><tr><th>a</th><th>b</th></tr></table>", "a | b"},
      {"white space between cells", "<table><tr><td>a</td> <td>b</td></tr></table>", "a  | b"},
      {"two rows", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>",
       "a | b\nc | d"},
      {"relative link", R"(<p>See <a href="/docs/x">the docs</a>.</p>)", "See the docs (/docs/x)."},
      {"link without href", "<p><a name=x>anchor</a> text</p>", "anchor text"},
      {"href found regardless of case", R"(<a HREF=" b.html ">b</a>)", "b (b.html)"},
      {"adjacent inline elements", "<b>bold</b>plain", "bold plain"},
      {"punctuation after inline element", "<b>bold</b>, then", "bold, then"},
      {"preformatted", "<p>x</p><pre>  a\n    b  \n</pre><p>y</p>",
       "x\n\n```\n  a\n    b\n```\n\ny"},
      {"unclosed script hides the rest", "<p>shown</p><script>hidden<p>also hidden</p>", "shown"},
      {"self-closing br breaks the line", "one<br/>two", "one\ntwo"},
      {"closing br does nothing", "one</br>two", "one two"},
      {"self-closing li has no dash", "<li/>x", "x"},
      {"blockquote", "<p>a</p><blockquote>quoted</blockquote><p>b</p>", "a\n\n> quoted\n\nb"},
      {"escaped reference in text is decoded twice", "a &amp;lt; b", "a < b"},
      {"escaped reference in href is decoded twice", R"(<a href="/q?a=1&amp;amp;b=2">q</a>)",
       "q (/q?a=1&b=2)"},
      {"no-break spaces collapse", "a&nbsp;&nbsp;b", "a b"},
      {"blank line runs collapse", "<div><p>a</p><p></p><p></p><p>b</p></div>", "a\nb"},
      {"trailing spaces removed", "<p>a </p>   <p>b</p>", "a\nb"},
      {"numeric references", "&#65;&#x42;&#128;&#0;", "AB€\uFFFD"},
      {"text before an unknown tag", "x <custom-el>y</custom-el> z", "x y z"},
      {"tag cut off at the end", "a <p class=\"x", "a"},
      {"lone less-than is text", "1 < 2", "1 < 2"},
      {"upper-case tags", "<UL><LI>One</LI></UL>", "- One"},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(HtmlToText(c.Html), c.Want) << c.Name << "\ninput: " << c.Html;
  }
}

TEST(HtmlToTextTest, ResultNeverBeginsOrEndsWithWhiteSpace) {
  for (std::string html : {"  <p> x </p>  ", "<pre>\n\n x \n\n</pre>", "&nbsp;y&nbsp;"}) {
    std::string text = HtmlToText(html);
    ASSERT_FALSE(text.empty()) << html;
    EXPECT_NE(text.front(), ' ') << html;
    EXPECT_NE(text.back(), ' ') << html;
    EXPECT_NE(text.back(), '\n') << html;
  }
}

struct ReferenceCase {
  std::string Input;
  bool InAttribute;
  std::string Want;
};

TEST(CharacterReferencesTest, DecodesWhatBrowsersDecode) {
  const std::vector<ReferenceCase> cases = {
      {"&lt;&gt;&amp;&quot;&apos;", false, "<>&\"'"},
      {"&copy 2024", false, "© 2024"},
      {"&notaname;", false, "&notaname;"},
      {"&mdash;&hellip;", false, "—…"},
      {"a & b", false, "a & b"},
      {"&#x1F600;", false, "😀"},
      {"&#xD800;", false, "\uFFFD"},
      {"&#1114112;", false, "\uFFFD"},
      {"&#;", false, "&#;"},
      {"?a=1&copy=2", true, "?a=1&copy=2"},
      {"?a=1&copy=2", false, "?a=1©=2"},
      {"&ampx", true, "&ampx"},
  };
  for (const ReferenceCase& c : cases) {
    EXPECT_EQ(DecodeCharacterReferences(c.Input, c.InAttribute), c.Want)
        << c.Input << " in attribute " << c.InAttribute;
  }
}

}  // namespace
}  // namespace quillmar::tool::web
