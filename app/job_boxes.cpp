/*
 * Builds the message boxes shown before and after a job. Each box lives on the stack and runs
 * modally, so a call returns only once the user has answered. The questions return true for the
 * accepting button alone; Cancel is both the default and the escape button, so a stray Enter or
 * Escape starts nothing. fill() adds the secondary texts and the minimum width and comes last
 * before exec().
 */
#include "app/job_boxes.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>

#include "app/failure_text.h"

namespace {

// Wide enough for its title and a stick's name on one line.
constexpr int kBoxMinimumWidth = 420;

// The width is forced from inside the layout, because QMessageBox sizes itself from its layout. An
// empty spacer goes into a new row below the last one, across all columns, and the layout takes
// ownership of it. A box whose layout is not a grid keeps its own width.
void keepWide(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(kBoxMinimumWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                grid->rowCount(), 0, 1, grid->columnCount());
}

// The texts go in before keepWide(), since setting them can make the box rebuild its layout and
// lose the spacer.
void fill(QMessageBox& box, const QString& informative, const QString& detail) {
  if (!informative.isEmpty()) box.setInformativeText(informative);
  if (!detail.isEmpty()) box.setDetailedText(detail);
  keepWide(box);
}

}  // namespace

void tell(QWidget* parent, const QString& title, const QString& text, const QString& informative,
          const QString& detail) {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box.setDefaultButton(QMessageBox::Ok);
  fill(box, informative, detail);
  box.exec();
}

bool confirmWipe(QWidget* parent, const QString& text, const QString& okName, const QString& stick) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), text, QMessageBox::Ok | QMessageBox::Cancel, parent);
  // Only the caption changes; the button is still QMessageBox::Ok, which is what the result is
  // compared with.
  box.button(QMessageBox::Ok)->setText(okName);
  box.setDefaultButton(QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  fill(box, stick, QString());
  return box.exec() == QMessageBox::Ok;
}

bool confirmLossless(QWidget* parent, const QString& text, const QString& stick) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("无损制作"), text, QMessageBox::Ok | QMessageBox::Cancel,
                  parent);
  box.button(QMessageBox::Ok)->setText(QStringLiteral("开始制作"));
  box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
  box.setDefaultButton(QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  fill(box, stick, QString());
  return box.exec() == QMessageBox::Ok;
}

// Accepting leads to a wipe, so the accepting caption says so. why.retryHelps is not looked at
// here: whether the offer makes sense is for the caller to decide.
bool offerStandardMake(QWidget* parent, const QString& stick, const FailureText& why) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("错误"),
                  QStringLiteral("尝试无损分区失败：") + why.headline +
                      QStringLiteral("\n\n是否使用常规方案制作U盘？\n注意：使用常规方案将清空U盘数据！"),
                  QMessageBox::Yes | QMessageBox::Cancel, parent);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("常规制作（清空U盘）"));
  box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
  box.setDefaultButton(QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  fill(box, stick, why.details);
  return box.exec() == QMessageBox::Yes;
}

void tellFailure(QWidget* parent, const QString& what, const QString& stick, const FailureText& why) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), what + QStringLiteral("：") + why.headline,
                  QMessageBox::Ok, parent);
  box.setDefaultButton(QMessageBox::Ok);
  // The button exists only when there is a folder to open, so the Open result below cannot come
  // with an empty path.
  if (!why.logFolder.isEmpty()) {
    box.addButton(QMessageBox::Open);
    box.button(QMessageBox::Open)->setText(QStringLiteral("打开日志文件夹"));
  }
  fill(box, stick, why.details);
  // The folder is opened after the box has closed, so the box is not left waiting over it.
  if (box.exec() == QMessageBox::Open) QDesktopServices::openUrl(QUrl::fromLocalFile(why.logFolder));
}

// The stick's name and the next step share the informative text, parted by a blank line; no
// details are passed, so there is no details button.
void tellDone(QWidget* parent, const QString& what, const QString& stick, const QString& next) {
  tell(parent, QStringLiteral("提示"), what, stick + QStringLiteral("\n\n") + next);
}
