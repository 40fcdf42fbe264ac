#include "app/make_job.h"

#include "maker/boot_stick_maker.h"

void MakerJob::setDiskNumber(int number) { maker_.setDiskNumber(number); }
void MakerJob::setDriveLetter(char16_t letter) { maker_.setDriveLetter(letter); }
int MakerJob::startMake(bool standard) { return maker_.startMake(standard); }
int MakerJob::startReset() { return maker_.startReset(); }
int MakerJob::poll(int* percent, std::string* stepText, int* resultCode, std::string* reason) {
  return maker_.poll(percent, stepText, resultCode, reason);
}
std::string MakerJob::logPath() const { return maker_.jobLogPath(); }
