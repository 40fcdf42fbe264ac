// What a run killed with SIGKILL leaves in its run directory (its job folder
// with the ISO copy, an unpacked tree, its records; nothing mounted, so no
// watcher was started) is removed when the program starts next.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/job_folder.h"
#include "platform/linux/session/exit_cleanup.h"
#include "tests/make/make_test_support.h"

namespace {

TEST(NextStart, RemovesWhatAKilledRunLeft) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::JobFolder job = platform::JobFolder::make("iso");
    platform::FileHandle iso = job.createFile("Morvask\\Win10.iso");
    uint32_t written = 0;
    const bool ok = iso.isOpen() && iso.write("CD001", 5, &written);
    const std::string run = platform::detail::runDirectory();
    std::error_code ignored;
    std::filesystem::create_directories(run + "vol-Q-1/efi/boot", ignored);
    std::ofstream(run + "vol-Q-1/efi/boot/bootx64.efi") << "unpacked";
    std::ofstream(run + "stick-7-99") << "1\t/nowhere.img\n";
    raise(ok ? SIGKILL : SIGTERM);  // no exit handler runs
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child did not get to write";
  const std::string run = platform::detail::runDirectoryOf(child);
  struct stat st {};
  ASSERT_EQ(stat((run + "vol-Q-1/efi/boot/bootx64.efi").c_str(), &st), 0);
  const testsupport::ToolResult listed = testsupport::runTool(maketest::binDir() + "/vostrel-cli", {"list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(stat(run.c_str(), &st), 0) << run << " is still there";
}

}  // namespace
