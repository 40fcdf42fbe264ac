// Stands in for an outside program (format.com, 7z.exe): writes the command
// line it was given, then each argument the C runtime made of it, one per
// line, into "<its own path>.txt", and exits 0.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring record = std::wstring(self) + L".txt";
  std::FILE* out = _wfopen(record.c_str(), L"wb");
  if (!out) return 3;
  const std::vector<std::string> words = platform::utf8Arguments(argc, argv);
  wchar_t* commandLine[] = {GetCommandLineW()};
  const std::string line = platform::utf8Arguments(1, commandLine).front();
  std::fprintf(out, "%s\n", line.c_str());
  for (size_t i = 1; i < words.size(); ++i) std::fprintf(out, "%s\n", words[i].c_str());
  std::fclose(out);
  return 0;
}
