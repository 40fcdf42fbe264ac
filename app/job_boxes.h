#pragma once
// The boxes of the make and reset commands: the toolkit's modal box with the
// window as parent. A box about a stick names it (stickIdentity); where a
// box's text asks the user to click a button, the button bears that name.
#include <QString>

class QWidget;
struct FailureText;

// OK alone. informative: a second paragraph (the stick); detail: behind the
// box's details button. Empty parts are left out.
void tell(QWidget* parent, const QString& title, const QString& text, const QString& informative = QString(),
          const QString& detail = QString());

// A warning before the stick is emptied, with the buttons OK, captioned
// okName (the name the text gives it), and Cancel. True for OK.
bool confirmWipe(QWidget* parent, const QString& text, const QString& okName, const QString& stick);

// Before a lossless make: what it does to the stick, named; "开始制作" and
// "取消", the default. True to start.
bool confirmLossless(QWidget* parent, const QString& text, const QString& stick);

// A lossless make failed: why, and whether to make the stick the standard
// way instead, which empties it. "取消" is the default. True for the
// standard make.
bool offerStandardMake(QWidget* parent, const QString& stick, const FailureText& why);

// A job failed: "<what>：<why, what to do>", the stick, the details; where the
// job wrote a log, a button opens its folder.
void tellFailure(QWidget* parent, const QString& what, const QString& stick, const FailureText& why);

// A job ended well: what, the stick, and what the user can do next.
void tellDone(QWidget* parent, const QString& what, const QString& stick, const QString& next);
