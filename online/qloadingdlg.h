#pragma once
// A grey overlay with a message in its centre, laid over a page while the
// page waits for the service. At most one exists in the program at a time.
#include <QString>
#include <QWidget>

class QLabel;

class QLoadingDlg : public QWidget {
  Q_OBJECT

 public:
  explicit QLoadingDlg(QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const;

 protected:
  // Keeps covering the parent when the parent is resized.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* cover;
  QLabel* labelMsg;
};

// Lays an overlay over parent's whole rectangle. False when one is already
// open or parent is null.
bool showLoading(QWidget* parent);
// Changes the open overlay's message; nothing when none is open.
void setLoadingText(const QString& text);
// Closes and destroys the open overlay; false when none is open.
bool hideLoading();
// The open overlay, or null.
QLoadingDlg* currentLoading();
