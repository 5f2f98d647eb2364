// The extended (\\?\) path forms that let Windows reach paths of any length.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace zuvex::platform {
namespace {

// The name becomes the last part of the test's name, so it must be unique among the cases and hold
// only letters, digits or underscores.
struct ExtendCase {
  const char* name;
  std::wstring full;
  std::wstring extended;
};

class ExtendedPathTest : public testing::TestWithParam<ExtendCase> {};

TEST_P(ExtendedPathTest, Extends) {
  EXPECT_EQ(extendedPath(GetParam().full), GetParam().extended);
}

const ExtendCase kExtendCases[] = {
    {"Drive", L"C:\\site\\pages", L"\\\\?\\C:\\site\\pages"},
    {"DriveRoot", L"C:\\", L"\\\\?\\C:"},
    {"TrailingSeparators", L"C:\\site\\\\", L"\\\\?\\C:\\site"},
    {"ForwardSlashes", L"C:/site/pages/", L"\\\\?\\C:\\site\\pages"},
    {"Unc", L"\\\\server\\share\\site", L"\\\\?\\UNC\\server\\share\\site"},
    {"UncShareRoot", L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share"},
    {"AlreadyExtended", L"\\\\?\\D:\\x", L"\\\\?\\D:\\x"},
    {"Device", L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExtendedPathTest,
                         testing::ValuesIn(kExtendCases),
                         [](const auto& info) { return info.param.name; });

std::wstring currentFolder() {
  // With no buffer the call returns the size needed, terminating null included; the second returns
  // the length without it, so the resize drops the null.
  std::wstring cwd(GetCurrentDirectoryW(0, nullptr), L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  return cwd;
}

TEST(ExtendedFullPath, ResolvesAgainstTheCurrentFolder) {
  const std::wstring here = extendedPath(currentFolder());
  SystemError error = 0;
  EXPECT_EQ(extendedFullPath("site", error), here + L"\\site");
  EXPECT_EQ(extendedFullPath(".", error), here);
  EXPECT_EQ(extendedFullPath("a/./b/../c\\", error), here + L"\\a\\c");
  // Dot segments must be resolved before the prefix goes on, as Windows takes them literally after
  // \\?\.
  EXPECT_EQ(extendedFullPath("C:\\x\\..\\y/z", error), L"\\\\?\\C:\\y\\z");
  EXPECT_EQ(extendedFullPath("\\\\srv\\share\\a\\..\\b", error),
            L"\\\\?\\UNC\\srv\\share\\b");
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(extendedFullPath("", error), L"");  // not the current folder
  EXPECT_NE(error, 0u);
}

TEST(ExtendedFullPath, KeepsLongPathsWhole) {
  std::string deep = "C:\\";
  // 3 + 30 * 41 = 1233 characters, far past MAX_PATH (260), so 1236 are expected below.
  for (int i = 0; i < 30; ++i)
    deep += std::string(40, char('a' + i % 26)) + "\\";
  SystemError error = 0;
  const std::wstring extended = extendedFullPath(deep, error);
  EXPECT_EQ(extended.size(),
            4 + deep.size() - 1);  // the prefix, less the last "\"
  EXPECT_TRUE(extended.starts_with(L"\\\\?\\C:\\aaaa"));
}

}  // namespace
}  // namespace zuvex::platform
