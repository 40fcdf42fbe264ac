// Run by user_stick_list_test as an unprivileged user: prints the sticks as
// this process sees them (platform/seen_sticks.h), one line each, then the
// window's list (EngineClient::listSticks) of a client whose helper command
// would leave the file MARKER behind if it were ever started.
//   seen_sticks_as_user MARKER
#include <unistd.h>

#include <cstdio>

#include "app/engine_job.h"
#include "platform/seen_sticks.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seen_sticks_as_user MARKER\n");
    return 2;
  }
  std::printf("uid %u\n", static_cast<unsigned>(getuid()));
  for (const platform::SeenStick& s : platform::seenSticks()) {
    std::printf("seen\t%d\t%s\t%s\t%s\t%s\t%llu\t%u\t%d", s.diskNumber, s.devicePath.c_str(), s.vendor.c_str(),
                s.model.c_str(), s.imagePath.c_str(), static_cast<unsigned long long>(s.sizeBytes), s.attachedBy,
                s.virtualStick ? 1 : 0);
    for (const platform::SeenPartition& p : s.partitions)
      std::printf("\t%d:%llu:%s:%s", p.number, static_cast<unsigned long long>(p.startOffset), p.fileSystem.c_str(),
                  p.label.c_str());
    std::printf("\n");
  }
  EngineClient client({"/bin/sh", "-c", "touch \"$0\"", argv[1]});
  UsbDeviceRecord table[16];
  const int n = client.listSticks(table, 16);
  for (int i = 0; i < n; ++i)
    std::printf("window\t%s\t%s\t%s\n", table[i].devicePath.c_str(), table[i].fileSystem.c_str(),
                table[i].label.c_str());
  std::printf("window sticks %d\n", n);
  return 0;
}
