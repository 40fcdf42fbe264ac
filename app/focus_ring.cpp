/*
 * Draws a frame over the focused control by means of a transparent child widget laid on top of the
 * window. An event filter on the whole application drives it: focus events choose the target
 * through follow(), and events that move or hide the target or its ancestors run place() again.
 * place() alone works out the geometry and shows the ring, and paintEvent draws to whatever size
 * it was given.
 */
#include "app/focus_ring.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>

namespace {
constexpr int kRingWidth = 2;
const QColor kRingColour(255, 140, 0);  // orange: seen on the blue header and on the light pages alike
}  // namespace

FocusRing::FocusRing(QWidget* window) : QWidget(window) {
  // The ring covers the whole control, so clicks must pass through it, and without a background
  // the control stays visible inside the frame.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  // An explicit hide keeps Qt from showing the ring together with its parent window.
  hide();
  qApp->installEventFilter(this);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget == this) return false;
  switch (event->type()) {
    case QEvent::FocusIn: {
      // Focus in another window, such as a dialog, leaves the ring as it is.
      if (widget->window() != window()) break;
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                              reason == Qt::ShortcutFocusReason;
      // Focus set by code or by window activation moves a ring already on show but does not bring
      // up a hidden one.
      if (reason == Qt::MouseFocusReason)
        hide();
      else if (byKeyboard || isVisible())
        follow(widget);
      break;
    }
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      // An ancestor's move shifts the target on the window without any event for the target
      // itself.
      if (target && (widget == target || widget->isAncestorOf(target))) place();
      break;
    default:
      break;
  }
  // The filter only watches; returning true would swallow the event for its receiver.
  return false;
}

void FocusRing::follow(QWidget* widget) {
  target = widget;
  place();
}

void FocusRing::place() {
  if (!target || !target->isVisible() || target->window() != window()) {
    hide();
    return;
  }
  // Only the part of the widget that is on show (a control in a scrolled
  // page may be partly hidden), with the ring just outside it.
  const QRect visible = target->visibleRegion().boundingRect();
  if (visible.isEmpty()) {
    hide();
    return;
  }
  const QRect onWindow(target->mapTo(window(), visible.topLeft()), visible.size());
  // A control showing at (10,20) sized 100x30 gets a ring at (8,18) sized 104x34. At the window's
  // edge the ring is cut to the window.
  setGeometry(onWindow.adjusted(-kRingWidth, -kRingWidth, kRingWidth, kRingWidth) & window()->rect());
  raise();
  show();
  update();
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPen pen(kRingColour, kRingWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  // The pen is centred on its line, so the rectangle is drawn 1 pixel inside the widget; otherwise
  // the outer half of the stroke would be clipped.
  painter.drawRect(QRectF(rect()).adjusted(kRingWidth / 2.0, kRingWidth / 2.0, -kRingWidth / 2.0, -kRingWidth / 2.0));
}
