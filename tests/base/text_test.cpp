// Text helpers: trimming, case mapping, code point counting.
#include "base/text.h"

#include <gtest/gtest.h>

namespace vdx {
namespace {

TEST(Text, Trimming) {
  EXPECT_EQ(trimASCII(" \t\n x y \r\f\v"), "x y");
  EXPECT_EQ(trimUnicode("\xc2\xa0\xe3\x80\x80 x\xe2\x80\x83"), "x");  // NBSP, ideographic, em space
  EXPECT_EQ(trimUnicode("\xff x \xff"), "\xff x \xff");
  EXPECT_EQ(trimUnicode("   "), "");
}

TEST(Text, CaseMapping) {
  EXPECT_EQ(toUpperASCII("b0x-\xc3\xa9"), "B0X-\xc3\xa9");
  EXPECT_EQ(toLowerASCII("CO.UK"), "co.uk");
  EXPECT_EQ(toLowerUnicode("\xc3\x89T\xc3\x89 \xce\xa3"), "\xc3\xa9t\xc3\xa9 \xcf\x83");  // ÉTÉ Σ
  EXPECT_EQ(toUpperUnicode("stra\xc3\x9f"
                           "e"),
            "STRA\xc3\x9f"
            "E");  // ß has no simple upper
  EXPECT_EQ(toLowerUnicode("A\xffZ"), "a\xffz");
}

TEST(Text, CodePoints) {
  EXPECT_EQ(codePointCount(""), 0u);
  EXPECT_EQ(codePointCount("abc"), 3u);
  EXPECT_EQ(codePointCount("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 3u);
  EXPECT_EQ(codePointCount("\xff\xfe"
                           "a"),
            3u);
  EXPECT_EQ(codePointCount("\xe2\x82"), 2u);  // a truncated sequence counts byte by byte
  EXPECT_TRUE(isValidUTF8("\xc3\xa9"));
  EXPECT_FALSE(isValidUTF8("\xed\xa0\x80"));
  EXPECT_EQ(sanitizeUTF8("a\xff"), "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace vdx
