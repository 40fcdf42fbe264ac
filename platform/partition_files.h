#pragma once
// The files of one partition of a stick, reached by the disk's number and the
// partition's number as the disk's table numbers it (from 1): the place an
// outside program writes into, folders and files made below the partition's
// root, their attributes, the volume's label. Each backend finds the
// partition's file system its own way (Linux: an ntfs-3g mount or an mtools
// staging folder on the partition's own device; Windows: the volume the
// system mounted for that disk and partition); callers never see how.
//
// Paths are relative to the partition's root, '\\' or '/' between the parts,
// UTF-8; a path that climbs out of the root ("..") is refused. Everything
// written is on the partition once finish() returned true; the destructor
// finishes too, without a word.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"

namespace platform {

class PartitionFiles {
 public:
  PartitionFiles();
  ~PartitionFiles();
  PartitionFiles(PartitionFiles&&) noexcept;
  PartitionFiles& operator=(PartitionFiles&&) noexcept;
  PartitionFiles(const PartitionFiles&) = delete;
  PartitionFiles& operator=(const PartitionFiles&) = delete;

  // The file system on that partition. Not open, with lastError(), when the
  // disk has no such partition, the partition no file system the system
  // reads, or (Windows) its volume never got a place to be reached at.
  static PartitionFiles open(int diskNumber, int partitionNumber);
  bool isOpen() const;

  // A host folder an outside program can be handed to write the partition's
  // files into, with a trailing separator; empty (with lastError()) when the
  // partition cannot be reached.
  std::string nativeRoot();

  bool exists(const std::string& path);
  // Fails when something of that name exists.
  bool createDirectory(const std::string& path);
  // The file holds exactly `bytes` afterwards. CreateNew fails when the file
  // exists; like the system's own writer, neither form writes over a
  // read-only file.
  bool writeFile(const std::string& path, const std::string& bytes, FileCreation creation);
  // A host file copied in; failIfExists as writeFile's CreateNew.
  bool copyIn(const std::string& hostFile, const std::string& path, bool failIfExists);
  // kInvalidFileAttributes when the path does not exist.
  uint32_t attributes(const std::string& path);
  bool setAttributes(const std::string& path, uint32_t attributes);
  // The volume's label, UTF-8; what was written before reaches the
  // partition first.
  bool setLabel(const std::string& label);

  // Puts everything written on the partition and lets the way to it go;
  // a later call reaches it afresh.
  bool finish();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
