// The test program doubles as the picker process, as the real program does,
// so the routes that start "this program" work inside the tests.
#include <gtest/gtest.h>

#include <cstring>

#include "gui/desktop_support.h"
#include "shell/pick_folder.h"
#include "shell/window_host.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], vellomi::shell::PICK_FOLDER_ARG) == 0)
    return vellomi::shell::pick_folder_subcommand(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], vellomi::shell::PICK_FILE_ARG) == 0)
    return vellomi::shell::pick_file_subcommand(argc, argv);
  // Before anything asks the desktop for its handlers (it reads them once).
  vellomi::testing::FakeDesktop::instance();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
