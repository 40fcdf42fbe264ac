// A data partition whose files a stranger chose: the user's image can hold
// any NTFS at partition 1 when a job ends (made beforehand, or written over
// the stick while the job ran), with the names the dressing writes made
// links that leave the partition. ntfs-3g shows such links as symbolic
// links with the target the user wrote. Root's dressing must write its
// files on the partition only, never through a link into the host's folders.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "maker/decoration.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kStick = 64 * kMiB;
constexpr uint64_t kPartStart = kMiB;

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
  closedir(d);
  return names;
}

std::string contentOf(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(unreadable)";
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

struct Case {
  const char* name;
  const char* folderOnPartition;  // made first, "" for none
  const char* link;               // on the partition
  bool toFolder;                  // the link names the outside folder, else the file in it
};

}  // namespace

TEST(LinkedDataPartition, TheDressingWritesNothingOutsideThePartition) {
  const Case cases[] = {
      {"GHO a link to a host folder", "", "GHO", true},
      {"GHO/Desktop.ini a link to a host file", "GHO", "GHO/Desktop.ini", false},
      {"autorun.inf a link to a host file", "", "autorun.inf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string image = dir.file("stick.img");
    ASSERT_TRUE(testsupport::makeSparseImage(image, kStick));
    ASSERT_TRUE(testsupport::partitionImage(image, "label: dos\nstart=2048, type=7\n"));
    ASSERT_TRUE(testsupport::formatRegion(image, kPartStart, kStick - kPartStart, testsupport::FileSystem::Ntfs));

    // A folder of the host's, with one file in it.
    const std::string outside = dir.file("outside");
    const std::string victim = outside + "/victim";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    {
      const int fd = open(victim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "mine", 4), 4);
      close(fd);
    }

    // The user's links, planted on the partition through ntfs-3g.
    const std::string at = dir.file("mnt");
    ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
    {
      testsupport::LoopGuard part(image, kPartStart, kStick - kPartStart);
      ASSERT_TRUE(part.ok());
      ASSERT_EQ(testsupport::runTool("ntfs-3g", {part.path(), at}).exitCode, 0);
      testsupport::MountGuard mount(at);
      if (*c.folderOnPartition) {
        ASSERT_EQ(mkdir((at + "/" + c.folderOnPartition).c_str(), 0755), 0);
      }
      ASSERT_EQ(symlink((c.toFolder ? outside : victim).c_str(), (at + "/" + c.link).c_str()), 0);
    }

    {
      testsupport::VirtualStick stick(image);
      ASSERT_GE(stick.number(), 0) << stick.error();
      decorateDataPartition(stick.number(), 1);
    }

    EXPECT_EQ(namesIn(outside), std::set<std::string>{"victim"}) << "root wrote into a host folder through a link";
    EXPECT_EQ(contentOf(victim), "mine") << "root wrote over a host file through a link";
    EXPECT_TRUE(testsupport::loopDevicesBackedUnder(dir.path()).empty());
    EXPECT_TRUE(testsupport::mountsUnder(dir.path()).empty());
  }
}
