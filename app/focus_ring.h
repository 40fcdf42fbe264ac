#pragma once
// A frame drawn around the widget that has the keyboard focus, over whatever
// the style sheets draw: the window's controls style away the toolkit's own
// focus marks. It shows while the focus moves by keyboard and hides when the
// mouse takes it.
#include <QPointer>
#include <QWidget>

class FocusRing : public QWidget {
  Q_OBJECT
 public:
  // Watches the focus inside window; the ring is a child of it.
  explicit FocusRing(QWidget* window);

  // The widget framed now, or null when the ring is hidden.
  QWidget* framed() const { return isVisible() ? target.data() : nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow(QWidget* widget);
  void place();

  QPointer<QWidget> target;
};
