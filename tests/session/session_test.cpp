// Whose cache folder the program uses: its own user's, or, when pkexec or sudo
// raised it to root, that of the user who asked. The Debian package test
// runs the installed program for these as a real second user.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/session.h"
#include "tests/support/test_support.h"

namespace {

const char* const kVariables[] = {"PKEXEC_UID", "SUDO_UID", "XDG_CACHE_HOME", "XDG_DATA_HOME", "HOME"};

// Starts one case with none of the variables set; the old ones come back at
// its end.
class Environment : public testsupport::ScopedEnvironment {
 public:
  Environment() {
    for (const char* name : kVariables) unset(name);
  }
};

// Some other user of this machine that has a home folder in the user list.
bool otherUser(uid_t& uid, std::string& home) {
  setpwent();
  bool found = false;
  while (struct passwd* pw = getpwent()) {
    if (pw->pw_uid != 0 && pw->pw_uid != getuid() && pw->pw_dir && pw->pw_dir[0] == '/') {
      uid = pw->pw_uid;
      home = pw->pw_dir;
      found = true;
      break;
    }
  }
  endpwent();
  return found;
}

TEST(UserCache, OwnUserFollowsXdgCacheHomeOrHome) {
  struct Case {
    const char* xdg;  // null: unset
    const char* expected;
  } cases[] = {
      {"/var/tmp/xdg", "/var/tmp/xdg/vostrel/"},
      {"relative/xdg", "/home/someone/.cache/vostrel/"},  // a relative one is invalid
      {"", "/home/someone/.cache/vostrel/"},
      {nullptr, "/home/someone/.cache/vostrel/"},
  };
  for (const Case& c : cases) {
    Environment env;
    env.set("HOME", "/home/someone");
    if (c.xdg) env.set("XDG_CACHE_HOME", c.xdg);
    EXPECT_EQ(platform::userCacheDirectory(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(UserCache, RaisedRootUsesTheHomeOfTheUserItWasRaisedFor) {
  if (geteuid() != 0) GTEST_SKIP() << "only root is raised";
  uid_t uid = 0;
  std::string home;
  if (!otherUser(uid, home)) GTEST_SKIP() << "no second user on this machine";
  const std::string expected = home + "/.cache/vostrel/";
  for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
    Environment env;
    env.set("HOME", "/root");
    env.set("XDG_CACHE_HOME", "/root/.cache");  // root's, never the user's
    env.set(variable, std::to_string(uid));
    EXPECT_EQ(platform::userCacheDirectory(), expected) << variable;
  }
}

TEST(UserCache, AnUnusableUidIsNotARaise) {
  for (const char* text : {"", "12x", "-5", "0", "99999999999", "2147483000"}) {
    Environment env;
    env.set("HOME", "/home/someone");
    env.set("PKEXEC_UID", text);
    EXPECT_EQ(platform::userCacheDirectory(), "/home/someone/.cache/vostrel/") << text;
  }
}

TEST(UserCache, TheProgramOutsideItsPackageKeepsTheCacheInTheCurrentFolder) {
  ASSERT_FALSE(platform::runsFromPackage());
  Environment env;
  env.set("XDG_CACHE_HOME", "/var/tmp/xdg");
  EXPECT_EQ(platform::cacheDirectory(), "cache/");
}

// The job logs' folder: XDG_DATA_HOME when it is absolute, else
// ~/.local/share; made when missing.
TEST(UserData, FollowsXdgDataHomeOrHomeAndIsMade) {
  testsupport::TempDir dir;
  struct Case {
    const char* xdg;  // null: unset; "@" stands for the test's folder
    std::string expected;
  } cases[] = {
      {"@/xdg", dir.path() + "/xdg/vostrel/"},
      {"relative/xdg", dir.path() + "/home/.local/share/vostrel/"},
      {nullptr, dir.path() + "/home/.local/share/vostrel/"},
  };
  for (const Case& c : cases) {
    Environment env;
    env.set("HOME", dir.path() + "/home");
    if (c.xdg) env.set("XDG_DATA_HOME", c.xdg[0] == '@' ? dir.path() + (c.xdg + 1) : c.xdg);
    EXPECT_EQ(platform::userDataDirectory(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    struct stat st {};
    EXPECT_TRUE(stat(c.expected.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << c.expected;
  }
}

}  // namespace

// The command line the rights message gives works as typed: pkexec starts it
// in another folder, so a stick image or package named from this folder is
// named from the root; other words and absolute names stay as they are.
TEST(RightsAdvice, FilesAreNamedFromTheRoot) {
  testsupport::TempDir dir;
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const platform::RightsAdvice advice = platform::rightsAdvice(
      {"vostrel-cli", "make", "--stick-image", "u2.img", "--package", "/opt/ZQV", "--disk", "1"});
  ASSERT_EQ(chdir(before), 0);
  char here[4096];
  ASSERT_NE(realpath(dir.path().c_str(), here), nullptr);
  EXPECT_EQ(advice.commandLine, "vostrel-cli make --stick-image " + std::string(here) +
                                    "/u2.img --package /opt/ZQV --disk 1");
}
