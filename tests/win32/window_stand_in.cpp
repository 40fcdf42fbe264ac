// Stands in for the window in installer tests where no Qt for Windows was
// built: appends one line to the file named by VOSTREL_STAND_IN_LOG, its
// arguments and whether the package ZQV still lies beside it, and exits 0.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* log = _wgetenv(L"VOSTREL_STAND_IN_LOG");
  if (!log) return 3;
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring beside(self);
  beside = beside.substr(0, beside.rfind(L'\\') + 1) + L"ZQV";
  std::FILE* out = _wfopen(log, L"ab");
  if (!out) return 3;
  for (int i = 1; i < argc; ++i) std::fprintf(out, "%ls ", argv[i]);
  std::fprintf(out, "package-beside=%s\n", GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES ? "yes" : "no");
  std::fclose(out);
  return 0;
}
