#pragma once
// The online test bed with the main window on it: the window a test opens is
// closed before the bed is taken down.
#include <QString>

#include "app/qzqvzere.h"
#include "online_test_bed.h"

class OnlineWindowTest : public OnlineTest {
  Q_OBJECT

 protected:
  QZQVZere* window = nullptr;

  template <typename T>
  T* child(const QString& name) {
    return window->findChild<T*>(name);
  }

  // The window as it comes up, on its start page.
  void startWindow() {
    window = new QZQVZere;
    window->show();
  }

 protected slots:
  void cleanup() {
    delete window;
    window = nullptr;
    OnlineTest::cleanup();
  }
};
