// A program with the Windows programs' own manifest: its ANSI code page is
// UTF-8, so the system reads a narrow Korean name as UTF-8. The other test programs
// carry no manifest and keep the system's code page on purpose.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/utf8_path.h"
#include "support/sandbox.h"

namespace vellomi {
namespace {

TEST(AppManifest, TheCodePageIsUtf8) { EXPECT_EQ(::GetACP(), 65001u); }

// The -A calls of the system (and of libraries that use them) take UTF-8.
TEST(AppManifest, AnAnsiCallFindsAKoreanName) {
  testing::Sandbox box;
  std::filesystem::path const file = box.root() / path_from_utf8("한글 제목 - 댓글.txt");
  testing::write_file(file, "x");
  std::string const narrow = path_to_utf8(file);
  EXPECT_NE(::GetFileAttributesA(narrow.c_str()), INVALID_FILE_ATTRIBUTES) << narrow;
}

}  // namespace
}  // namespace vellomi
