#pragma once
// A stick image served through vostrel-block-recorder while a job runs on it:
// the job is pointed at path(), every write and flush that reaches the image
// lands in the log, and the recording is read back with Recording (crash_replay.h).
//
//   RecordedStick stick(dir.path(), startImage);        // the start image stays as it is
//   ASSERT_EQ(stick.error(), "");
//   runTool(cli, {"make", "--stick-image", stick.path(), ...});
//   stick.stop();                                         // unmounted, log complete
//   Recording job(stick.logPath());
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace crashtest {

class RecordedStick {
 public:
  // Copies startImage to dir/recorded.img and serves it as dir/mnt/stick.img;
  // with failFrom set, every I/O fails from that write on.
  RecordedStick(const std::string& dir, const std::string& startImage, int64_t failFrom = -1);
  ~RecordedStick();
  RecordedStick(const RecordedStick&) = delete;
  RecordedStick& operator=(const RecordedStick&) = delete;

  const std::string& error() const { return error_; }
  std::string path() const { return mount_ + "/stick.img"; }
  const std::string& logPath() const { return log_; }
  // The image as the job left it (complete once stopped).
  const std::string& backingPath() const { return backing_; }
  // Unmounts and waits for the recorder; "" or what went wrong.
  std::string stop();

 private:
  std::string mount_, log_, backing_, error_;
  pid_t pid_ = -1;
};

}  // namespace crashtest
