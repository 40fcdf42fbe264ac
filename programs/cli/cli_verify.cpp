#include "programs/cli/cli_verify.h"
#include "programs/cli/cli_exit_codes.h"

#include <cstdio>

#include "disk/package_reader.h"
#include "maker/boot_stick_maker.h"
#include "platform/error.h"
#include "platform/user_file.h"
#include "maker/stick_verify.h"
#include "programs/cli/cli_help.h"
#include "programs/cli/cli_stick.h"

namespace {


int usage(const std::string& why) {
  std::fprintf(stderr, "vostrel-cli verify: %s\n", why.c_str());
  return printUsageError(cliCommand("verify"));
}

}  // namespace

int printStickChecks(int diskNumber, const std::string& packagePath, const std::string& packageName) {
  const bool ok = verifyStick(
      diskNumber, packagePath,
      [](const StickCheck& c) {
        if (c.ok)
          std::printf("一致    %s\n", c.what.c_str());
        else
          std::printf("不一致  %s：%s\n", c.what.c_str(), c.detail.c_str());
        std::fflush(stdout);
      },
      packageName);
  std::printf("%s\n", ok ? "校验通过：U盘与安装包一致" : "校验失败：U盘与安装包不一致");
  return ok ? kExitOk : kExitVerifyDiffers;
}

int cliVerify(const std::vector<std::string>& args) {
  std::string package = BootStickMaker().archivePath();
  bool packageNamed = false;
  StickOptions sticks;
  const std::string problem =
      commandLineProblem(args, {"--package", "--disk", "--stick-image", "--stick-maker", "--stick-model"});
  if (!problem.empty()) return usage(problem);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    if (args[i] == "--package" && i + 1 < args.size()) {
      package = args[++i];
      packageNamed = true;
    } else if (sticks.take(args, i, error)) {
      if (!error.empty()) return usage(error);
    } else {
      return usage("无法识别的参数 \"" + args[i] + "\"");
    }
  }
  if (sticks.images().size() + (sticks.hasDisk() ? 1 : 0) != 1)
    return usage(kOneStickText);

  // The package first: without it there is nothing to compare, and the
  // stick is not read. One the user names is opened once with their rights
  // and read through what was opened: a raised run reads nothing the user
  // could not.
  platform::UserFile named;
  if (packageNamed) {
    named = platform::UserFile::openForReading(package);
    if (named.name().empty()) {
      std::fprintf(stderr, "vostrel-cli verify: 无法读取安装包：%s\n", platform::lastError().c_str());
      return kExitNoPackage;
    }
  }
  // Opened through what was opened, named as the user named it.
  const std::string shown = package;
  if (packageNamed) package = named.name();
  {
    PackageReader reader;
    if (!reader.open(package, shown)) {
      std::fprintf(stderr, "vostrel-cli verify: 无法读取安装包：%s\n", platform::lastError().c_str());
      return kExitNoPackage;
    }
  }
  std::string error;
  const int disk = sticks.attachImages(error) ? sticks.targetDisk(error) : -1;
  if (disk < 0) {
    std::fprintf(stderr, "vostrel-cli verify: %s\n", error.c_str());
    return kExitNoStick;
  }
  // Only a stick the window would list is read, as only such a stick is made.
  UsbDeviceRecord listed;
  if (!listedStick(disk, listed)) {
    std::fprintf(stderr, "vostrel-cli verify: 磁盘 %d 不是可移动U盘，未读取\n", disk);
    return kExitNoStick;
  }
  return printStickChecks(disk, package, shown);
}
