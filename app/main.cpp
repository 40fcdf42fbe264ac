// Entry point: the installer's and uninstaller's switches, or the window.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/qt_chinese.h"
#include "app/qzqvzere.h"
#include "online/qxstate.h"
#include "online/service_settings.h"
#include "platform/error.h"
#include "platform/session.h"
#include "platform/virtual_stick.h"

#include "platform/files.h"

#ifdef Q_OS_LINUX
#include <memory>

#include "app/engine_job.h"
#include "app/rights_prompt.h"
#include "platform/engine_channel.h"
#include "platform/system.h"
#endif

namespace {

const char kInstall[] = "/install";
const char kUninstall[] = "/uninstall";
const char kUninstallState[] = "/uninstall_state";
const char kUninstallCopy[] = "uninstallStater.exe";
const char kUninstallSettings[] = "uninstallStater.conf";

int reportUninstall(QApplication* app, const QString& settingsPath);

#ifdef Q_OS_WIN
// On Windows the program runs from its folder with Qt's DLLs and plugins
// beside it: a lone copy elsewhere would not start, and one that did could
// not delete itself. The uninstaller waits for this process, which reports
// the removal from where it stands (the reporter bounds the wait), and then
// deletes the folder: nothing is left behind.
int handOverUninstall(QApplication* app, const QString& settingsPath) { return reportUninstall(app, settingsPath); }
#else
// The uninstaller deletes the program folder, so the report runs from a copy
// in the temporary folder, with a copy of the service settings beside it
// (the folder's service.conf goes with the folder). Failures are not looked
// at: the hand-over ends with 0 whatever happened.
int handOverUninstall(QApplication* app, const QString& settingsPath) {
  const QString copy = QDir::temp().filePath(QString::fromLatin1(kUninstallCopy));
  const QString settingsCopy = QDir::temp().filePath(QString::fromLatin1(kUninstallSettings));
  QFile::remove(copy);
  QFile::remove(settingsCopy);
  QFile::copy(QCoreApplication::applicationFilePath(), copy);
  QStringList arguments{QString::fromLatin1(kUninstallState)};
  if (QFile::exists(settingsPath) && QFile::copy(settingsPath, settingsCopy)) arguments << settingsCopy;
  QProcess::startDetached(copy, arguments);
  delete app;
  return 0;
}
#endif

// The settings file the program reads at start: the one the uninstaller's
// hand-over names after "/uninstall_state", else the program's own.
QString settingsPathFor() {
  // Qt's arguments: Windows hands them over in UTF-16, a path among them.
  const QStringList arguments = QCoreApplication::arguments();
  for (int i = 1; i + 1 < arguments.size(); ++i)
    if (arguments[i] == QLatin1String(kUninstallState)) return arguments[i + 1];
  return QString::fromStdString(platform::serviceSettingsPath());
}

// The reporter ends the loop when the uninstall reply has come (or when its
// own bound on the wait runs out).
int reportUninstall(QApplication* app, const QString& settingsPath) {
  // Read at start; the hand-over's copy is not needed after that.
  if (settingsPath != QString::fromStdString(platform::serviceSettingsPath())) QFile::remove(settingsPath);
  g_qxState->sendUninstall();
  const int result = app->exec();
  delete g_qxState;
  g_qxState = nullptr;
  delete app;
  return result;
}

// "--stick-image FILE", repeatable: images to present as virtual sticks, for
// demos and tests. Not one of the installer's switches; the scan below
// ignores both words.
// Taken from Qt's arguments, which Windows hands over in UTF-16: the narrow
// ones are in the ANSI code page there.
std::vector<std::string> stickImages() {
  std::vector<std::string> images;
  const QStringList arguments = QCoreApplication::arguments();
  for (int i = 1; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--stick-image")) images.push_back(arguments[++i].toStdString());
  }
  return images;
}

#ifdef Q_OS_LINUX

// "--windows-xp": take the Windows XP path (the formatting tool ZQV.dll beside
// the executable, no lossless make), as the program does on Windows XP. A
// test switch: the shipped window knows no such switch.
bool windowsXpSwitch(int argc, char** argv) {
#ifdef VOSTREL_TEST_HOOKS
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--windows-xp") == 0) return true;
#else
  (void)argc;
  (void)argv;
#endif
  return false;
}

// Without the rights to open disks the window could list no stick: the user
// is asked to start it again as administrator instead.
int restartWithRights(QApplication* app) {
  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();
  const int result = offerRestartWithRights(
      QCoreApplication::applicationFilePath(), arguments,
      [](const QString& program, const QStringList& args) { return QProcess::startDetached(program, args); });
  delete g_qxState;
  g_qxState = nullptr;
  delete app;
  return result;
}

// Run as the user, the window hands every disk job to the engine helper,
// started through pkexec when the window first needs it.
std::unique_ptr<EngineClient> engineClientFor(bool windowsXp) {
  std::vector<std::string> command{"pkexec", platform::engineHelperPath()};
  if (windowsXp) command.push_back("--windows-xp");
  return std::make_unique<EngineClient>(command);
}

bool attachStickImages(const std::vector<std::string>& images, EngineClient* client) {
  bool all = true;
  for (const std::string& image : images) {
    if ((client ? client->attachStick(image) : platform::attachVirtualStick(image)) < 0) {
      std::fprintf(stderr, "vostrel: cannot attach %s: %s\n", image.c_str(), platform::lastError().c_str());
      all = false;
    }
  }
  return all;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Sizes in the forms are pixels of a 96 dpi screen; on a larger text scale
  // everything grows together, by the scale as it is (1.5, not rounded to 2).
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#ifdef Q_OS_WIN
  // Qt's plugins only from the program's own folder: the window runs as
  // administrator and must not load a DLL from a folder the user names
  // (QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH) or may create (the path
  // Qt was built for, on the current drive).
  qunsetenv("QT_PLUGIN_PATH");
  qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
  QCoreApplication::setLibraryPaths({QString::fromStdString(platform::executableDirectory()) +
                                     QStringLiteral("plugins")});
#endif
  QApplication* app = new QApplication(argc, argv);
  installQtChinese(app);
  // Before the first request, the install report among them.
  const QString settingsPath = settingsPathFor();
  const QString settingsProblem = ServiceSettings::useFile(settingsPath);
  if (!settingsProblem.isEmpty())
    std::fprintf(stderr, "vostrel: service settings %s; the built-in addresses are used\n",
                 settingsProblem.toLocal8Bit().constData());
  g_qxState = new QXState();

  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], kInstall) == 0)
      g_qxState->sendInstall();
    else if (std::strcmp(argv[i], kUninstall) == 0)
      return handOverUninstall(app, settingsPath);
    else if (std::strcmp(argv[i], kUninstallState) == 0)
      return reportUninstall(app, settingsPath);
  }

#ifdef Q_OS_LINUX
  // Without root the disk work goes to the helper; only a window without its
  // helper beside it offers to start again as administrator.
  const bool asUser = !platform::hasDiskRights();
  if (asUser && !platform::fileExists(platform::engineHelperPath())) return restartWithRights(app);
  // Before the window's first listing, which decides whether a stick is
  // offered the lossless make.
  const bool windowsXp = windowsXpSwitch(argc, argv);
  if (windowsXp) platform::setWindowsXpOverride(true);
  std::unique_ptr<EngineClient> engineClient = asUser ? engineClientFor(windowsXp) : nullptr;
  std::unique_ptr<HelperJob> helperJob =
      asUser ? std::make_unique<HelperJob>(*engineClient, BootStickMaker().archivePath()) : nullptr;
#endif

  g_qxState->checkUpdate();
  QZQVZere* window = new QZQVZere();
#ifdef Q_OS_LINUX
  if (asUser) handDiskWorkToHelper(*window, *engineClient, *helperJob);
#endif
  window->setWindowFlags(Qt::FramelessWindowHint);
  window->show();
  g_qxState->sendUserInfo();

#ifdef Q_OS_LINUX
  // Announced like any device change, after the window's own first listing.
  const std::vector<std::string> images = stickImages();
  if (!images.empty()) {
    attachStickImages(images, engineClient.get());
    window->refreshDevices();
  }
#else
  // The process attaches them itself (file-backed sticks under wine).
  bool attached = false;
  for (const std::string& image : stickImages()) {
    if (platform::attachVirtualStick(image) >= 0)
      attached = true;
    else
      std::fprintf(stderr, "vostrel: cannot attach %s: %s\n", image.c_str(), platform::lastError().c_str());
  }
  if (attached) window->refreshDevices();
#endif

  const int result = app->exec();
  delete g_qxState;
  g_qxState = nullptr;
  delete window;
  delete app;
  return result;
}
