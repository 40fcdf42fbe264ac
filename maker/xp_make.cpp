#include "maker/xp_make.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "disk/disk_drive.h"
#include "disk/package_reader.h"
#include "formats/mbr_format.h"
#include "maker/boot_stick_maker.h"
#include "maker/iso_unpack.h"
#include "maker/layout_constants.h"
#include "maker/make_steps.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/program_runs.h"
#include "platform/stick_hold.h"
#include "platform/system.h"

namespace {

constexpr uint64_t kBootPartitionSlack = 10 * kMiB;  // added to the ISO's size
// FAT32 needs 65525 clusters or more: a boot partition for a small ISO would
// otherwise get a file system that is no valid FAT32 (and that format.com on
// Windows refuses). 33 MiB holds that many one-sector clusters.
constexpr uint64_t kSmallestBootPartition = 33 * kMiB;
constexpr auto kReaderIdle = std::chrono::milliseconds(5);
constexpr unsigned kTempNameAttempts = 0x10000;

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

std::string toolPrefix(const std::string& toolPath, int diskNumber) {
  return quoted(toolPath) + " (hd" + std::to_string(diskNumber) + ")";
}

// Characters of the output taken as 8-bit text in the system's encoding
// (UTF-8 here): a multi-byte character counts once.
size_t characterCount(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A new empty file "UDPxxxx.tmp" in the temporary directory, as
// GetTempFileName makes it; its name, or empty when none could be made.
std::string createTempFile() {
  const std::string dir = platform::tempDirectory();
  const unsigned seed = static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned i = 0; i < kTempNameAttempts; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%04X.tmp", kXpTempPrefix, (seed + i) & 0xFFFFu);
    platform::FileHandle file =
        platform::FileHandle::open(dir + name, platform::FileCreation::CreateNew, true);
    if (file.isOpen()) return dir + name;
  }
  return std::string();
}

// Partition 1's letter; the layer gives a new partition one when it has none yet.
char letterOfFirstPartition(DiskDrive& disk, int diskNumber) {
  const char letter = disk.letterOfPartition(1);
  if (letter != 0) return letter;
  disk.mountPartition(1, 0);
  return waitForLetter(disk, diskNumber, 1);
}

void formatFat32AndWait(DiskDrive& disk, char letter) {
  if (letter == 0) return;
  disk.startFormat(letter, true);
  while (!disk.formatFinished()) platform::sleepMs(kXpFormatPollMs);
}

PartitionEntry layoutEntry(uint64_t start, uint64_t length, int number) {
  PartitionEntry e;
  e.startOffset = static_cast<int64_t>(start);
  e.length = static_cast<int64_t>(length);
  e.partitionNumber = number;
  e.type = mbr::kTypeFat32;
  e.fileSystem = "FAT32";
  return e;
}

void phaseTwo(int diskNumber, const std::string& archivePath) {
  // Disk 0 is the system's first disk: never touched.
  if (diskNumber == 0) return;

  DiskDrive disk;
  disk.probe(diskNumber, false);
  const std::vector<PartitionEntry> entries = disk.copyEntries();
  if (entries.empty()) return;
  // The length of the one partition the tool made; counted back from the
  // disk's end it gives the data partition's start.
  const uint64_t firstLength = static_cast<uint64_t>(entries.front().length);

  PackageReader package;
  if (!package.open(archivePath) || package.entryCount() == 0) return;

  const std::string tempName = createTempFile();
  if (tempName.empty()) return;
  const std::string isoPath = tempName + ".iso";
  const uint64_t isoSize = package.extract(kIsoMemberName, isoPath);
  if (isoSize == 0) {
    platform::deleteFile(isoPath);
    return;
  }

  const uint64_t diskSize = disk.diskSize();
  const uint64_t bootNeed = std::max(isoSize + kBootPartitionSlack, kSmallestBootPartition);
  // The data partition keeps the tool's start and gives up its end to the
  // boot partition; a first partition too short for that (or a disk shorter
  // than it claims) would give a table of overlapping or negative partitions.
  if (firstLength > diskSize || firstLength <= bootNeed ||
      alignDown(firstLength - bootNeed) == 0) {
    platform::setLastError("XP phase two: first partition of disk " + std::to_string(diskNumber) +
                           " (" + std::to_string(firstLength) + " bytes) has no room for a " +
                           std::to_string(bootNeed) + "-byte boot partition");
    platform::deleteFile(isoPath);
    return;
  }
  // The boot partition at the disk's end, alone in the first table write
  // (number 1) and behind the data partition in the final one (number 2).
  const PartitionEntry bootFirst =
      layoutEntry(alignDown(diskSize - bootNeed), alignDown(bootNeed), 1);
  const PartitionEntry data =
      layoutEntry(diskSize - firstLength, alignDown(firstLength - bootNeed), 1);
  const PartitionEntry bootFinal =
      layoutEntry(alignDown(diskSize - bootNeed), alignDown(bootNeed), 2);
  const platform::StickHold hold = platform::StickHold::acquire(diskNumber);
  if (!hold.isHeld()) {
    platform::deleteFile(isoPath);
    return;
  }

  // Each partition is listed only with its start cleared, so that until its
  // format ends it holds no file system (the tool's, cut shorter, or an older
  // one) that would pass for whole.
  if (!disk.clearVolumeStart(bootFirst.startOffset, bootFirst.length)) {
    platform::deleteFile(isoPath);
    return;
  }
  disk.writeLayout(&bootFirst, 1, false);
  disk.probe(diskNumber, true);
  const char bootLetter = letterOfFirstPartition(disk, diskNumber);
  formatFat32AndWait(disk, bootLetter);
  // Without a letter there is no way onto the partition (and an empty root
  // would send 7-Zip's output to the host's current directory).
  if (bootLetter != 0) unpackIsoBootFiles(isoPath, driveRoot(bootLetter));
  platform::deleteFile(isoPath);

  const PartitionEntry finalLayout[2] = {data, bootFinal};
  if (!disk.clearVolumeStart(data.startOffset, data.length)) return;
  disk.writeLayout(finalLayout, 2, false);
  disk.probe(diskNumber, true);
  const char dataLetter = letterOfFirstPartition(disk, diskNumber);
  formatFat32AndWait(disk, dataLetter);
  xpPhaseState().finalLetter = static_cast<char16_t>(dataLetter);
}

// After the tool changed the stick in its own process, a fresh probe lets the
// layer see the new table; the stick's volume is then partition 1's.
char16_t stickLetterNow(const BootStickMaker& maker) {
  DiskDrive disk;
  if (maker.diskNumber < 0 || !disk.probe(maker.diskNumber, true)) return maker.driveLetter;
  const char letter = disk.letterOfPartition(1);
  return letter != 0 ? static_cast<char16_t>(letter) : maker.driveLetter;
}

void decorateStick(BootStickMaker& maker, char16_t letter) {
  if (letter != 0) maker.driveLetter = letter;
  maker.decorateVolume();
}

}  // namespace

std::string xpMakeCommandLine(const std::string& toolPath, int diskNumber,
                              const std::string& archivePath) {
  if (toolPath.find('"') != std::string::npos || archivePath.find('"') != std::string::npos)
    return std::string();
  return toolPrefix(toolPath, diskNumber) + " format -f -e 550m" + " --archive " +
         quoted(archivePath);
}

std::string xpResetCommandLine(const std::string& toolPath, int diskNumber) {
  if (toolPath.find('"') != std::string::npos) return std::string();
  return toolPrefix(toolPath, diskNumber) + " format -r -f";
}

XpToolPipe::XpToolPipe(platform::ChildProcess process)
    : process_(std::move(process)), processId_(process_.processId()) {
  try {
    reader_ = std::thread(&XpToolPipe::readLoop, this);
  } catch (const std::system_error&) {
    // Without the reader the pipe is still read whenever the output is judged.
  }
}

XpToolPipe::~XpToolPipe() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (reader_.joinable()) reader_.join();
}

bool XpToolPipe::drainLocked() {
  const std::string chunk = process_.drainOutput();
  if (chunk.empty()) return false;
  total_ += chunk.size();
  if (head_.size() < kXpJudgedBytes)
    head_.append(chunk, 0, std::min(chunk.size(), kXpJudgedBytes - head_.size()));
  return true;
}

void XpToolPipe::readLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (drainLocked()) continue;
    if (!process_.isRunning()) {
      drainLocked();  // what it wrote just before it ended
      return;
    }
    wake_.wait_for(lock, kReaderIdle, [this] { return stopping_; });
  }
}

std::string XpToolPipe::firstBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (head_.size() < kXpJudgedBytes && drainLocked()) {
  }
  return head_;
}

uint64_t XpToolPipe::bytesRead() {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

namespace {
// Enough of the tool's output to say what went wrong.
constexpr size_t kXpReasonLines = 8;
}  // namespace

XpPhaseState& xpPhaseState() {
  static XpPhaseState state;
  return state;
}

int startXpTool(BootStickMaker& maker, const std::string& commandLine) {
  if (commandLine.empty()) {
    platform::setLastError("formatting tool: no command line (a path holds a double quote)");
    return -1;
  }
  // The tool writes the stick in its own process: our own mounts of it are
  // finished and what others mounted is unmounted first. Whether it may
  // write at all the tool's layer decides (another job's stick is refused).
  platform::StickHold::acquire(maker.diskNumber).release();
  // A new pipe for every start; an old one still held is closed.
  maker.toolPipe.reset();
  platform::ChildProcess tool = platform::ChildProcess::startCommandLine(commandLine, true, true);
  if (!tool.isStarted()) return -1;
  maker.toolPid = tool.processId();
  maker.toolPipe = std::make_shared<XpToolPipe>(std::move(tool));
  return 1;
}

bool isToolRunning(const BootStickMaker& maker) {
  return platform::isProcessRunning(kXpToolName, maker.toolPid);
}

int pollXp(BootStickMaker& maker) {
  XpPhaseState& state = xpPhaseState();
  if (state.phaseTwoRunning) {
    if (!state.phaseTwoDone) return 0;
    state.phaseTwoRunning = false;
    decorateStick(maker, state.finalLetter != 0 ? state.finalLetter.load() : stickLetterNow(maker));
    return 1;
  }
  if (isToolRunning(maker)) return 0;

  const std::string output = maker.toolPipe ? maker.toolPipe->firstBytes() : std::string();
  maker.toolPipe.reset();  // phase one is judged: the pipe is closed and forgotten

  if (output.find(kXpSuccessMarker) != std::string::npos) {
    state.diskNumber = maker.diskNumber;
    state.finalLetter = 0;
    state.phaseTwoDone = false;
    state.phaseTwoRunning = true;
    try {
      std::thread(runXpPhaseTwo, maker.archivePath).detach();
    } catch (const std::system_error& e) {
      // No thread, no phase two: the stick carries what the tool made.
      platform::setLastError(std::string("start XP phase two: ") + e.what());
      state.phaseTwoDone = true;
    }
    return 0;
  }
  if (characterCount(output) >= kXpFailureCharacters) {
    platform::setLastError(std::string("the formatting tool ") + kXpToolName + " reported a failure:\n" +
                           platform::lastLines(output, kXpReasonLines));
    return -1;
  }
  decorateStick(maker, stickLetterNow(maker));
  return 1;
}

void runXpPhaseTwo(const std::string& archivePath) {
  phaseTwo(xpPhaseState().diskNumber, archivePath);
  // Last: the disk and the package are released by now.
  xpPhaseState().phaseTwoDone = true;
}
