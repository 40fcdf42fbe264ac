// vostrel-engine-helper: the disk engine as root for a window that runs as
// the user. Started by the window through pkexec with its end of the
// connection as standard input; answers one request at a time
// (maker/engine_protocol.h) and ends when the window closes the connection,
// after the running job has ended, or after a while without a request when
// no job runs. It talks to nothing but the window: no network, no paths to
// write.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "maker/engine_protocol.h"
#include "platform/engine_channel.h"
#include "platform/error.h"
#include "platform/session.h"
#include "platform/system.h"
#include "programs/helper/engine_service.h"

namespace {

// Without a request for this long, and no job running, the helper ends; the
// window starts it again when it needs it.
constexpr int kDefaultIdleSeconds = 600;

int idleSeconds(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--idle-seconds") == 0) {
      const int s = std::atoi(argv[i + 1]);
      if (s > 0) return s;
    }
  return kDefaultIdleSeconds;
}

// "--windows-xp": the Windows XP path, as the window that started the helper
// was asked to take it (a Linux test switch, absent from the shipped helper).
bool windowsXpSwitch(int argc, char** argv) {
#ifdef VOSTREL_TEST_HOOKS
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--windows-xp") == 0) return true;
#else
  (void)argc;
  (void)argv;
#endif
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!platform::hasDiskRights()) {
    std::fprintf(stderr, "vostrel-engine-helper: must run as root (through pkexec)\n");
    return 2;
  }
  platform::EngineChannel channel = platform::EngineChannel::fromStandardInput();
  if (!channel.isOpen()) {
    std::fprintf(stderr, "vostrel-engine-helper: %s\n", platform::lastError().c_str());
    return 2;
  }
  // Whatever the engine keeps of its own (job logs, the cache) stays in
  // root's folders: the user's are written by the user's window.
  for (const char* name : {"PKEXEC_UID", "SUDO_UID", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) unsetenv(name);

  if (windowsXpSwitch(argc, argv)) platform::setWindowsXpOverride(true);

  EngineService service;
  const int idleMs = idleSeconds(argc, argv) * 1000;
  int idleFor = 0;
  constexpr int kTickMs = 1000;
  for (;;) {
    std::string message;
    std::vector<platform::PassedFile> files;
    const auto received = channel.receive(&message, engine::kMaxRequestBytes, &files, kTickMs);
    using R = platform::EngineChannel::Received;
    if (received == R::Closed || received == R::Failed) break;
    if (received == R::TimedOut) {
      idleFor = service.jobRunning() ? 0 : idleFor + kTickMs;
      if (idleFor >= idleMs) break;
      continue;
    }
    idleFor = 0;
    engine::Reply reply;
    engine::Request request;
    std::string why;
    if (received == R::TooLong)
      reply = engine::refusal("请求过长（最多 " + std::to_string(engine::kMaxRequestBytes) + " 字节）");
    else if (!engine::decodeRequest(message, &request, &why))
      reply = engine::refusal(why);
    else
      reply = service.handle(request, files);
    files.clear();  // what the request did not keep is closed before the answer
    if (!channel.send(engine::encodeReply(reply))) break;
  }
  // A window that went away (or crashed) does not cut a job half-way.
  service.finishRunningJob();
  return 0;
}
