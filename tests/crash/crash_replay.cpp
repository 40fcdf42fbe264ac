/*
 * Turns a recorder log into images of a stick whose job was cut short. Recording indexes the log's
 * events and leaves the written bytes in the file; planCrashes picks sets of writes that may have
 * reached the stick; buildCrashImage copies the start image and replays one such set from the log.
 * Events are named by their index in the recording throughout, so a case is only valid with the
 * recording it was planned from.
 */
#include "tests/crash/crash_replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include "tests/crash/crash_log.h"
#include "tests/support/test_support.h"

namespace crashtest {

namespace {

// A torn write is cut at a multiple of this many bytes, counted from the write's start.
constexpr uint64_t kTearUnit = 4096;

// Copies at explicit offsets in pieces of up to 1 MiB; a short read or write counts as failure.
bool copyBytes(int from, uint64_t fromAt, int to, uint64_t toAt, uint64_t length) {
  std::vector<uint8_t> buf(1 << 20);
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
    if (pread(from, buf.data(), n, static_cast<off_t>(fromAt)) != static_cast<ssize_t>(n) ||
        pwrite(to, buf.data(), n, static_cast<off_t>(toAt)) != static_cast<ssize_t>(n))
      return false;
    fromAt += n;
    toAt += n;
    length -= n;
  }
  return true;
}

}  // namespace

// Walks the log from header to header. A write of 4096 bytes at log byte 0 has its data at 24, and
// the next header is at 4120. A tail shorter than a header ends the walk without an error, while
// an unknown kind or data running past the file's end sets error_; the events read before that
// stay.
Recording::Recording(const std::string& logPath) : logPath_(logPath) {
  const int fd = open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = "cannot open " + logPath;
    return;
  }
  const off_t size = lseek(fd, 0, SEEK_END);
  uint64_t at = 0;
  while (at + crashlog::kHeaderBytes <= static_cast<uint64_t>(size)) {
    uint8_t h[crashlog::kHeaderBytes];
    if (pread(fd, h, sizeof h, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof h)) break;
    uint32_t kind = 0;
    Event e;
    crashlog::decodeHeader(h, kind, e.offset, e.length);
    e.flush = kind == crashlog::kFlush;
    e.logData = at + crashlog::kHeaderBytes;
    if ((kind != crashlog::kWrite && kind != crashlog::kFlush) ||
        e.logData + e.length > static_cast<uint64_t>(size)) {
      error_ = "damaged log record at byte " + std::to_string(at) + " of " + logPath;
      break;
    }
    events_.push_back(e);
    at = e.logData + e.length;
  }
  close(fd);
}

size_t Recording::writes() const {
  return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [](const Event& e) { return !e.flush; }));
}

size_t Recording::flushes() const { return events_.size() - writes(); }

std::vector<CrashCase> planCrashes(const Recording& job, const std::string& jobName, int randomCuts,
                                   uint64_t seed) {
  const std::vector<Event>& ev = job.events();
  const std::string who = "seed " + std::to_string(seed) + ", job " + jobName + ", ";
  std::vector<CrashCase> cases;
  // Different cuts can lead to the same image, such as a volatile cache that kept everything. Only
  // the first is planned, so there may be fewer cases than cuts asked for.
  std::set<std::vector<size_t>> seen;  // applied writes, the torn one last with its bytes
  auto add = [&](CrashCase c) {
    std::vector<size_t> key = c.applied;
    if (c.torn != SIZE_MAX) key.insert(key.end(), {c.torn, static_cast<size_t>(c.tornBytes)});
    if (seen.insert(key).second) cases.push_back(std::move(c));
  };
  auto writesBefore = [&](size_t end) {
    std::vector<size_t> w;
    for (size_t i = 0; i < end; ++i)
      if (!ev[i].flush) w.push_back(i);
    return w;
  };

  // One case per flush, with every write before it applied. For write, write, flush, write, flush
  // these are events 0 and 1, then 0, 1 and 3.
  size_t flushNo = 0;
  const size_t flushes = job.flushes();
  for (size_t i = 0; i < ev.size(); ++i) {
    if (!ev[i].flush) continue;
    CrashCase c;
    c.applied = writesBefore(i);
    c.description = who + "flush " + std::to_string(++flushNo) + " of " + std::to_string(flushes) +
                    " (event " + std::to_string(i) + ", " + std::to_string(c.applied.size()) + " writes)";
    add(std::move(c));
  }
  // When the job ends with a flush this equals the last flush case and add() drops it.
  CrashCase end;
  end.applied = writesBefore(ev.size());
  end.description = who + "end of the job (" + std::to_string(end.applied.size()) + " writes)";
  add(std::move(end));

  std::vector<size_t> writeEvents = writesBefore(ev.size());
  if (writeEvents.empty()) return cases;
  // The same seed and recording give the same cases. Each draw moves the generator on, so an added
  // or reordered draw changes all cuts after it.
  std::mt19937_64 rng(seed);
  for (int k = 0; k < randomCuts; ++k) {
    const size_t cut = writeEvents[rng() % writeEvents.size()];
    const int mode = static_cast<int>(rng() % 3);
    CrashCase c;
    c.description = who + "cut " + std::to_string(k + 1) + " at event " + std::to_string(cut);
    // The write at the cut is itself lost; only those before it are applied.
    if (mode == 0) {
      c.applied = writesBefore(cut);
      c.description += ", in order";
    } else if (mode == 1) {
      // Goes back to the first event after the last flush. With a flush at event 4 and the cut at
      // 7 this is 5: everything before is applied, and writes 5 to 7 are each kept or lost by one
      // random bit.
      size_t lastFlush = cut;
      while (lastFlush > 0 && !ev[lastFlush - 1].flush) --lastFlush;
      c.applied = writesBefore(lastFlush);
      size_t kept = 0, pending = 0;
      for (size_t i = lastFlush; i <= cut; ++i) {
        if (ev[i].flush) continue;
        ++pending;
        if (rng() & 1) {
          c.applied.push_back(i);
          ++kept;
        }
      }
      c.description += ", volatile cache: " + std::to_string(kept) + " of the " + std::to_string(pending) +
                       " writes since event " + std::to_string(lastFlush) + " kept";
    } else {
      // A write long enough to tear: the nearest one at or after the cut.
      size_t torn = cut;
      while (torn < ev.size() && (ev[torn].flush || ev[torn].length <= kTearUnit)) ++torn;
      // With no longer write left, the one at the cut is used; it has at most one unit, so
      // tornBytes becomes 0 and the write is missing altogether.
      if (torn == ev.size()) torn = cut;
      c.applied = writesBefore(torn);
      const uint64_t units = (ev[torn].length + kTearUnit - 1) / kTearUnit;
      c.torn = torn;
      // At least one unit arrives and at least the last is lost: 10000 bytes make 3 units, so 4096
      // or 8192 bytes are kept.
      c.tornBytes = units > 1 ? (1 + rng() % (units - 1)) * kTearUnit : 0;
      c.description += ", torn: " + std::to_string(c.tornBytes) + " of the " +
                       std::to_string(ev[torn].length) + " bytes of event " + std::to_string(torn);
    }
    add(std::move(c));
  }
  return cases;
}

std::string buildCrashImage(const Recording& job, const std::string& startImage, const CrashCase& c,
                            const std::string& out) {
  if (testsupport::runTool("cp", {"--sparse=always", startImage, out}).exitCode != 0)
    return "cannot copy " + startImage;
  const int log = open(job.logPath().c_str(), O_RDONLY | O_CLOEXEC);
  const int image = open(out.c_str(), O_RDWR | O_CLOEXEC);
  bool ok = log >= 0 && image >= 0;
  // Applied in recorded order, since a later write may cover the same bytes as an earlier one.
  for (size_t i : c.applied) {
    if (!ok) break;
    const Event& e = job.events()[i];
    ok = copyBytes(log, e.logData, image, e.offset, e.length);
  }
  if (ok && c.torn != SIZE_MAX && c.tornBytes > 0) {
    const Event& e = job.events()[c.torn];
    ok = copyBytes(log, e.logData, image, e.offset, std::min(c.tornBytes, e.length));
  }
  if (log >= 0) close(log);
  if (image >= 0) close(image);
  return ok ? std::string() : "cannot apply the writes of " + c.description;
}

}  // namespace crashtest
