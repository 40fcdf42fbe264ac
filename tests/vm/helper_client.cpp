// The window's way to the disk engine, without the window: run inside the
// test system as an ordinary user, it starts "pkexec HELPER" on one end of a
// packet socket pair through the window's own client (EngineClient, which
// hands the package over as a descriptor), and takes the steps given, one
// line of output each:
//   helper_client SECONDS HELPER PACKAGE STEP...
//   list          "window DEV..." (the window's list as the user) and
//                 "helper DEV..." (the helper's listing)
//   make DEV      a standard make through the window's job (HelperJob) of
//                 the stick the window lists as DEV, polled to its end:
//                 "make succeeded|failed CODE REASON"
//   verify DEV    "verify succeeded|failed" and the checks' lines
//   refuse DEV    a make and a reset of DEV (a path, or a disk number)
//                 asked of the helper: "refused REASON" twice, or
//                 "started" for one that was not refused
// After each step "time STEP SECONDS s". Rights not given: "rights refused: WHY" and exit 3. Every job is bounded
// by SECONDS (exit 4 when one runs longer).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/engine_job.h"
#include "platform/engine_channel.h"

namespace {

using engine::Command;
using engine::Reply;
using engine::ReplyKind;
using engine::Request;

std::string oneLine(std::string s) {
  for (char& c : s)
    if (c == '\n') c = '|';
  return s;
}

// Whether the rights were refused; says so when they were.
bool rightsRefused(EngineClient& client, const Reply& reply) {
  const std::string why = client.rightsProblem();
  if (why.empty()) return false;
  std::printf("rights refused: %s (%s)\n", oneLine(why).c_str(), oneLine(reply.reason).c_str());
  return true;
}

// The stick the target names, as the window's list shows it: by its number
// there or its device, and who it is (the helper checks both).
StickChoice chosen(EngineClient& client, const std::string& target) {
  UsbDeviceRecord table[16];
  const int n = client.listSticks(table, 16);
  const bool byNumber = target.find_first_not_of("0123456789") == std::string::npos;
  StickChoice c;
  for (int i = 0; i < n; ++i)
    if (byNumber ? table[i].diskNumber == std::atoi(target.c_str()) : table[i].devicePath == target)
      c = choiceOf(table[i]);
  c.diskNumber = byNumber ? std::atoi(target.c_str()) : -1;
  c.devicePath = byNumber ? std::string() : target;
  return c;
}

Request naming(EngineClient& client, Command command, const std::string& target) {
  Request r(command);
  r.stick = chosen(client, target);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: helper_client SECONDS HELPER PACKAGE STEP...\n");
    return 2;
  }
  const auto bound = std::chrono::seconds(std::atoi(argv[1]));
  const std::string package = argv[3];
  EngineClient client({"pkexec", argv[2]});
  for (int i = 4; i < argc; ++i) {
    const auto began = std::chrono::steady_clock::now();
    const std::string step = argv[i];
    const std::string target = i + 1 < argc ? argv[i + 1] : "";
    if (step != "list" && target.empty()) {
      std::fprintf(stderr, "helper_client: %s names no disk\n", step.c_str());
      return 2;
    }
    if (step == "list") {
      UsbDeviceRecord table[16];
      const int n = client.listSticks(table, 16);
      std::printf("window");
      for (int k = 0; k < n; ++k) std::printf(" %s", table[k].devicePath.c_str());
      std::printf("\n");
      const Reply r = client.ask(Request(Command::List));
      if (rightsRefused(client, r)) return 3;
      if (r.kind != ReplyKind::Sticks) {
        std::printf("helper refused: %s\n", oneLine(r.reason).c_str());
      } else {
        std::printf("helper");
        for (const UsbDeviceRecord& s : r.sticks) std::printf(" %s", s.devicePath.c_str());
        std::printf("\n");
      }
    } else if (step == "make") {
      ++i;
      HelperJob job(client, package);
      job.setStick(chosen(client, target));
      if (job.startMake(true) != StartResult::Started) {
        if (rightsRefused(client, Reply())) return 3;
        std::printf("make not started: %s\n", oneLine(job.startRefusal()).c_str());
        continue;
      }
      const auto end = std::chrono::steady_clock::now() + bound;
      int percent = 0, code = 0;
      std::string stepText, reason, lastStep;
      JobState state;
      while ((state = job.poll(&percent, &stepText, &code, &reason)) == JobState::Running) {
        if (stepText != lastStep) std::printf("step %d %s\n", percent, stepText.c_str());
        lastStep = stepText;
        std::fflush(stdout);
        if (std::chrono::steady_clock::now() > end) {
          std::printf("make still running after %lld s\n", static_cast<long long>(bound.count()));
          return 4;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      std::printf("make %s %d %s\n", state == JobState::Succeeded ? "succeeded" : "failed", code,
                  oneLine(reason).c_str());
    } else if (step == "verify") {
      ++i;
      platform::PassedFile file = platform::PassedFile::openForReading(package);
      const Reply r = client.ask(naming(client, Command::Verify, target), &file);
      if (rightsRefused(client, r)) return 3;
      if (r.kind != ReplyKind::Verified)
        std::printf("verify refused: %s\n", oneLine(r.reason).c_str());
      else
        std::printf("verify %s %s\n", r.job.state == JobState::Succeeded ? "succeeded" : "failed",
                    oneLine(r.job.reason).c_str());
    } else if (step == "refuse") {
      ++i;
      platform::PassedFile file = platform::PassedFile::openForReading(package);
      for (const Command command : {Command::StartMake, Command::StartReset}) {
        const Reply r = client.ask(naming(client, command, target), command == Command::StartMake ? &file : nullptr);
        if (rightsRefused(client, r)) return 3;
        if (r.kind == ReplyKind::Refused)
          std::printf("refused %s\n", oneLine(r.reason).c_str());
        else
          std::printf("started (kind %d)\n", static_cast<int>(r.kind));
      }
    } else {
      std::fprintf(stderr, "helper_client: unknown step %s\n", step.c_str());
      return 2;
    }
    std::printf("time %s %.1f s\n", step.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    std::fflush(stdout);
  }
  return 0;
}
