#pragma once
// The messages between the window, which runs as the user, and the engine
// helper, which runs as root and does the disk work. One request or reply is
// one message of a packet socket; a request that needs a file (the package,
// the image of a virtual stick) carries it as a descriptor the user's process
// opened, never as a path. Requests are small and bounded; anything that does
// not decode to exactly one of the commands below is refused with a reason.
// Plain C++: the socket itself is platform/engine_channel.h.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/usb_device_record.h"
#include "maker/job_state.h"
#include "maker/stick_choice.h"
#include "platform/failure_kind.h"
#include "platform/program_runs.h"

namespace engine {

// Largest request the helper reads; a longer one is cut by the socket and
// refused whole.
constexpr size_t kMaxRequestBytes = 2048;
// Largest reply: ten stick records and a job's reason with its detail.
constexpr size_t kMaxReplyBytes = 65536;
// Cap on any one text inside a reply.
constexpr size_t kMaxTextBytes = 16384;
constexpr int kMaxSticks = 10;
// Program runs one poll reply carries, and the bytes of output kept of each.
constexpr size_t kMaxRunsPerReply = 8;
constexpr size_t kMaxRunOutputBytes = 2048;
constexpr size_t kMaxRunArgs = 64;
// Longest device path a request may name ("/dev/sdb", "/dev/loop12").
constexpr size_t kMaxDevicePathBytes = 255;
// Longest serial number a request may carry.
constexpr size_t kMaxSerialBytes = 126;
// Longest package name a request may carry (a longer one goes as none).
constexpr size_t kMaxPackageNameBytes = 1024;

enum class Command : uint8_t {
  List = 1,         // the sticks, as the engine lists them (puts right interrupted makes)
  StartMake = 2,    // standard or lossless, stick; the package's descriptor along
  StartReset = 3,   // stick
  Verify = 4,       // stick; the package's descriptor along; answered when done
  Poll = 5,         // the running job's step, percent, result code, reason, whether it left the stick untouched
  AttachStick = 6,  // an image the user may write, as a virtual stick (demos, tests)
};

// Whether a request of this command must carry exactly one descriptor.
bool carriesFile(Command command);

// The stick of a make, a reset or a verify is the window's choice, made from
// its own listing: the device path as the system shows it, or the number in
// the helper's listing, or both, which must then name the same stick; and
// who the stick was when chosen (size, serial, a virtual stick's image
// file). The helper takes only a stick it lists itself that is still the
// one chosen, and decorates the volume its own listing names.
struct Request {
  Request() = default;
  explicit Request(Command c) : command(c) {}

  Command command = Command::Poll;
  bool standard = true;  // StartMake: false for a lossless make
  StickChoice stick;     // StartMake, StartReset, Verify
  // StartMake, Verify: the package as the user named it (the window's path),
  // for the reasons and the log; never opened: the descriptor is the package.
  std::string packageName;
};

enum class ReplyKind : uint8_t {
  Sticks = 0x81,    // sticks
  Started = 0x82,   // started; the reason when it could not start
  Status = 0x85,    // job
  Verified = 0x84,  // job: state Succeeded or Failed, reason the checks' lines
  Attached = 0x86,  // diskNumber
  Refused = 0xFF,   // reason: why the request was not carried out
};

// What a poll of the job gives, as the window's poll has it.
struct JobSnapshot {
  JobState state = JobState::Running;
  int32_t percent = 0;
  int32_t resultCode = 0;
  std::string stepText;
  // The reason as the job's report words it: what failed, the detail, and a
  // line for each clean-up that failed after it.
  std::string reason;
  // The job ended and left the stick as the user had it (its report's word).
  bool untouched = false;
  // What kind of fault the failed job met, as its report has it.
  platform::FailureKind kind = platform::FailureKind::Unknown;
  // The outside programs the helper ran since the last poll, in order, for
  // the job log the window writes in the user's folder (each output cut to
  // its end, at most kMaxRunsPerReply a reply; the rest come with the next).
  std::vector<platform::ProgramRun> runs;
};

struct Reply {
  ReplyKind kind = ReplyKind::Refused;
  std::vector<UsbDeviceRecord> sticks;
  StartResult started = StartResult::NotStarted;
  int32_t diskNumber = -1;
  JobSnapshot job;
  std::string reason;
};

std::string encodeRequest(const Request& request);
// False, with why in the user's words, when the bytes are not exactly one
// well-formed request: empty, an unknown command, too short or too long for
// its command, a flag that is neither 0 nor 1, a disk number below -1, a
// device path outside /dev or with a zero byte, or neither number nor path.
bool decodeRequest(const std::string& bytes, Request* request, std::string* why);

// Texts longer than kMaxTextBytes are cut; at most kMaxSticks records.
std::string encodeReply(const Reply& reply);
bool decodeReply(const std::string& bytes, Reply* reply, std::string* why);

Reply refusal(const std::string& reason);

}  // namespace engine
