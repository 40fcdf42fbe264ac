#pragma once
// What every window test stands in: its own reference service with the
// program pointed at it, a fresh working directory (the program reads "res"
// and writes "cache" there) and the process's reporter. Built in a test's
// init and deleted in its cleanup, after the window.
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "online/qxstate.h"
#include "ref_service.h"

class OnlineTestBed {
 public:
  OnlineTestBed() : oldDir(QDir::currentPath()) {
    if (service.ok()) service.pointProgramHere();
    QDir::setCurrent(workDir.path());
    g_qxState = new QXState;
  }
  ~OnlineTestBed() {
    delete g_qxState;
    g_qxState = nullptr;
    QDir::setCurrent(oldDir);
  }
  OnlineTestBed(const OnlineTestBed&) = delete;
  OnlineTestBed& operator=(const OnlineTestBed&) = delete;

  RefService service;

 private:
  QTemporaryDir workDir;
  QString oldDir;
};
