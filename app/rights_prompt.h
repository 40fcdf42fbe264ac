#pragma once
// The window needs the rights to open disks: without them it could list no
// stick. Started without them, it says so and offers to start itself again
// through pkexec, which asks for the administrator password.
#include <QString>
#include <QStringList>
#include <functional>

// Starts a program detached; true when it started.
using ProgramStarter = std::function<bool(const QString& program, const QStringList& arguments)>;

// The command that starts the program again as administrator: pkexec with the
// program and its arguments (virtual stick images made absolute, as pkexec
// starts in another folder). The program outside its package folder, where no
// policy of ours lets pkexec keep the display, gets the display through env.
QStringList restartCommand(const QString& program, const QStringList& arguments);

// Asks, with no window behind it; on yes starts restartCommand. Returns the
// exit status of this process, which then ends: 0 when the new one started,
// 1 when the user declined or pkexec could not be started.
int offerRestartWithRights(const QString& program, const QStringList& arguments,
                           const ProgramStarter& start);
