#pragma once
// Files by path. A stick's partition is reached by disk and partition number
// (partition_files.h), never by a path here. Where the system has drive
// letters (Windows) a drive path reaches the volume at that letter; where it
// has none (Linux) a drive-shaped path ("E:\\...") names nothing and is
// refused. Both separators are accepted. Paths are UTF-8.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A path an outside program can be handed for the same file or folder; empty
// (with lastError()) when a drive path cannot be reached: no volume at the
// letter, or a path that climbs out of it.
std::string nativePath(const std::string& path);

// Directory of the running executable, with a trailing separator, as the
// system tells it of the running program (never the current folder or the
// environment); empty when it cannot be learned.
std::string executableDirectory();
// A file of the program's own folder, such as "res/GHO.ico": root reads its
// own files only from there. Empty when the folder cannot be learned, so a
// program never falls back to a name relative to the current folder.
std::string programFilePath(const std::string& relative);
// Tests only: the folder programFilePath looks in, in place of the
// executable's (empty: the executable's again). Never set by the programs.
void setProgramFolderForTesting(const std::string& folder);
// The separator of the system's paths, as programs it runs print them
// ('/' on Linux, '\\' on Windows).
char pathSeparator();
// The user's temporary directory, with a trailing separator.
std::string tempDirectory();
// Whether files written onto a partition (partition_files.h) keep every name
// as it was spelt (the system's own FAT driver writes a long name for any
// name it cannot store short), or the writer may store a name as another
// without a word (mtools on Linux), so that a caller reads the names back.
bool volumeWriterKeepsNames();

bool createDirectory(const std::string& path);
bool copyFile(const std::string& from, const std::string& to, bool failIfExists);
bool deleteFile(const std::string& path);
// `from` takes the name `to`,
// replacing a file of that name.
bool renameFile(const std::string& from, const std::string& to);
bool fileExists(const std::string& path);
// Names of the plain files in a host folder, in no
// particular order; empty when it cannot be read.
std::vector<std::string> fileNamesIn(const std::string& folder);
// The plain files in a host folder and the folders below it, as paths
// relative to it with "/" between the parts ("efi/boot/bootx64.efi"), in no
// particular order; links (and Windows reparse points) are not followed.
std::vector<std::string> filesBelow(const std::string& folder);
// Size of a plain file. False, with lastError(), for a missing path, a folder,
// a pipe or a device: opening or reading those can block or never end.
bool regularFileSize(const std::string& path, uint64_t* size);

enum FileAttribute : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrNormal = 0x80,
};
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

uint32_t getFileAttributes(const std::string& path);
bool setFileAttributes(const std::string& path, uint32_t attributes);

enum class FileCreation {
  CreateNew,      // fails when the file exists
  CreateAlways,   // creates or truncates
  OpenExisting,
};

class FileHandle {
 public:
  FileHandle();
  ~FileHandle();
  FileHandle(FileHandle&&) noexcept;
  FileHandle& operator=(FileHandle&&) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  static FileHandle open(const std::string& path, FileCreation creation, bool forWriting);
  // Takes over a file the backend opened itself (its descriptor or handle).
  static FileHandle adopt(intptr_t nativeHandle);
  bool isOpen() const;
  void close();
  bool write(const void* data, uint32_t bytes, uint32_t* transferred);
  bool read(void* data, uint32_t bytes, uint32_t* transferred);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A plain file opened for reading only, read at 64-bit byte offsets, so that
// one open serves a whole job however large the file is.
class ReadOnlyFile {
 public:
  ReadOnlyFile();
  ~ReadOnlyFile();
  ReadOnlyFile(ReadOnlyFile&&) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // A host path. Fails, with lastError(), for a missing path, and for a
  // folder, pipe or device, which could block a read or never end it.
  static ReadOnlyFile open(const std::string& path);
  bool isOpen() const;
  void close();
  uint64_t size() const;  // as it was at open
  // Reads up to `bytes` from `offset`; *transferred falls short only at the
  // file's end. False, with lastError(), when the read fails.
  bool readAt(uint64_t offset, void* data, size_t bytes, size_t* transferred);
  // True while nothing has written to the file or changed its size since it
  // was opened, as the file system records it (change time, size); false,
  // with lastError(), once something has or the file cannot be asked.
  bool unchangedSinceOpen() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
