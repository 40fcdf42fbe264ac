#pragma once
// Raw access to a physical disk by number, standing in for CreateFile on
// "\\.\PhysicalDrive%d" and the disk control codes the engine sends on it.
//
// Safety rule of the layer: a handle opened for writing is refused for any
// disk that is neither a USB removable drive nor a virtual stick. The system
// disk is never written, whatever number a caller passes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/drive_layout.h"

namespace platform {

constexpr int kMaxPhysicalDrives = 20;  // disks 0..19 are looked at
constexpr int kBusTypeUsb = 7;          // STORAGE_BUS_TYPE value for USB

// False, with the error, for a disk number no backend looks at.
bool isDiskNumberInRange(int number);

enum class DiskAccess { Read, ReadWrite, All };

enum DiskOpenFlags : unsigned {
  kOpenNoFlags = 0,
  kOpenWriteThrough = 1,  // FILE_FLAG_WRITE_THROUGH
  kOpenNoBuffering = 2,   // FILE_FLAG_NO_BUFFERING (transfers in whole sectors)
};

enum class SeekFrom { Begin, Current };

// IOCTL_STORAGE_QUERY_PROPERTY, device descriptor, with where the disk lives.
struct DeviceDescriptor {
  int busType = 0;
  bool removableMedia = false;
  // What the device calls itself (identity_text.h): the descriptor's vendor
  // and product strings on Windows, sysfs's vendor and model on Linux, what
  // the stick was presented as for a virtual stick. Either may be empty.
  std::string vendor;
  std::string model;
  // The device the system names it by: "/dev/sdb", "/dev/loop3" for a
  // virtual stick on Linux; "\\.\PhysicalDrive1" on Windows.
  std::string devicePath;
  std::string imagePath;  // a virtual stick's image file; empty for a real disk
  // Who the stick is beyond what it calls itself: the serial number the
  // device gives (empty when it gives none); for a virtual stick the image
  // file's device and file numbers, the file itself whatever its name is now
  // (0 when not known).
  std::string serial;
  uint64_t imageDevice = 0;
  uint64_t imageFile = 0;
  // The system holds the disk read-only (a write-protect switch).
  bool writeProtected = false;
};

using PartitionStyle = ::drivelayout::PartitionStyle;
using LayoutRecord = ::drivelayout::LayoutRecord;
using DriveLayout = ::drivelayout::DriveLayout;

class DiskHandle {
 public:
  DiskHandle();
  ~DiskHandle();
  DiskHandle(DiskHandle&&) noexcept;
  DiskHandle& operator=(DiskHandle&&) noexcept;
  DiskHandle(const DiskHandle&) = delete;
  DiskHandle& operator=(const DiskHandle&) = delete;

  // Fails (isOpen() false, lastError() says why) when the disk does not exist
  // or, for write access, when the disk is not one we may write.
  static DiskHandle open(int diskNumber, DiskAccess access, unsigned flags = kOpenNoFlags);

  bool isOpen() const;
  void close();
  int diskNumber() const;

  // File-like position; reads and writes move it. A transfer is whole sectors
  // when the handle was opened with kOpenNoBuffering.
  bool seek(int64_t offset, SeekFrom from = SeekFrom::Begin);
  bool read(void* buffer, uint32_t bytes, uint32_t* transferred);
  bool write(const void* buffer, uint32_t bytes, uint32_t* transferred);
  // FlushFileBuffers: everything written through this handle is on the
  // device's medium when it returns true. A writer that opens without
  // write-through calls it once, before it reports its step as done.
  bool flush();

  bool updateProperties();                           // IOCTL_DISK_UPDATE_PROPERTIES
  bool queryDescriptor(DeviceDescriptor& out);       // IOCTL_STORAGE_QUERY_PROPERTY
  bool queryDiskSize(uint64_t& bytes);               // IOCTL_DISK_GET_DRIVE_GEOMETRY_EX
  bool queryGeometrySize(uint64_t& bytes);           // IOCTL_DISK_GET_DRIVE_GEOMETRY (C*H*S*bps)
  bool getLayout(DriveLayout& out);                  // IOCTL_DISK_GET_DRIVE_LAYOUT_EX
  bool createDisk(uint32_t mbrSignature);            // IOCTL_DISK_CREATE_DISK, MBR style
  bool setLayout(const DriveLayout& layout);         // IOCTL_DISK_SET_DRIVE_LAYOUT_EX

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Bit N set for every disk N in 0..19 that exists (presentDriveMask's source).
uint32_t physicalDriveMask();

// The number of the whole disk a device path names: "/dev/sdb", a link to
// it (/dev/disk/by-id/...), "/dev/loop3" of a virtual stick on Linux;
// "\\.\PhysicalDrive1" on Windows. -1 with the error when the path names no
// disk the layer numbers (a file, a partition, nothing there). Whether the
// disk is a stick is the caller's question.
int diskNumberOfDevice(const std::string& path);

}  // namespace platform
