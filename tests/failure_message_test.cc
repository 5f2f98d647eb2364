/*
 * Checks that control bytes in a path are shown as escapes, which keeps a failure message on one
 * line, and that all other bytes pass unchanged.
 */
#include "run/failure-message.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvex {
namespace {

using namespace std::string_literals;

TEST(EscapeForMessage, ControlBytesAloneAreEscaped) {
  struct Case {
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      {"site/sub\ndir", "site/sub\\ndir"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1b[2Jgone", "\\x1b[2Jgone"},
      {"nul\0here"s, "nul\\x00here"},
      {"del\x7f", "del\\x7f"},
      {"\x1f", "\\x1f"},
      // Kept as they are: backslashes (Windows paths), spaces, UTF-8 and
      // bytes that are not UTF-8.
      {"C:\\site\\caf\xc3\xa9 \xe9.html", "C:\\site\\caf\xc3\xa9 \xe9.html"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeForMessage(c.path), c.shown);
}

TEST(DescribeFailure, OneLineWhateverThePath) {
  const ScanFailure failure{ScanFailure::Kind::CannotRead, "root/a\nb",
                            platform::outOfMemoryError()};
  const std::string line = describeFailure(failure);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Searching back from position 0 tests the start alone; the system's own wording follows and
  // differs between platforms.
  EXPECT_EQ(line.rfind("cannot read root/a\\nb: ", 0), 0u) << line;
  // This kind leaves out the path, so its line break cannot show either.
  EXPECT_EQ(describeFailure({ScanFailure::Kind::OutOfMemory, "x\ny", 0}),
            "out of memory");
}

}  // namespace
}  // namespace zuvex
