/*
 * Asks whether to restart as administrator and, on yes, has restartCommand build the command line
 * and hands it to the caller's starter, so no process is launched here directly. A QApplication
 * must already exist, since message boxes are shown.
 */
#include "app/rights_prompt.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <cstdio>

#include "disk/device_text.h"
#include "platform/session.h"

namespace {

const char kStickImageSwitch[] = "--stick-image";
// What a window needs to reach the display it was started on.
const char* const kDisplayVariables[] = {"DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"};

}  // namespace

QStringList restartCommand(const QString& program, const QStringList& arguments) {
  QStringList command{QStringLiteral("pkexec")};
  if (!platform::runsFromPackage()) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    command << QStringLiteral("env");
    for (const char* name : kDisplayVariables) {
      const QString key = QString::fromLatin1(name);
      // A variable that is not set is left out rather than passed on empty.
      if (env.contains(key)) command << key + QLatin1Char('=') + env.value(key);
    }
  }
  command << program;
  for (int i = 0; i < arguments.size(); ++i) {
    command << arguments[i];
    // Takes the path along with its switch: in /home/u, "--stick-image a.img" becomes
    // "--stick-image /home/u/a.img". A switch in last place has no path and passes unchanged.
    if (arguments[i] == QLatin1String(kStickImageSwitch) && i + 1 < arguments.size())
      command << QFileInfo(arguments[++i]).absoluteFilePath();
  }
  return command;
}

int offerRestartWithRights(const QString& program, const QStringList& arguments,
                           const ProgramStarter& start) {
  const QString text = QString::fromUtf8(kNoRightsText);
  // Also for the desktop's log, where a window started from the menu writes.
  std::fprintf(stderr, "vostrel: %s\n", kNoRightsText);
  QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), text,
                  QMessageBox::Yes | QMessageBox::No);
  box.setInformativeText(QStringLiteral("是否现在通过 pkexec 以管理员身份重新启动？"));
  box.setDefaultButton(QMessageBox::Yes);
  // Closing the box without an answer counts as no.
  if (box.exec() != QMessageBox::Yes) return 1;

  QStringList command = restartCommand(program, arguments);
  // The starter wants program and arguments apart; pkexec is always the first element.
  const QString pkexec = command.takeFirst();
  if (start(pkexec, command)) return 0;
  QMessageBox::warning(nullptr, QStringLiteral("错误"), QStringLiteral("无法启动 pkexec：") + text,
                       QMessageBox::Ok);
  return 1;
}
