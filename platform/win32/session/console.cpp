/*
 * Switches the console to UTF-8, turns wide arguments into narrow strings and, while an
 * InterruptRefusal lives, answers Ctrl+C and Ctrl+Break with its text instead of letting them end
 * the program.
 */
#include "platform/console.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "platform/win32/win_text.h"

namespace platform {

namespace {

std::atomic<const char*> g_text{nullptr};

// Runs on a thread of its own; TRUE tells the console the event is handled.
BOOL WINAPI refuse(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const char* text = g_text.load();
  if (!text) return FALSE;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  return TRUE;
}

}  // namespace

void useUtf8Console() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(detail::narrow(argv[i]));
  return words;
}

InterruptRefusal::InterruptRefusal(const char* text) {
  // Only the pointer is kept, so the text must outlive this object. It is stored before the
  // handler is added, so the handler finds it.
  g_text.store(text);
  SetConsoleCtrlHandler(refuse, TRUE);
}

InterruptRefusal::~InterruptRefusal() {
  SetConsoleCtrlHandler(refuse, FALSE);
  g_text.store(nullptr);
}

}  // namespace platform
