/*
 * Passes each call straight to the referenced BootStickMaker, which holds the job's state; the
 * adapter keeps none, so the maker must outlive it.
 */
#include "app/make_job.h"

#include "maker/boot_stick_maker.h"
#include "maker/package_check.h"

void MakerJob::setStick(const StickChoice& stick) { maker_.setStick(stick); }
StartResult MakerJob::startMake(bool standard) { return maker_.startMake(standard); }
StartResult MakerJob::startReset() { return maker_.startReset(); }
JobState MakerJob::poll(int* percent, std::string* stepText, int* resultCode, std::string* reason) {
  return maker_.poll(percent, stepText, resultCode, reason);
}
std::string MakerJob::logPath() const { return maker_.jobLogPath(); }
bool MakerJob::leftStickUntouched() const { return maker_.leftStickUntouched(); }
platform::FailureKind MakerJob::failureKind() const { return maker_.failureKind(); }
// The leading :: picks the free function; unqualified, the name would find this parameterless
// member and not compile.
std::string MakerJob::packageProblem() const { return ::packageProblem(maker_.archivePath()); }
