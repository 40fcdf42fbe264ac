// vostrel-block-recorder: serves one stick image through FUSE as MOUNT/stick.img
// and logs, in the order they arrive, every write (offset and bytes) and every
// flush that reaches it, whoever made them: the layer, mkntfs, ntfsresize,
// mtools, ntfs-3g, the loop devices over the file. Reads come from the image
// as it stands, so a job runs on it as on the plain file.
//
//   vostrel-block-recorder IMAGE LOG MOUNT [--fail-from N]
//
// With --fail-from N the first N writes are taken; from then on every read,
// write and flush fails with EIO, as on a stick pulled while the job runs.
// The program stays in the foreground and single-threaded (one request at a
// time, so the log's order is the order the stick saw); it ends when MOUNT
// is unmounted or on SIGTERM. The log's format is in crash_log.h.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/crash/crash_log.h"

namespace {

constexpr char kFileName[] = "stick.img";

struct Recorder {
  int image = -1;
  FILE* log = nullptr;
  uint64_t writes = 0;
  uint64_t failFrom = UINT64_MAX;
  bool failing = false;
};

Recorder g;

bool dead() {
  if (!g.failing && g.writes >= g.failFrom) g.failing = true;
  return g.failing;
}

bool logEvent(uint32_t kind, uint64_t offset, const char* data, uint64_t length) {
  uint8_t header[crashlog::kHeaderBytes] = {};
  crashlog::encodeHeader(header, kind, offset, length);
  if (std::fwrite(header, sizeof header, 1, g.log) != 1) return false;
  if (length && std::fwrite(data, length, 1, g.log) != 1) return false;
  // A flush is where the replayer cuts most often; the log is whole there.
  return kind != crashlog::kFlush || std::fflush(g.log) == 0;
}

int rGetattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0700;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path + 1, kFileName) != 0) return -ENOENT;
  struct stat image;
  if (fstat(g.image, &image) != 0) return -errno;
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_size = image.st_size;
  st->st_blocks = image.st_blocks;
  st->st_mtim = image.st_mtim;
  return 0;
}

int rReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
             fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, kFileName, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int rOpen(const char* path, fuse_file_info*) {
  return std::strcmp(path + 1, kFileName) == 0 ? 0 : -ENOENT;
}

int rRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info*) {
  if (dead()) return -EIO;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(g.image, buf + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) return -errno;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}

int rWrite(const char*, const char* buf, size_t size, off_t offset, fuse_file_info*) {
  if (dead()) return -EIO;
  struct stat image;
  if (fstat(g.image, &image) != 0) return -errno;
  // A stick does not grow.
  if (offset < 0 || static_cast<uint64_t>(offset) + size > static_cast<uint64_t>(image.st_size))
    return -ENOSPC;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(g.image, buf + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) return -errno;
    done += static_cast<size_t>(n);
  }
  if (!logEvent(crashlog::kWrite, static_cast<uint64_t>(offset), buf, size)) return -EIO;
  ++g.writes;
  return static_cast<int>(size);
}

int rFsync(const char*, int, fuse_file_info*) {
  if (dead()) return -EIO;
  if (!logEvent(crashlog::kFlush, 0, nullptr, 0)) return -EIO;
  return 0;
}

int rTruncate(const char*, off_t, fuse_file_info*) { return -EPERM; }

void* rInit(fuse_conn_info* conn, fuse_config* config) {
  conn->max_write = 128 * 1024;
  // Every read reaches the image: the kernel keeps no pages of its own that
  // could hide what the recorder serves after a failure.
  config->direct_io = 0;
  config->kernel_cache = 0;
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  return nullptr;
}

void rDestroy(void*) {
  if (g.log) std::fflush(g.log);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--fail-from") == 0)) {
    std::fprintf(stderr, "usage: vostrel-block-recorder IMAGE LOG MOUNT [--fail-from N]\n");
    return 2;
  }
  g.image = open(argv[1], O_RDWR | O_CLOEXEC);
  if (g.image < 0) {
    std::perror(argv[1]);
    return 1;
  }
  g.log = std::fopen(argv[2], "wbe");
  if (!g.log) {
    std::perror(argv[2]);
    return 1;
  }
  if (argc == 6) g.failFrom = std::strtoull(argv[5], nullptr, 10);

  fuse_operations ops = {};
  ops.getattr = rGetattr;
  ops.readdir = rReaddir;
  ops.open = rOpen;
  ops.read = rRead;
  ops.write = rWrite;
  ops.fsync = rFsync;
  ops.truncate = rTruncate;
  ops.init = rInit;
  ops.destroy = rDestroy;

  std::string self = argv[0];
  std::string mount = argv[3];
  std::string foreground = "-f", single = "-s", option = "-o";
  std::string options = "fsname=vostrel-recorder,subtype=vostrel-recorder,auto_unmount";
  char* fuseArgs[] = {&self[0], &mount[0], &foreground[0], &single[0], &option[0], &options[0], nullptr};
  const int status = fuse_main(6, fuseArgs, &ops, nullptr);
  std::fclose(g.log);
  close(g.image);
  return status;
}
