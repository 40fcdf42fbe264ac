#pragma once
// Stand-ins for what a user and the desktop do while a widget test runs: the
// system browser, and a user answering message boxes and watching modal
// dialogs.
#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <functional>

// Stands in for the system browser: records what the program opens.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  UrlRecorder() {
    QDesktopServices::setUrlHandler("http", this, "open");
    QDesktopServices::setUrlHandler("https", this, "open");
  }
  ~UrlRecorder() override {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
  }
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

// Answers every message box with the given button (OK where the box has no
// such button) and keeps "title|text" of each.
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer(answer) {
    connect(&timer, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      seen << box->windowTitle() + "|" + box->text();
      if (QAbstractButton* b = box->button(this->answer))
        b->click();
      else
        box->button(QMessageBox::Ok)->click();
    });
    timer.start(20);
  }
  QStringList seen;

 private:
  QMessageBox::StandardButton answer;
  QTimer timer;
};

// Calls watch every 10 ms with the active modal widget (or null) until it
// returns true. Lets a test look into a dialog whose exec() is running.
class ModalWatcher : public QObject {
 public:
  explicit ModalWatcher(std::function<bool(QWidget*)> watch) : watch(std::move(watch)) {
    connect(&timer, &QTimer::timeout, this, [this] {
      if (this->watch(QApplication::activeModalWidget())) timer.stop();
    });
    timer.start(10);
  }
  bool done() const { return !timer.isActive(); }

 private:
  std::function<bool(QWidget*)> watch;
  QTimer timer;
};

// A PNG of the given size in one colour.
inline QByteArray pngBytes(int width, int height, QColor colour = Qt::blue) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}
