#pragma once
// What the engine helper does with one request from the window: the window's
// job interface (list, make, reset, verify, poll) over the engine, with every
// fact that decides a write checked here, as root, whatever the window sent:
// the disk is a stick the engine itself lists, a package is a plain file the
// window opened for reading, a stick image one it opened for writing, and
// only one job runs at a time.
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "disk/usb_device_record.h"
#include "maker/boot_stick_maker.h"
#include "maker/engine_protocol.h"
#include "platform/engine_channel.h"

class EngineService {
 public:
  EngineService();
  ~EngineService();

  // files: what came along with the request (the decoder has already
  // checked the request's form).
  engine::Reply handle(const engine::Request& request, std::vector<platform::PassedFile>& files);
  bool jobRunning() const;
  // Waits for a running job to end (its ending, the decoration included, is
  // the job's own).
  void finishRunningJob();

 private:
  engine::Reply list();
  engine::Reply startMake(const engine::Request& request, platform::PassedFile package);
  engine::Reply startReset(const engine::Request& request);
  engine::Reply verify(const engine::Request& request, platform::PassedFile package);
  engine::Reply poll();
  engine::Reply attachStick(platform::PassedFile image);
  // The stick the request names (by device path, number or both) among the
  // sticks the engine lists now, still the one the window chose (size,
  // serial, image file); else why not, and nothing in stick.
  std::string findStick(const engine::Request& request, UsbDeviceRecord* stick) const;
  // findStick, and for a job that writes: a stick that a lossless make left
  // half-way gets its own table back first, and is then not the stick the
  // user chose from; the job waits for the user to look again.
  std::string takeStick(const engine::Request& request, UsbDeviceRecord* stick);
  void aimAt(const UsbDeviceRecord& stick);
  void forgetRuns();

  // The outside programs run since the last poll (heard on the worker's
  // thread), handed to the window with the next poll's reply.
  struct Runs {
    std::mutex mutex;
    std::deque<platform::ProgramRun> queue;
  };
  std::shared_ptr<Runs> runs_ = std::make_shared<Runs>();
  int runListener_ = 0;

  BootStickMaker maker_;
  // The running (or last) job's package, open for as long as the job may
  // read it.
  platform::PassedFile package_;
};
