#pragma once
// What every online test stands in: its own reference service with the
// program pointed at it, a fresh working directory (the program writes
// "cache" there, and it stands for the program's own folder, whose "res" the
// program reads) and the process's reporter.
//
// A test class derives from OnlineTest (or OnlineWindowTest, for the main
// window) and gets a fresh test bed for every test function; it is taken down
// after the function, pass or fail. A class with its own init or cleanup calls
// the base's: init first, cleanup last.
#include <QDir>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "online/qxstate.h"
#include "platform/files.h"
#include "ref_service.h"

class OnlineTestBed {
 public:
  OnlineTestBed() : oldDir(QDir::currentPath()) {
    if (service.ok()) service.pointProgramHere();
    QDir::setCurrent(workDir.path());
    platform::setProgramFolderForTesting(workDir.path().toStdString());
    g_qxState = new QXState;
  }
  ~OnlineTestBed() {
    delete g_qxState;
    g_qxState = nullptr;
    platform::setProgramFolderForTesting(std::string());
    QDir::setCurrent(oldDir);
  }
  OnlineTestBed(const OnlineTestBed&) = delete;
  OnlineTestBed& operator=(const OnlineTestBed&) = delete;

  RefService service;
  QString workPath() const { return workDir.path(); }

 private:
  QTemporaryDir workDir;
  QString oldDir;
};

class OnlineTest : public QObject {
  Q_OBJECT

 protected:
  std::unique_ptr<OnlineTestBed> bed;
  RefService* service = nullptr;

 protected slots:
  void init() {
    bed = std::make_unique<OnlineTestBed>();
    service = &bed->service;
    QVERIFY2(service->ok(), "reference service did not start");
  }
  void cleanup() {
    service = nullptr;
    bed.reset();
  }
};
