#pragma once
// One start-page tip: what its button shows and what a click opens.
#include <QString>

struct TipEntry {
  QString icon;   // address of the button icon
  QString title;  // button text
  QString url;    // what a click opens; empty until the start page answered
  bool inApp = true;  // true: the program's help view, false: the system browser
};
