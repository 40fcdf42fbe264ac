#include "app/engine_job.h"

#include <cstdio>

#include "app/qzqvzere.h"
#include "platform/program_runs.h"
#include "maker/job_log.h"
#include "maker/job_status.h"
#include "maker/package_check.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/seen_sticks.h"

using engine::Command;
using engine::Reply;
using engine::ReplyKind;
using engine::Request;
using platform::PassedFile;

namespace {

// The first answer of a new helper waits for the password dialog.
constexpr int kFirstAnswerMs = 5 * 60 * 1000;
// How long a rights program that gave no rights is given to end and say why.
constexpr int kEndWaitMs = 2000;
// Reading a made stick back and listing (which puts right an interrupted
// make) take their time; everything else is answered at once.
constexpr int kVerifyAnswerMs = 10 * 60 * 1000;
constexpr int kAnswerMs = 2 * 60 * 1000;

const char kStickChanged[] = "U盘已变化，请重新选择";

int answerTime(Command command) {
  if (command == Command::Verify) return kVerifyAnswerMs;
  return kAnswerMs;
}

constexpr double kBytesPerGb = 1073741824.0;  // 2^30

// A stick as the window lists it, from what the user's process sees: no
// letter (the engine gives its volumes letters of its own), the first
// partition's file system and label, "RAW" when none could be read.
UsbDeviceRecord recordOf(const platform::SeenStick& s) {
  UsbDeviceRecord r;
  r.diskNumber = s.diskNumber;
  r.sizeBytes = s.sizeBytes;
  r.sizeGb = static_cast<double>(s.sizeBytes) / kBytesPerGb;
  r.vendor = s.vendor;
  r.model = s.model;
  r.writeProtected = s.writeProtected ? 1 : 0;
  r.devicePath = s.devicePath;
  r.imagePath = s.imagePath;
  r.serial = s.serial;
  r.imageDevice = s.imageDevice;
  r.imageFile = s.imageFile;
  r.letter = '?';
  r.fileSystem = "RAW";
  for (const platform::SeenPartition& p : s.partitions) {
    if (p.number != 1 || p.fileSystem.empty()) continue;
    r.fileSystem = p.fileSystem;
    r.label = p.label;
    r.losslessOk = losslessPossible(p.startOffset, p.fileSystem) ? 1 : 0;
  }
  return r;
}

// The stick the user confirmed, found again: a virtual stick by its image
// file (attached again it has another device), any other by its device;
// both by who they were when chosen.
bool sameStick(const StickChoice& confirmed, const UsbDeviceRecord& now) {
  const bool virtualStick = confirmed.imageFile != 0;
  if (!virtualStick && now.devicePath != confirmed.devicePath) return false;
  return identityChange(confirmed, now).empty();
}

}  // namespace

// --- EngineClient

EngineClient::EngineClient(std::vector<std::string> command) : command_(std::move(command)) {}

// Closing the connection ends the helper once a running job has ended.
EngineClient::~EngineClient() { channel_.close(); }

bool EngineClient::running() { return channel_.isOpen() && channel_.programRuns(); }

bool EngineClient::start() {
  channel_.close();
  channel_ = platform::EngineChannel::start(command_);
  if (!channel_.isOpen()) {
    // No rights program on the system at all.
    refusal_ = platform::RightsRefusal::NoAuthority;
    platform::setLastError(rightsProblem() + "\n" + platform::lastError());
    return false;
  }
  firstAnswer_ = true;
  // Its first answer, whatever the request, waits for the password.
  const Reply first = exchange(Request(Command::Poll), nullptr);
  if (first.kind != ReplyKind::Status) {
    channel_.close(0);
    const platform::ProgramEnd end = channel_.programEnd(kEndWaitMs);
    refusal_ = platform::rightsRefusalOf(end);
    const std::string rights = rightsProblem();
    platform::setLastError(rights.empty() ? first.reason : rights);
    return false;
  }
  refusal_ = platform::RightsRefusal::NotRefused;
  for (const std::string& image : images_) {
    PassedFile file = PassedFile::openForWriting(image);
    exchange(Request(Command::AttachStick), &file);
  }
  std::vector<std::string> waiting;
  waiting.swap(pending_);
  for (const std::string& image : waiting) {
    PassedFile file = PassedFile::openForWriting(image);
    if (exchange(Request(Command::AttachStick), &file).kind == ReplyKind::Attached) images_.push_back(image);
  }
  return true;
}

std::string EngineClient::rightsProblem() const {
  using platform::RightsRefusal;
  const std::string cli = platform::executableDirectory() + "vostrel-cli";
  const std::string orTerminal = "，或在终端中运行：pkexec " + cli + " help";
  switch (refusal_) {
    case RightsRefusal::NoAuthority:
      return "未取得管理员权限：系统没有可用的 polkit 授权服务，无法询问管理员密码。请安装并启用 polkit 后在桌面会话中"
             "运行本程序" + orTerminal + "（或 sudo）。";
    case RightsRefusal::NoAgent:
      return "未取得管理员权限：当前会话没有 polkit 身份验证代理，无法询问管理员密码。请在带有身份验证代理的桌面会话中"
             "运行本程序" + orTerminal + "。";
    case RightsRefusal::Dismissed:
      return "未取得管理员权限：管理员密码对话框已取消。需要时请再点击按钮并输入密码。";
    case RightsRefusal::NotAuthorized:
      return "未取得管理员权限：密码不正确或此用户无权执行该操作。请再点击按钮重新输入，或请管理员授予权限。";
    case RightsRefusal::NotRefused:
    case RightsRefusal::Other:
      break;
  }
  return std::string();
}

bool EngineClient::askRightsAgain() { return running() || start(); }

Reply EngineClient::ask(const Request& request, const PassedFile* file) {
  // A poll follows the helper that runs the job; it never starts one.
  if (!running() && (request.command == Command::Poll || !start())) {
    const std::string rights = rightsProblem();
    return engine::refusal(!rights.empty() ? rights : "磁盘引擎助手没有运行：" + platform::lastError());
  }
  return exchange(request, file);
}

Reply EngineClient::exchange(const Request& request, const PassedFile* file) {
  const int waitMs = firstAnswer_ ? kFirstAnswerMs : answerTime(request.command);
  if (!channel_.send(engine::encodeRequest(request), file)) {
    const std::string why = platform::lastError();
    channel_.close(0);
    return engine::refusal("磁盘引擎助手已退出：" + why);
  }
  std::string answer;
  std::vector<PassedFile> files;
  const auto received = channel_.receive(&answer, engine::kMaxReplyBytes, &files, waitMs);
  if (received != platform::EngineChannel::Received::Message) {
    channel_.close(0);
    return engine::refusal(received == platform::EngineChannel::Received::TimedOut ? "磁盘引擎助手没有回答"
                                                                                    : "磁盘引擎助手已退出");
  }
  firstAnswer_ = false;
  Reply reply;
  std::string why;
  if (!engine::decodeReply(answer, &reply, &why)) return engine::refusal(why);
  return reply;
}

std::vector<UsbDeviceRecord> EngineClient::sticksNow() {
  // Refused rights are asked for again only when the user presses a button.
  if (!images_.empty() && !running() && rightsProblem().empty()) start();
  const uint32_t helper = running() ? static_cast<uint32_t>(channel_.programId()) : 0;
  std::vector<UsbDeviceRecord> sticks;
  for (const platform::SeenStick& s : platform::seenSticks()) {
    // Another run's virtual stick is not the helper's to write.
    if (s.virtualStick && (helper == 0 || s.attachedBy != helper)) continue;
    sticks.push_back(recordOf(s));
  }
  return sticks;
}

int EngineClient::listSticks(UsbDeviceRecord* table, int capacity) {
  int n = 0;
  for (const UsbDeviceRecord& s : sticksNow())
    if (n < capacity) table[n++] = s;
  return n;
}

int EngineClient::attachStick(const std::string& imagePath) {
  PassedFile file = PassedFile::openForWriting(imagePath);
  if (!file.isOpen()) return -1;
  const Reply r = ask(Request(Command::AttachStick), &file);
  if (r.kind != ReplyKind::Attached) {
    if (!rightsProblem().empty()) pending_.push_back(imagePath);
    platform::setLastError(r.reason);
    return -1;
  }
  images_.push_back(imagePath);
  return r.diskNumber;
}

// --- HelperJob

HelperJob::HelperJob(EngineClient& client, std::string packagePath)
    : client_(client), packagePath_(std::move(packagePath)) {}

// The window reads the package itself, as the user, before it asks the
// helper for anything.
std::string HelperJob::packageProblem() const { return ::packageProblem(packagePath_); }

HelperJob::~HelperJob() = default;

void HelperJob::setStick(const StickChoice& stick) { target_ = stick; }

StickChoice HelperJob::targetStick() {
  StickChoice found;
  if (target_.empty()) return found;
  for (const UsbDeviceRecord& now : client_.sticksNow()) {
    if (!sameStick(target_, now)) continue;
    if (!found.empty()) return StickChoice();
    // Named to the helper by its device alone: its numbers are its own.
    found = target_;
    found.devicePath = now.devicePath;
    found.diskNumber = -1;
  }
  return found;
}

StartResult HelperJob::start(const Request& request, const PassedFile* file, const std::string& kind, const std::string& what) {
  const Reply r = client_.ask(request, file);
  if (r.kind != ReplyKind::Started || r.started == StartResult::NotStarted) {
    startRefusal_ = r.reason;
    std::fprintf(stderr, "vostrel: the %s was not started: %s\n", kind.c_str(), startRefusal_.c_str());
    return StartResult::NotStarted;
  }
  startRefusal_.clear();
  log_ = std::make_unique<JobLog>(kind, what);
  logPath_ = log_->path();
  beginJob();
  lastStep_.clear();
  lastPercent_ = -1;
  untouched_ = false;
  return StartResult::Started;
}

StartResult HelperJob::startMake(bool standard) {
  PassedFile package = PassedFile::openForReading(packagePath_);
  if (!package.isOpen()) {
    startRefusal_ = platform::lastError();
    return StartResult::NotStarted;
  }
  Request request(Command::StartMake);
  request.standard = standard;
  request.packageName = packagePath_;
  request.stick = targetStick();
  if (request.stick.empty()) {
    startRefusal_ = kStickChanged;
    return StartResult::NotStarted;
  }
  return start(request, &package, "make",
               std::string(standard ? "standard" : "lossless") + " make of " + request.stick.devicePath +
                   " by the engine helper, package " + packagePath_);
}

StartResult HelperJob::startReset() {
  Request request(Command::StartReset);
  request.stick = targetStick();
  if (request.stick.empty()) {
    startRefusal_ = kStickChanged;
    return StartResult::NotStarted;
  }
  return start(request, nullptr, "reset", "reset of " + request.stick.devicePath + " by the engine helper");
}

JobState HelperJob::poll(int* percent, std::string* stepText, int* resultCode, std::string* reason) {
  Reply r = client_.ask(Request(Command::Poll));
  if (r.kind != ReplyKind::Status) {
    // The helper went away under the job: the job cannot be followed any more.
    r.job.state = JobState::Failed;
    r.job.percent = lastPercent_ < 0 ? 0 : lastPercent_;
    r.job.stepText = lastStep_;
    r.job.resultCode = -1;
    r.job.reason = "与磁盘引擎助手的连接中断：" + r.reason;
    r.job.untouched = false;
    r.job.kind = platform::FailureKind::Unknown;
  }
  untouched_ = r.job.untouched;
  kind_ = r.job.kind;
  if (percent) *percent = r.job.percent;
  if (stepText) *stepText = r.job.stepText;
  if (resultCode) *resultCode = r.job.resultCode;
  if (reason) *reason = r.job.reason;
  if (!log_) return r.job.state;
  // The helper's programs reach this process's job log as if run here.
  for (const platform::ProgramRun& run : r.job.runs) platform::announceProgramRun(run);
  if (r.job.stepText != lastStep_ || r.job.percent != lastPercent_) {
    publishStep(r.job.stepText, r.job.percent);
    lastStep_ = r.job.stepText;
    lastPercent_ = r.job.percent;
  }
  if (r.job.state != JobState::Running) {
    if (r.job.state == JobState::Failed) log_->fail(r.job.reason);
    endJob();
    log_.reset();
  }
  return r.job.state;
}

void handDiskWorkToHelper(QZQVZere& window, EngineClient& client, HelperJob& job) {
  window.setMakeJob(&job);
  EngineClient* c = &client;
  window.setDeviceLister([c](UsbDeviceRecord* table, int capacity) { return c->listSticks(table, capacity); });
  window.setRightsCheck([c] { return c->rightsProblem(); }, [c] { return c->askRightsAgain(); });
  window.refreshDevices();
}
