#include "programs/helper/engine_service.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "disk/usb_device_record.h"
#include "maker/job_status.h"
#include "maker/stick_list.h"
#include "maker/stick_verify.h"
#include "platform/error.h"
#include "platform/virtual_stick.h"

using engine::Reply;
using engine::ReplyKind;
using engine::Request;
using platform::PassedFile;

namespace {

const char kJobRunningText[] = "另一个任务正在进行，请等待完成";

// Empty when the file is a plain file opened as asked; else why it is refused.
std::string refuseFile(const PassedFile& file, bool forWriting, const std::string& what) {
  const PassedFile::Kind kind = file.kind();
  if (kind != PassedFile::Kind::Plain)
    return what + "不是普通文件（是" + platform::passedFileKindText(kind) + "），拒绝使用";
  if (!file.readable()) return what + "没有以读取方式打开";
  if (forWriting && !file.writable()) return what + "没有以写入方式打开";
  return std::string();
}

// The package as the window named it, for words only. Whatever would make
// a line of its own in a reason or the job log, or turn the text around,
// becomes "?": control bytes, the C1 controls (NEL among them), the line and
// paragraph separators, the direction marks and overrides, and bytes that
// are no UTF-8.
bool shownAsIs(uint32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return false;
  return true;
}

std::string packageName(const Request& request) {
  const std::string& in = request.packageName;
  std::string name;
  size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool valid = n != 0 && i + n <= in.size();
    for (size_t k = 1; valid && k < n; ++k) {
      const auto t = static_cast<unsigned char>(in[i + k]);
      valid = (t & 0xC0) == 0x80;
      c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and what lies past U+10FFFF are no UTF-8.
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && c >= kLeast[n] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (valid && shownAsIs(c)) {
      name.append(in, i, n);
      i += n;
    } else {
      name += '?';
      i += valid ? n : 1;
    }
  }
  return name;
}

}  // namespace

// Programs kept for the window between two polls; older ones are dropped.
constexpr size_t kMaxQueuedRuns = 256;

EngineService::EngineService() {
  std::shared_ptr<Runs> runs = runs_;
  runListener_ = platform::addProgramRunListener([runs](const platform::ProgramRun& run) {
    std::lock_guard<std::mutex> lock(runs->mutex);
    runs->queue.push_back(run);
    if (runs->queue.size() > kMaxQueuedRuns) runs->queue.pop_front();
  });
}

// The stick as the engine's own listing has it: the maker finds it there
// again, and dresses the volume that listing names.
void EngineService::aimAt(const UsbDeviceRecord& stick) { maker_.setStick(choiceOf(stick)); }

// What ran before a job (the listing's probes) is not the job's.
void EngineService::forgetRuns() {
  std::lock_guard<std::mutex> lock(runs_->mutex);
  runs_->queue.clear();
}

EngineService::~EngineService() { platform::removeProgramRunListener(runListener_); }

bool EngineService::jobRunning() const { return jobStatus().busy; }

std::string EngineService::findStick(const Request& request, UsbDeviceRecord* stick) const {
  std::string why;
  findChosenStick(request.stick, stick, &why);
  return why;
}

std::string EngineService::takeStick(const Request& request, UsbDeviceRecord* stick) {
  std::string why = findStick(request, stick);
  if (why.empty() && putRightInterruptedMake(stick->diskNumber))
    why = "此U盘上次的无损制作没有完成，已恢复它原来的分区表和数据；请核对U盘后重新开始";
  return why;
}

Reply EngineService::handle(const Request& request, std::vector<PassedFile>& files) {
  const bool wantsFile = engine::carriesFile(request.command);
  if (files.size() > (wantsFile ? 1u : 0u) || (wantsFile && files.empty()))
    return engine::refusal(wantsFile ? "此命令需要且只接受一个文件" : "此命令不接受文件");
  PassedFile file = wantsFile ? std::move(files.front()) : PassedFile();
  switch (request.command) {
    case engine::Command::List: return list();
    case engine::Command::StartMake: return startMake(request, std::move(file));
    case engine::Command::StartReset: return startReset(request);
    case engine::Command::Verify: return verify(request, std::move(file));
    case engine::Command::Poll: return poll();
    case engine::Command::AttachStick: return attachStick(std::move(file));
  }
  return engine::refusal("未知命令");
}

Reply EngineService::list() {
  Reply r;
  r.kind = ReplyKind::Sticks;
  // Not while a job runs: the listing puts right interrupted makes.
  if (jobRunning()) return engine::refusal(kJobRunningText);
  UsbDeviceRecord sticks[engine::kMaxSticks];
  const int count = listSticks(sticks, engine::kMaxSticks);
  for (int i = 0; i < count; ++i) r.sticks.push_back(sticks[i]);
  return r;
}

Reply EngineService::startMake(const Request& request, PassedFile package) {
  if (jobRunning()) return engine::refusal(kJobRunningText);
  UsbDeviceRecord stick;
  std::string why = refuseFile(package, false, "安装包");
  if (why.empty()) why = takeStick(request, &stick);
  if (!why.empty()) return engine::refusal(why);
  package_ = std::move(package);
  aimAt(stick);
  maker_.setArchivePath(package_.path(), packageName(request));
  Reply r;
  r.kind = ReplyKind::Started;
  forgetRuns();
  r.started = maker_.startMake(request.standard);
  if (r.started == StartResult::NotStarted) r.reason = platform::lastError();
  return r;
}

Reply EngineService::startReset(const Request& request) {
  if (jobRunning()) return engine::refusal(kJobRunningText);
  UsbDeviceRecord stick;
  const std::string why = takeStick(request, &stick);
  if (!why.empty()) return engine::refusal(why);
  aimAt(stick);
  Reply r;
  r.kind = ReplyKind::Started;
  forgetRuns();
  r.started = maker_.startReset();
  return r;
}

Reply EngineService::verify(const Request& request, PassedFile package) {
  if (jobRunning()) return engine::refusal(kJobRunningText);
  UsbDeviceRecord stick;
  std::string why = refuseFile(package, false, "安装包");
  if (why.empty()) why = findStick(request, &stick);
  if (!why.empty()) return engine::refusal(why);
  Reply r;
  r.kind = ReplyKind::Verified;
  const bool ok = verifyStick(
      stick.diskNumber, package.path(),
      [&r](const StickCheck& check) {
        r.job.reason += (check.ok ? "ok    " : "FAIL  ") + check.what;
        if (!check.detail.empty()) r.job.reason += ": " + check.detail;
        r.job.reason += "\n";
      },
      packageName(request));
  r.job.state = ok ? JobState::Succeeded : JobState::Failed;
  r.job.percent = 100;
  return r;
}

Reply EngineService::poll() {
  Reply r;
  r.kind = ReplyKind::Status;
  r.job.percent = 0;
  int code = 0;
  r.job.state = maker_.poll(&r.job.percent, &r.job.stepText, &code, &r.job.reason);
  r.job.resultCode = code;
  r.job.untouched = maker_.leftStickUntouched();
  r.job.kind = maker_.failureKind();
  std::lock_guard<std::mutex> lock(runs_->mutex);
  while (!runs_->queue.empty() && r.job.runs.size() < engine::kMaxRunsPerReply) {
    r.job.runs.push_back(std::move(runs_->queue.front()));
    runs_->queue.pop_front();
  }
  // A job that ended hands over what it ran before its end is told.
  if (r.job.state != JobState::Running && !runs_->queue.empty()) r.job.state = JobState::Running;
  return r;
}

Reply EngineService::attachStick(PassedFile image) {
  const std::string why = refuseFile(image, true, "U盘映像");
  if (!why.empty()) return engine::refusal(why);
  // The very file the window opened goes to the loop device: no name of it
  // is looked up or opened here. The registry keeps its own duplicate.
  const int number = platform::attachVirtualStickFile(image.descriptor());
  if (number < 0) return engine::refusal("无法挂接U盘映像：" + platform::lastError());
  Reply r;
  r.kind = ReplyKind::Attached;
  r.diskNumber = number;
  return r;
}

void EngineService::finishRunningJob() {
  while (jobRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}
