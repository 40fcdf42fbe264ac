/*
 * Maps disk numbers to what stands behind them: a real drive, a VHD that Windows attached, or a
 * plain image file that poses as a USB stick. One registry per process holds the attached sticks
 * under a mutex, and lookups ask it before they probe the system. Its first use also takes over
 * image-backed sticks that a live parent process handed down by environment variable and inherited
 * handle. Attaching checks the image, picks or receives a number and sets an exit hook; detaching
 * closes the handles. Facts about a disk are read afresh on each request, for the write decision
 * and the descriptor.
 */
#include "platform/win32/disks/disk_registry.h"

// clang-format off
#include <windows.h>
#include <initguid.h>
#include <virtdisk.h>
#include <winioctl.h>
// clang-format on

#include <cctype>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/disk_handle.h"
#include "platform/disk_handover.h"
#include "platform/error.h"
#include "platform/identity_text.h"
#include "platform/win32/disks/descriptor_text.h"
#include "platform/win32/files/plain_file.h"
#include "platform/win32/win_text.h"

namespace platform {
namespace detail {

namespace {

// A plain record with raw handles: copying it copies the handle values and destroying it closes
// nothing. The copy in the registry map counts as the owner, and detach must run before it is
// erased.
struct Stick {
  std::string imagePath;
  StickIdentity shownAs;
  bool fileBacked = true;
  bool handedDown = false;                    // taken over from the parent: not ours to hand on
  unsigned long long attachedBytes = 0;       // file-backed: the image's size when attached
  HANDLE virtualDisk = INVALID_HANDLE_VALUE;  // VHD/VHDX: detached when closed
  HANDLE inherited = nullptr;                 // file-backed: the image, for children to inherit
};

// The mutex guards all the fields; functions here take it after registry() has returned.
struct Registry {
  std::mutex mutex;
  std::map<int, Stick> sticks;  // by disk number
  bool exitHookSet = false;
  bool adopted = false;
};

void adoptParentSticksLocked(Registry& r);

// Takes the mutex itself and releases it on return, and std::mutex is not recursive, so a caller
// must not hold it yet. The adopted flag is set under that lock, so the parent's sticks are looked
// at once, before any caller sees the map.
Registry& registry() {
  static Registry* r = new Registry;  // outlives the exit hook
  std::lock_guard<std::mutex> lock(r->mutex);
  if (!r->adopted) {
    r->adopted = true;
    adoptParentSticksLocked(*r);
  }
  return *r;
}

// "<process id>.<start time in 100 ns units>": a process, told apart from a
// later one of the same id.
std::string processStamp(DWORD pid, HANDLE process) {
  // GetProcessTimes wants all four pointers, though just the creation time is used. On failure the
  // stamp is empty, which diskNumbersEntryForChild takes as a reason to hand nothing down.
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::string();
  // The halves are joined to one number: high 1 and low 5 give 4294967301, so process 1234 gets
  // "1234.4294967301".
  const unsigned long long start = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return std::to_string(pid) + "." + std::to_string(start);
}

// Finds this process in a snapshot of all processes and reads its parent's id there; 0 when the
// snapshot fails or has no such entry.
DWORD parentProcessId() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  return parent;
}

// Whether the stamp names our parent, alive now.
bool isLiveParent(const std::string& stamp) {
  const size_t dot = stamp.find('.');
  if (dot == std::string::npos) return false;
  const DWORD pid = static_cast<DWORD>(std::strtoul(stamp.c_str(), nullptr, 10));
  // The id alone is not enough: it may have been given to a new process after the parent ended.
  // The comparison of the whole stamp, start time included, settles that below.
  if (pid == 0 || pid != parentProcessId()) return false;
  HANDLE parent = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!parent) return false;
  DWORD code = 0;
  // A process that has ended can still be opened while someone holds a handle to it, so its exit
  // code has to be asked for as well.
  const bool alive = GetExitCodeProcess(parent, &code) && code == STILL_ACTIVE;
  const bool same = processStamp(pid, parent) == stamp;
  CloseHandle(parent);
  return alive && same;
}

// Two handles mean the same file when volume serial number and file index agree; the paths play no
// part, so another spelling of a path does not matter. A failed query counts as different.
bool sameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// Whether the handle value, as this process has it, is a plain file that is
// the image at imagePath: only a parent that had the image open and let us
// inherit the handle can have left it; a planted text names nothing we hold.
bool inheritedImage(const std::string& handleText, const std::string& imagePath) {
  // The text is the handle value in hexadecimal: "1a4" is 420. Empty text, 0 and trailing
  // characters such as in "1a4x" are refused.
  char* end = nullptr;
  const unsigned long long value = std::strtoull(handleText.c_str(), &end, 16);
  if (handleText.empty() || *end != '\0' || value == 0) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  DWORD flags = 0;
  // The number came from text, so it is first checked to be a handle of this process at all, and
  // then to be a disk file and not a pipe or a console.
  if (!GetHandleInformation(handle, &flags) || GetFileType(handle) != FILE_TYPE_DISK) return false;
  // No access rights are requested, since the file's identity is all that is needed, and wide
  // sharing keeps this open from colliding with others. The reparse flag opens a link itself and
  // not its target.
  HANDLE image = CreateFileW(widen(imagePath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (image == INVALID_HANDLE_VALUE) return false;
  const bool same = isPlainFile(image, imagePath) && sameFile(handle, image);
  CloseHandle(image);
  return same;
}

// The sticks our parent attached and handed down, each under its number.
// Anyone can set the variable; a stick is taken over only when the live
// parent left us its image's handle.
void adoptParentSticksLocked(Registry& r) {
  // Read from the environment this process was started with; without the variable nothing is taken
  // over.
  const wchar_t* text = _wgetenv(widen(kDiskNumbersVariable).c_str());
  if (!text) return;
  for (const HandedDisk& d : parseDiskNumbers(narrow(text))) {
    if (!d.virtualStick || r.sticks.count(d.number)) continue;
    // The entry's deviceId carries the parent's process stamp and its name the handle value, as
    // diskNumbersEntryForChild writes them.
    if (!isLiveParent(d.deviceId) || !inheritedImage(d.name, d.imagePath)) continue;
    // The remaining fields keep their defaults: file-backed, no recorded size, and no inherited
    // handle, so this process does not hand the stick on to its own children.
    Stick stick;
    stick.imagePath = d.imagePath;
    stick.handedDown = true;
    r.sticks[d.number] = stick;
  }
}

std::wstring physicalDrivePath(int number) {
  return L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
}

// Opening without access rights is enough to see whether the device exists. Any failure, whatever
// its reason, counts as no such drive.
bool physicalDriveExists(int number) {
  HANDLE h = CreateFileW(physicalDrivePath(number).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// A null stick means a real drive. A VHD stick keeps the physical drive path, since Windows
// presents it as a disk; just a file-backed one is opened by its image path.
DiskInfo infoOf(int number, const Stick* stick) {
  DiskInfo d;
  d.number = number;
  d.openPath = physicalDrivePath(number);
  if (stick) {
    d.virtualStick = true;
    d.imagePath = stick->imagePath;
    d.shownAs = stick->shownAs;
    d.fileBacked = stick->fileBacked;
    d.attachedBytes = stick->attachedBytes;
    if (d.fileBacked) d.openPath = widen(stick->imagePath);
  }
  return d;
}

// Only s is lowered, so tail must be given in lower case: "A.VHDX" ends with ".vhdx".
bool lowerEndsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

// Attaches a VHD/VHDX for this process's lifetime; the disk number Windows
// gave it, or -1.
int attachVirtualDisk(const std::string& imagePath, HANDLE* handleOut) {
  // With device and vendor unknown, Windows works out the format from the file itself.
  VIRTUAL_STORAGE_TYPE type{};
  type.DeviceId = VIRTUAL_STORAGE_TYPE_DEVICE_UNKNOWN;
  type.VendorId = VIRTUAL_STORAGE_TYPE_VENDOR_UNKNOWN;
  HANDLE vhd = INVALID_HANDLE_VALUE;
  const std::wstring path = widen(imagePath);
  DWORD rc = OpenVirtualDisk(&type, path.c_str(), VIRTUAL_DISK_ACCESS_ALL, OPEN_VIRTUAL_DISK_FLAG_NONE,
                             nullptr, &vhd);
  if (rc != ERROR_SUCCESS) {
    setLastError("open virtual disk " + imagePath + ": " + windowsErrorText(rc));
    return -1;
  }
  // No drive letters of its own: the layer mounts what the engine asks for.
  rc = AttachVirtualDisk(vhd, nullptr, ATTACH_VIRTUAL_DISK_FLAG_NO_DRIVE_LETTER, 0, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) {
    setLastError("attach virtual disk " + imagePath + ": " + windowsErrorText(rc));
    CloseHandle(vhd);
    return -1;
  }
  wchar_t physical[MAX_PATH] = {};
  // The size is counted in bytes, not in characters.
  ULONG size = sizeof physical;
  rc = GetVirtualDiskPhysicalPath(vhd, &size, physical);
  const std::wstring p(physical);
  // The number starts at the first digit of the path: \\.\PhysicalDrive3 gives 3.
  const size_t digits = p.find_first_of(L"0123456789");
  if (rc != ERROR_SUCCESS || digits == std::wstring::npos) {
    setLastError("attached virtual disk " + imagePath + " has no physical drive");
    // The disk is already attached at this point, so it has to be detached again before the handle
    // is dropped.
    DetachVirtualDisk(vhd, DETACH_VIRTUAL_DISK_FLAG_NONE, 0);
    CloseHandle(vhd);
    return -1;
  }
  *handleOut = vhd;
  return std::wcstol(p.c_str() + digits, nullptr, 10);
}

// Puts each field back to its empty value, so a second call does nothing. The map entry stays;
// erasing it is up to the caller, who holds the mutex.
void detach(Stick& s) {
  if (s.inherited) {
    CloseHandle(s.inherited);
    s.inherited = nullptr;
  }
  if (s.virtualDisk != INVALID_HANDLE_VALUE) {
    DetachVirtualDisk(s.virtualDisk, DETACH_VIRTUAL_DISK_FLAG_NONE, 0);
    CloseHandle(s.virtualDisk);
    s.virtualDisk = INVALID_HANDLE_VALUE;
  }
}

// The disk numbers that hold the volume a folder lives on; false when the
// volume's extents cannot be read.
bool disksOfFolder(const std::wstring& folder, std::vector<int>& disks) {
  // Goes from the folder to its mount point, from there to the volume's name and then to the disks
  // under it. Found numbers are appended, so calls can collect into one list.
  wchar_t mount[MAX_PATH] = {}, volume[MAX_PATH] = {};
  if (!GetVolumePathNameW(folder.c_str(), mount, MAX_PATH)) return false;
  if (!GetVolumeNameForVolumeMountPointW(mount, volume, MAX_PATH)) return false;
  std::wstring device(volume);
  // With the trailing backslash the name would open the volume's root folder and not the volume
  // device, which is what answers the control code.
  if (!device.empty() && device.back() == L'\\') device.pop_back();
  HANDLE h = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Room for 16 extents, one of them inside the structure. A volume spread over more makes the
  // request fail, and the result is then false instead of a partial list.
  alignas(8) unsigned char buffer[sizeof(VOLUME_DISK_EXTENTS) + 15 * sizeof(DISK_EXTENT)];
  DWORD got = 0;
  const bool ok = DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, sizeof buffer,
                                  &got, nullptr) != 0;
  CloseHandle(h);
  if (!ok) return false;
  const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer);
  for (DWORD i = 0; i < extents->NumberOfDiskExtents && i < 16; ++i)
    disks.push_back(static_cast<int>(extents->Extents[i].DiskNumber));
  return true;
}

bool contains(const std::vector<int>& v, int n) {
  for (int x : v)
    if (x == n) return true;
  return false;
}

}  // namespace

// Registered sticks come first, so a stick's number leads to its image or VHD without a probe. The
// lock is released before the system is asked about a real drive.
bool findDisk(int number, DiskInfo& out) {
  if (!isDiskNumberInRange(number)) return false;
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.sticks.find(number);
    if (it != r.sticks.end()) {
      out = infoOf(number, &it->second);
      return true;
    }
  }
  if (!physicalDriveExists(number)) {
    setLastError("no disk " + std::to_string(number));
    return false;
  }
  out = infoOf(number, nullptr);
  return true;
}

std::vector<DiskInfo> listDisks() {
  std::vector<DiskInfo> out;
  for (int n = 0; n < kMaxPhysicalDrives; ++n) {
    DiskInfo d;
    if (findDisk(n, d)) out.push_back(d);
  }
  return out;
}

// True for any number that is not a file-backed stick, so it does not show that such a disk
// exists; a VHD stick counts as known to the system.
bool systemKnowsDiskNumber(int number) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.sticks.find(number);
  return it == r.sticks.end() || !it->second.fileBacked;
}

// Works on the copy of the disk's data given to it and does not touch the registry. Facts that
// cannot be read leave their flags unset, so callers must look at volumesRead and descriptorRead
// before they rely on the rest.
DiskFacts readDiskFacts(const DiskInfo& disk) {
  DiskFacts f;
  f.virtualStick = disk.virtualStick;
  if (disk.fileBacked) {
    // An image file the layer opens itself: nothing the system mounts or
    // boots from lives on it.
    f.volumesRead = true;
    f.descriptorRead = true;
    f.busType = kBusTypeUsb;
    f.removableMedia = true;
    return f;
  }
  wchar_t windows[MAX_PATH] = {}, system[MAX_PATH] = {};
  std::vector<int> windowsDisks, bootDisks;
  // The chain stops at its first failure, and volumesRead then stays false.
  f.volumesRead = GetWindowsDirectoryW(windows, MAX_PATH) && GetSystemDirectoryW(system, MAX_PATH) &&
                  disksOfFolder(windows, windowsDisks) && disksOfFolder(system, bootDisks);
  // The volume the system started from (the EFI or reserved partition) has
  // no letter; Windows reports its disk as the one of its firmware boot
  // device, which is the disk of the system folder on every usual setup.
  const wchar_t* systemDrive = _wgetenv(L"SystemDrive");
  // Adds the disks of the system drive's root, such as C:\, to the same list. If they cannot be
  // read, the whole answer counts as not read.
  if (f.volumesRead && systemDrive)
    f.volumesRead = disksOfFolder(std::wstring(systemDrive) + L"\\", bootDisks);
  // When volumesRead is false the lists may be incomplete, and a false here proves nothing.
  f.holdsWindowsVolume = contains(windowsDisks, disk.number);
  f.holdsBootVolume = contains(bootDisks, disk.number);

  // No access rights are needed to query properties, so this also works on a disk the process may
  // not read.
  HANDLE h = CreateFileW(disk.openPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return f;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  // Aligned because the descriptor structure is laid over these bytes.
  alignas(8) unsigned char buffer[1024] = {};
  DWORD got = 0;
  if (DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer, sizeof buffer, &got,
                      nullptr) &&
      got >= offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(STORAGE_BUS_TYPE)) {
    const auto* d = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer);
    f.descriptorRead = true;
    f.busType = static_cast<int>(d->BusType);
    f.removableMedia = d->RemovableMedia != 0;
    // The answer may be shorter than the structure. The offsets are used once it reaches past the
    // product offset, which lies behind the vendor offset; the serial number's offset is further
    // on and gets its own check.
    if (got >= offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) + sizeof(DWORD)) {
      f.vendor = descriptorText(buffer, got, d->VendorIdOffset);
      f.model = descriptorText(buffer, got, d->ProductIdOffset);
    }
    if (got >= offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) + sizeof(DWORD)) {
      f.serial = descriptorText(buffer, got, d->SerialNumberOffset);
    }
  }
  CloseHandle(h);
  return f;
}

// Returns the new disk number or -1. The image is checked before the mutex is taken, and the stick
// enters the map as the last step, so a failed attach leaves no entry behind.
int attachStick(const std::string& imagePath, const StickIdentity& shownAs) {
  const std::wstring wide = widen(imagePath);
  if (isDevicePath(imagePath)) {
    setLastError("virtual stick " + imagePath + ": a device, not an image file");
    return -1;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    setLastError("virtual stick " + imagePath + ": no such image file");
    return -1;
  }
  // A trial open with the rights later transfers need, so that a read-only image fails here and
  // not at the first write. The same handle serves the file check and the size, then it is closed.
  HANDLE probe = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    failWin32("virtual stick " + imagePath + ": open for reading and writing");
    return -1;
  }
  const bool image = isPlainFile(probe, imagePath);
  LARGE_INTEGER imageBytes{};
  const bool sized = GetFileSizeEx(probe, &imageBytes) != 0;
  CloseHandle(probe);
  if (!image) return -1;

  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Set once, with the first stick to be attached. The hook takes the mutex itself, and the
  // registry is never deleted, so it still finds both at exit.
  if (!r.exitHookSet) {
    std::atexit(detachAllSticks);
    r.exitHookSet = true;
  }
  Stick stick;
  stick.imagePath = imagePath;
  // The size later tells whether the image was cut short; left at 0, that comparison is skipped.
  if (sized) stick.attachedBytes = static_cast<unsigned long long>(imageBytes.QuadPart);
  stick.shownAs.vendor = identityText(shownAs.vendor);
  stick.shownAs.model = identityText(shownAs.model);
  // The ending of the name alone decides between a VHD and a raw image.
  if (lowerEndsWith(imagePath, ".vhd") || lowerEndsWith(imagePath, ".vhdx")) {
    HANDLE vhd = INVALID_HANDLE_VALUE;
    const int number = attachVirtualDisk(imagePath, &vhd);
    if (number < 0) return -1;
    if (number >= kMaxPhysicalDrives || r.sticks.count(number)) {
      setLastError("virtual disk " + imagePath + " came up as disk " + std::to_string(number) +
                   ", which the layer cannot take");
      // The number cannot be used, but the disk is attached: a temporary record with just this
      // handle lets detach undo it.
      Stick s;
      s.virtualDisk = vhd;
      detach(s);
      return -1;
    }
    stick.fileBacked = false;
    stick.virtualDisk = vhd;
    r.sticks[number] = stick;
    return number;
  }
  // Takes the lowest number that neither the registry nor the system uses: with real drives 0 and
  // 1 and a stick at 2, the new stick becomes 3.
  for (int n = 0; n < kMaxPhysicalDrives; ++n) {
    if (r.sticks.count(n) || physicalDriveExists(n)) continue;
    // Attributes only: enough to show a child which file is meant, and no
    // part in the sharing checks of the disk's own opens, ours or the child's.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    stick.inherited = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, OPEN_EXISTING,
                                  0, nullptr);
    // Not being able to open this handle is no failure: the stick works here and is merely not
    // handed down. Null is the value the other functions test for.
    if (stick.inherited == INVALID_HANDLE_VALUE) stick.inherited = nullptr;
    r.sticks[n] = stick;
    return n;
  }
  setLastError("no free disk number for " + imagePath);
  return -1;
}

bool detachStick(int number) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.sticks.find(number);
  if (it == r.sticks.end()) {
    setLastError("disk " + std::to_string(number) + " is not a virtual stick");
    return false;
  }
  detach(it->second);
  r.sticks.erase(it);
  return true;
}

void detachAllSticks() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto& s : r.sticks) detach(s.second);
  r.sticks.clear();
}

// Names the sticks a child may take over; the text is empty when there are none. VHD sticks and
// those taken over from our own parent have no inheritable handle and are left out.
std::wstring diskNumbersEntryForChild() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<HandedDisk> disks;
  const std::string stamp = processStamp(GetCurrentProcessId(), GetCurrentProcess());
  for (auto& s : r.sticks) {
    if (!s.second.fileBacked || !s.second.inherited || stamp.empty()) continue;
    HandedDisk d;
    d.number = s.first;
    d.virtualStick = true;
    char handle[32];
    // Hexadecimal without a prefix, as inheritedImage parses it. An inherited handle has the same
    // value in the child, so the number keeps its meaning there.
    std::snprintf(handle, sizeof handle, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(s.second.inherited)));
    d.name = handle;
    d.deviceId = stamp;
    d.imagePath = s.second.imagePath;
    disks.push_back(d);
  }
  if (disks.empty()) return std::wstring();
  return widen(diskNumbersEntry(disks));
}

std::vector<std::string> attachedStickNames() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<std::string> out;
  for (auto& s : r.sticks) out.push_back("PhysicalDrive" + std::to_string(s.first));
  return out;
}

}  // namespace detail

int diskNumberOfDevice(const std::string& path) {
  static const char kPrefix[] = "\\\\.\\physicaldrive";
  // The length without the closing zero, so lower[n] is the first character of the number.
  const size_t n = sizeof kPrefix - 1;
  std::string lower = path;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The digit is required because strtol would also accept a blank or a sign, as in
  // \\.\PhysicalDrive-1.
  const bool named = lower.size() > n && lower.compare(0, n, kPrefix) == 0 &&
                     std::isdigit(static_cast<unsigned char>(lower[n]));
  char* end = nullptr;
  const long number = named ? std::strtol(lower.c_str() + n, &end, 10) : -1;
  // end is null when the prefix did not match, so named must be tested first. Trailing characters,
  // as in \\.\PhysicalDrive2x, are refused.
  if (!named || *end != '\0') {
    setLastError(path + " is not a disk device (\\\\.\\PhysicalDriveN)");
    return -1;
  }
  detail::DiskInfo disk;
  // A well-formed path is not enough: the disk has to exist or be a registered stick.
  return detail::findDisk(static_cast<int>(number), disk) ? static_cast<int>(number) : -1;
}

}  // namespace platform
