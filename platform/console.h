#pragma once
// The console of the command-line programs: UTF-8 text out, the arguments as
// UTF-8 words, and interrupts refused while a job runs.
#include <string>
#include <vector>

namespace platform {

// Makes the console show the UTF-8 the programs print (Windows' console
// takes the ANSI code page otherwise; elsewhere nothing to do).
void useUtf8Console();

#ifdef _WIN32
// wmain's UTF-16 arguments as UTF-8 words, argv[0] first. main's char
// arguments on Windows are in the ANSI code page and lose what it lacks.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
#endif

// While one lives, an interrupt from the terminal (Ctrl+C, Ctrl+Break) does
// not end the process: the text is printed instead.
class InterruptRefusal {
 public:
  explicit InterruptRefusal(const char* text);
  ~InterruptRefusal();
  InterruptRefusal(const InterruptRefusal&) = delete;
  InterruptRefusal& operator=(const InterruptRefusal&) = delete;
};

}  // namespace platform
