/*
 * Encodes and decodes the requests and replies exchanged with the engine helper as byte strings. A
 * message starts with one byte for its command or kind, which decides the fields that follow;
 * Writer appends them and Reader takes them off in the same order. There are no field tags, so an
 * encoder and its decoder must change together. Both sides use the same limits: encoders shorten
 * or blank what is too large, decoders reject it. A decoder fills a local object and hands it over
 * only when every byte has been used up.
 */
#include "maker/engine_protocol.h"

#include <algorithm>
#include <cstring>

#include "formats/le_bytes.h"

namespace engine {

namespace {

// Takes the raw byte, since a received value may match no enumerator. A new command must be listed
// here or decodeRequest refuses it.
bool knownCommand(uint8_t command) {
  switch (static_cast<Command>(command)) {
    case Command::List:
    case Command::Poll:
    case Command::AttachStick:
    case Command::StartMake:
    case Command::StartReset:
    case Command::Verify: return true;
  }
  return false;
}

// Asked by both encodeRequest and decodeRequest, so the two agree on whether the stick fields are
// present.
bool namesStick(Command command) {
  return command == Command::StartMake || command == Command::StartReset || command == Command::Verify;
}

const char kDevicePrefix[] = "/dev/";

class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  // Negative numbers travel as two's complement: -1 becomes four FF bytes, and Reader::i32 casts
  // them back.
  void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }
  void u64(uint64_t v) { put(v, 8); }
  // A short text (a device path, a serial number): one length byte, then
  // the bytes. One too long to send goes as none, never cut into another.
  void shortText(const std::string& s, size_t most) {
    // The length has one byte, so most must not exceed 255.
    const bool fits = s.size() <= most;
    u8(static_cast<uint8_t>(fits ? s.size() : 0));
    if (fits) out_.append(s);
  }
  void text(const std::string& s) {
    // Unlike shortText, this keeps the beginning of a text that is too long. The result stays
    // within what Reader::text accepts.
    const size_t n = s.size() < kMaxTextBytes ? s.size() : kMaxTextBytes;
    put(static_cast<uint32_t>(n), 4);
    out_.append(s, 0, n);
  }
  std::string take() { return std::move(out_); }

 private:
  // The low byte comes first, so taking the first 4 of the 8 bytes gives the low 32 bits.
  void put(uint64_t v, int bytes) {
    uint8_t b[8];
    le::put64(b, v);
    out_.append(reinterpret_cast<const char*>(b), static_cast<size_t>(bytes));
  }
  std::string out_;
};

// Reads forward over a string it does not own, which must outlive it. Each read checks the
// remaining length before it touches a byte. After a failed read the position may lie inside a
// field, so the decoders give up at the first failure.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : p_(reinterpret_cast<const uint8_t*>(bytes.data())), left_(bytes.size()) {}
  bool u8(uint8_t* v) {
    if (!need(1)) return false;
    *v = *p_;
    skip(1);
    return true;
  }
  bool i32(int32_t* v) {
    if (!need(4)) return false;
    *v = static_cast<int32_t>(le::get32(p_));
    skip(4);
    return true;
  }
  bool u64(uint64_t* v) {
    if (!need(8)) return false;
    *v = le::get64(p_);
    skip(8);
    return true;
  }
  bool shortText(std::string* s, size_t most) {
    uint8_t n = 0;
    if (!u8(&n) || n > most || !need(n)) return false;
    s->assign(reinterpret_cast<const char*>(p_), n);
    skip(n);
    return true;
  }
  bool text(std::string* s) {
    if (!need(4)) return false;
    const uint32_t n = le::get32(p_);
    // The limit is tested before the length is used. The 4 length bytes are still unread at this
    // point and so count in what is needed.
    if (n > kMaxTextBytes || !need(4 + static_cast<size_t>(n))) return false;
    s->assign(reinterpret_cast<const char*>(p_ + 4), n);
    skip(4 + n);
    return true;
  }
  bool atEnd() const { return left_ == 0; }

 private:
  bool need(size_t n) const { return left_ >= n; }
  void skip(size_t n) {
    p_ += n;
    left_ -= n;
  }
  const uint8_t* p_;
  size_t left_;
};

// On the wire a start and a job state are one number each.
int32_t wireValue(StartResult r) { return r == StartResult::Started ? 1 : -1; }

int32_t wireValue(JobState s) {
  switch (s) {
    case JobState::Running: return 0;
    case JobState::Succeeded: return 1;
    case JobState::Failed: return -1;
  }
  // Reached only by a value outside the enumeration, which is sent as a failure.
  return -1;
}

// Only the two numbers wireValue produces are accepted. Anything else fails the message instead of
// passing for one of the results.
bool fromWire(int32_t v, StartResult* r) {
  if (v != 1 && v != -1) return false;
  *r = v == 1 ? StartResult::Started : StartResult::NotStarted;
  return true;
}

bool fromWire(int32_t v, JobState* s) {
  switch (v) {
    case 0: *s = JobState::Running; return true;
    case 1: *s = JobState::Succeeded; return true;
    case -1: *s = JobState::Failed; return true;
  }
  return false;
}

// Guards the cast in decodeReply, as knownCommand does for requests.
bool validKind(uint8_t kind) {
  switch (static_cast<ReplyKind>(kind)) {
    case ReplyKind::Sticks:
    case ReplyKind::Started:
    case ReplyKind::Status:
    case ReplyKind::Verified:
    case ReplyKind::Attached:
    case ReplyKind::Refused: return true;
  }
  return false;
}

}  // namespace

// The file itself has no field in the encoded request. AttachStick goes with a file but sends no
// package name, which is why the encoder and decoder exclude it where the name is handled.
bool carriesFile(Command command) {
  return command == Command::StartMake || command == Command::Verify || command == Command::AttachStick;
}

// StartMake is command, mode, stick, package name; Verify is the same without the mode; StartReset
// ends after the stick. List, Poll and AttachStick are the command byte alone.
std::string encodeRequest(const Request& r) {
  Writer w;
  w.u8(static_cast<uint8_t>(r.command));
  if (r.command == Command::StartMake) w.u8(r.standard ? 1 : 0);
  if (namesStick(r.command)) {
    const StickChoice& s = r.stick;
    w.i32(s.diskNumber);
    w.shortText(s.devicePath, kMaxDevicePathBytes);
    w.u64(s.sizeBytes);
    w.shortText(s.serial, kMaxSerialBytes);
    w.u64(s.imageDevice);
    w.u64(s.imageFile);
  }
  // A name over the limit is sent as an empty text, so its length field is still there and the
  // layout holds.
  if (carriesFile(r.command) && r.command != Command::AttachStick)
    w.text(r.packageName.size() <= kMaxPackageNameBytes ? r.packageName : std::string());
  return w.take();
}

// On failure *why holds the reason and *r keeps its former value.
bool decodeRequest(const std::string& bytes, Request* r, std::string* why) {
  if (bytes.empty()) {
    *why = "空请求";
    return false;
  }
  const uint8_t command = static_cast<uint8_t>(bytes[0]);
  if (!knownCommand(command)) {
    *why = "未知命令 " + std::to_string(command);
    return false;
  }
  Request out;
  out.command = static_cast<Command>(command);
  Reader in(bytes);
  uint8_t skipCommand = 0;
  // The command was already taken from bytes[0]; this only moves the reader past it, and cannot
  // fail because the string is not empty.
  in.u8(&skipCommand);
  const std::string wrongLength =
      "命令 " + std::to_string(command) + " 的长度不对：" + std::to_string(bytes.size()) + " 字节";
  if (out.command == Command::StartMake) {
    uint8_t standard = 0;
    if (!in.u8(&standard)) {
      *why = wrongLength;
      return false;
    }
    // Only 0 and 1 are valid, so a damaged byte is not taken for a choice of mode.
    if (standard > 1) {
      *why = "制作方式无效";
      return false;
    }
    out.standard = standard == 1;
  }
  if (namesStick(out.command)) {
    StickChoice& s = out.stick;
    if (!in.i32(&s.diskNumber) || !in.shortText(&s.devicePath, kMaxDevicePathBytes) || !in.u64(&s.sizeBytes) ||
        !in.shortText(&s.serial, kMaxSerialBytes) || !in.u64(&s.imageDevice) || !in.u64(&s.imageFile)) {
      *why = wrongLength;
      return false;
    }
    // -1 passes here; whether the choice names a stick at all is decided by empty() below.
    if (s.diskNumber < -1) {
      *why = "磁盘编号无效";
      return false;
    }
    const std::string& path = s.devicePath;
    // An empty path is allowed. A zero byte inside is refused because C functions would stop at it
    // and see a shorter path than the one checked here.
    if (!path.empty() && (path.compare(0, sizeof kDevicePrefix - 1, kDevicePrefix) != 0 ||
                          path.find('\0') != std::string::npos)) {
      *why = "设备路径无效";
      return false;
    }
    if (s.empty()) {
      *why = "没有指定U盘";
      return false;
    }
  }
  if (carriesFile(out.command) && out.command != Command::AttachStick &&
      (!in.text(&out.packageName) || out.packageName.size() > kMaxPackageNameBytes)) {
    *why = wrongLength;
    return false;
  }
  // Leftover bytes mean that the sender used another layout, so the request is refused even though
  // its fields could be read.
  if (!in.atEnd()) {
    *why = wrongLength;
    return false;
  }
  *r = out;
  return true;
}

std::string encodeReply(const Reply& r) {
  Writer w;
  w.u8(static_cast<uint8_t>(r.kind));
  switch (r.kind) {
    case ReplyKind::Sticks: {
      // Sticks beyond the limit are left out from the end of the list, and the count written is
      // that of the sticks sent.
      const size_t n = r.sticks.size() < static_cast<size_t>(kMaxSticks) ? r.sticks.size() : kMaxSticks;
      w.u8(static_cast<uint8_t>(n));
      for (size_t i = 0; i < n; ++i) {
        const UsbDeviceRecord& s = r.sticks[i];
        w.u8(static_cast<uint8_t>(s.letter));
        w.i32(s.diskNumber);
        w.text(s.label);
        w.text(s.fileSystem);
        uint64_t size = 0;
        static_assert(sizeof size == sizeof s.sizeGb, "a double is eight bytes");
        // The double's bits are sent as an integer, so the value arrives exactly, without rounding
        // through text.
        std::memcpy(&size, &s.sizeGb, sizeof size);
        w.u64(size);
        w.u8(s.losslessOk);
        w.text(s.vendor);
        w.text(s.model);
        w.text(s.devicePath);
        w.text(s.imagePath);
        w.u64(s.sizeBytes);
        w.text(s.serial);
        w.u64(s.imageDevice);
        w.u64(s.imageFile);
        w.u8(s.writeProtected);
        w.u8(s.made);
      }
      break;
    }
    case ReplyKind::Started: w.i32(wireValue(r.started)); break;
    case ReplyKind::Status:
    case ReplyKind::Verified:
      w.i32(wireValue(r.job.state));
      w.i32(r.job.percent);
      w.i32(r.job.resultCode);
      w.text(r.job.stepText);
      w.text(r.job.reason);
      w.u8(r.job.untouched ? 1 : 0);
      w.u8(static_cast<uint8_t>(r.job.kind));
      {
        // Runs and their arguments are cut to the first ones within the limits, and each count is
        // written after the cut, so decodeReply finds as many as it is told.
        const size_t n = std::min(r.job.runs.size(), kMaxRunsPerReply);
        w.u8(static_cast<uint8_t>(n));
        for (size_t i = 0; i < n; ++i) {
          const platform::ProgramRun& run = r.job.runs[i];
          w.text(run.program);
          const size_t args = std::min(run.args.size(), kMaxRunArgs);
          w.u8(static_cast<uint8_t>(args));
          for (size_t a = 0; a < args; ++a) w.text(run.args[a]);
          w.u8(run.started ? 1 : 0);
          w.i32(run.exitCode);
          w.u8(run.timedOut ? 1 : 0);
          // Of a long output the end is kept, not the beginning: 100 bytes over the limit drop the
          // first 100.
          w.text(run.output.size() > kMaxRunOutputBytes ? run.output.substr(run.output.size() - kMaxRunOutputBytes)
                                                        : run.output);
          w.text(run.error);
          w.text(run.nonZeroMeans);
        }
      }
      break;
    case ReplyKind::Attached: w.i32(r.diskNumber); break;
    case ReplyKind::Refused: w.text(r.reason); break;
  }
  return w.take();
}

// ok carries the first failure through the nested loops and stops them. Objects may then be half
// filled, which does no harm because out is dropped.
bool decodeReply(const std::string& bytes, Reply* r, std::string* why) {
  Reader in(bytes);
  uint8_t kind = 0;
  if (!in.u8(&kind) || !validKind(kind)) {
    *why = "引擎助手的回答无法识别";
    return false;
  }
  Reply out;
  out.kind = static_cast<ReplyKind>(kind);
  bool ok = true;
  switch (out.kind) {
    case ReplyKind::Sticks: {
      uint8_t n = 0;
      // The count is checked before the loop, so a wrong one cannot make the list grow past the
      // limit.
      ok = in.u8(&n) && n <= kMaxSticks;
      for (int i = 0; ok && i < n; ++i) {
        UsbDeviceRecord s;
        uint8_t letter = 0;
        uint64_t size = 0;
        ok = in.u8(&letter) && in.i32(&s.diskNumber) && in.text(&s.label) && in.text(&s.fileSystem) &&
             in.u64(&size) && in.u8(&s.losslessOk) && in.text(&s.vendor) && in.text(&s.model) &&
             in.text(&s.devicePath) && in.text(&s.imagePath) && in.u64(&s.sizeBytes) &&
             in.text(&s.serial) && in.u64(&s.imageDevice) && in.u64(&s.imageFile) && in.u8(&s.writeProtected) && s.writeProtected <= 1 && in.u8(&s.made) && s.made <= 1;
        s.letter = static_cast<char>(letter);
        std::memcpy(&s.sizeGb, &size, sizeof size);
        out.sticks.push_back(s);
      }
      break;
    }
    case ReplyKind::Started: {
      int32_t started = 0;
      ok = in.i32(&started) && fromWire(started, &out.started);
      break;
    }
    case ReplyKind::Status:
    case ReplyKind::Verified: {
      int32_t state = 0;
      uint8_t untouched = 0;
      uint8_t kind = 0;
      // The chain must name the fields in encodeReply's order. && stops at the first bad one, and
      // the kind is compared with the number of kinds before it is cast below.
      ok = in.i32(&state) && fromWire(state, &out.job.state) && in.i32(&out.job.percent) && in.i32(&out.job.resultCode) &&
           in.text(&out.job.stepText) && in.text(&out.job.reason) && in.u8(&untouched) && untouched <= 1 &&
           in.u8(&kind) && kind < platform::kFailureKindCount;
      out.job.untouched = untouched == 1;
      out.job.kind = static_cast<platform::FailureKind>(kind);
      uint8_t runs = 0;
      ok = ok && in.u8(&runs) && runs <= kMaxRunsPerReply;
      for (uint8_t i = 0; ok && i < runs; ++i) {
        platform::ProgramRun run;
        uint8_t args = 0, started = 0, timedOut = 0;
        int32_t exitCode = 0;
        ok = in.text(&run.program) && in.u8(&args) && args <= kMaxRunArgs;
        for (uint8_t a = 0; ok && a < args; ++a) {
          std::string arg;
          ok = in.text(&arg);
          run.args.push_back(arg);
        }
        ok = ok && in.u8(&started) && started <= 1 && in.i32(&exitCode) && in.u8(&timedOut) && timedOut <= 1 &&
             in.text(&run.output) && in.text(&run.error) && in.text(&run.nonZeroMeans);
        run.started = started == 1;
        run.exitCode = exitCode;
        run.timedOut = timedOut == 1;
        if (ok) out.job.runs.push_back(std::move(run));
      }
      break;
    }
    case ReplyKind::Attached: ok = in.i32(&out.diskNumber); break;
    case ReplyKind::Refused: ok = in.text(&out.reason); break;
  }
  // Missing and surplus bytes are treated alike: the whole reply is rejected.
  if (!ok || !in.atEnd()) {
    *why = "引擎助手的回答不完整";
    return false;
  }
  *r = std::move(out);
  return true;
}

// Only the kind and reason matter here, since encodeReply writes nothing else for a refusal.
Reply refusal(const std::string& reason) {
  Reply r;
  r.kind = ReplyKind::Refused;
  r.reason = reason;
  return r;
}

}  // namespace engine
