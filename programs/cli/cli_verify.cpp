#include "programs/cli/cli_verify.h"

#include <cstdio>
#include <cstdlib>

#include "maker/boot_stick_maker.h"
#include "maker/stick_verify.h"
#include "platform/error.h"
#include "platform/virtual_stick.h"

namespace {

constexpr int kExitDiffers = 1;
constexpr int kExitNoCheck = 2;

int usage(const std::string& why) {
  std::fprintf(stderr, "vostrel-cli verify: %s\n", why.c_str());
  std::fprintf(stderr, "usage: vostrel-cli verify (--stick-image FILE | --disk N) [--package FILE]\n");
  return kExitNoCheck;
}

}  // namespace

int printStickChecks(int diskNumber, const std::string& packagePath) {
  const bool ok = verifyStick(diskNumber, packagePath, [](const StickCheck& c) {
    if (c.ok)
      std::printf("ok       %s\n", c.what.c_str());
    else
      std::printf("DIFFERS  %s: %s\n", c.what.c_str(), c.detail.c_str());
    std::fflush(stdout);
  });
  std::printf("%s\n", ok ? "verified: the stick holds the package" : "verify failed");
  return ok ? 0 : kExitDiffers;
}

int cliVerify(const std::vector<std::string>& args) {
  std::string image, package = BootStickMaker().archivePath;
  int disk = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--stick-image" && hasValue) {
      image = args[++i];
    } else if (args[i] == "--package" && hasValue) {
      package = args[++i];
    } else if (args[i] == "--disk" && hasValue) {
      char* end = nullptr;
      const long n = std::strtol(args[++i].c_str(), &end, 10);
      if (*end != '\0' || n < 0 || n > 1000) return usage("--disk needs a disk number");
      disk = static_cast<int>(n);
    } else {
      return usage("unknown or incomplete argument " + args[i]);
    }
  }
  if (image.empty() == (disk < 0)) return usage("give exactly one of --stick-image and --disk");

  const bool attached = !image.empty();
  if (attached && (disk = platform::attachVirtualStick(image)) < 0) {
    std::fprintf(stderr, "vostrel-cli: %s: %s\n", image.c_str(), platform::lastError().c_str());
    return kExitNoCheck;
  }
  const int status = printStickChecks(disk, package);
  if (attached) platform::detachVirtualStick(disk);
  return status;
}
