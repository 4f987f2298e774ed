// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host programs' shared helpers: text from files made safe to print,
// and whole-file reading within a limit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostutil/Files.h"
#include "hostutil/Text.h"

namespace {

TEST(Printable, EscapesWhatATerminalWouldObeyAndKeepsText) {
  const struct {
    std::string Text;
    std::string Shown;
  } Cases[] = {
      {"plain name.sec", "plain name.sec"},
      {"\x1b[2J", "\\x1b[2J"},                     // erase the screen
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},  // set the window title
      {"tab\there\nline\r", "tab\\there\\nline\\r"},
      {"back\\slash", "back\\\\slash"},
      {"\x7f", "\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa7"},
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},                     // C1 CSI, as UTF-8
      {"\xff\xfe", "\\xff\\xfe"},           // not UTF-8
      {"\xc3", "\\xc3"},                    // cut short
      {"\xc0\xaf", "\\xc0\\xaf"},           // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"\xf8\x88\x80\x80", "\\xf8\\x88\\x80\\x80"},
      {std::string("nul\0end", 7), "nul\\x00end"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(TovanUtil::Printable(Case.Text), Case.Shown);
  }
}

TEST(ReadWholeFile, ReadsUpToItsLimitAndNoFurther) {
  char Template[] = "/tmp/tovan-hostutil-XXXXXX";
  const int Made = mkstemp(Template);
  ASSERT_GE(Made, 0);
  close(Made);
  const std::string Path = Template;
  std::string Error;
  ASSERT_TRUE(TovanUtil::WriteWholeFile(Path, std::vector<uint8_t>(100, 7), Error)) << Error;
  std::vector<uint8_t> Bytes;
  EXPECT_TRUE(TovanUtil::ReadWholeFile(Path, 100, Bytes, Error)) << Error;
  EXPECT_EQ(Bytes, std::vector<uint8_t>(100, 7));
  Bytes = {1};
  EXPECT_FALSE(TovanUtil::ReadWholeFile(Path, 99, Bytes, Error));
  EXPECT_NE(Error.find("more than 99 bytes"), std::string::npos) << Error;
  EXPECT_EQ(Bytes, std::vector<uint8_t>{1}) << "left as it was";
  // A device has no size to check first: read to one byte past the limit.
  EXPECT_FALSE(TovanUtil::ReadWholeFile("/dev/zero", 4096, Bytes, Error));
  EXPECT_NE(Error.find("more than 4096 bytes"), std::string::npos) << Error;
  EXPECT_TRUE(TovanUtil::ReadWholeFile("/dev/null", 4096, Bytes, Error)) << Error;
  EXPECT_TRUE(Bytes.empty());
  EXPECT_FALSE(TovanUtil::ReadWholeFile("/tmp", 4096, Bytes, Error));
  EXPECT_NE(Error.find("Is a directory"), std::string::npos) << Error;
  unlink(Path.c_str());
}

}  // namespace
