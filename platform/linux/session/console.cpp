/*
 * While an InterruptRefusal lives, Ctrl-C (SIGINT) prints its text to standard error instead of
 * ending the process; its destructor puts the earlier handler back.
 */
#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform {

namespace {

std::atomic<const char*> g_text{nullptr};
struct sigaction g_old {};

void refuse(int) {
  const char* text = g_text.load();
  if (!text) return;
  // write() may be called from a signal handler; stdio may not.
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

}  // namespace

void useUtf8Console() {}

InterruptRefusal::InterruptRefusal(const char* text) {
  g_text.store(text);
  struct sigaction sa {};
  sa.sa_handler = refuse;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &g_old);
}

InterruptRefusal::~InterruptRefusal() {
  sigaction(SIGINT, &g_old, nullptr);
  g_text.store(nullptr);
}

}  // namespace platform
