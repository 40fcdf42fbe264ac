// The window with nothing scripted: it lists a virtual stick, "一键制作" with
// the wipe warning answered OK runs the real standard make with the demo
// package, "制作完成" follows, and independent tools read the made stick.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "app/qzqvzere.h"
#include "maker/job_log.h"
#include "tests/make/make_test_support.h"
#include "window_test_support.h"

using namespace testsupport;
using maketest::kGiB;

class MakeEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void standardMakeFromTheWindow() {
    TempDir dir;
    PrivateTempDir tmp(dir.file("tmp"));
    const std::string img = dir.file("stick.img");
    QVERIFY(maketest::makeShopStick(img, 2 * kGiB));
    auto stick = std::make_unique<VirtualStick>(img);
    QVERIFY2(stick->number() >= 0, stick->error().c_str());

    QList<bool> reports;
    {
      QZQVZere window;
      window.setMakeResultReporter([&reports](bool ok) { reports << ok; });
      window.setPollInterval(250);
      window.show();
      auto* combo = window.findChild<QComboBox*>(QStringLiteral("comboBox"));
      auto* begin = window.findChild<QPushButton*>(QStringLiteral("btnBegin"));
      QCOMPARE(combo->count(), 1);
      QVERIFY2(combo->itemText(0).contains(QStringLiteral("(hd%1) STICK (2.00GB)").arg(stick->number())),
               qPrintable(combo->itemText(0)));
      QCOMPARE(begin->text(), QStringLiteral("一键制作"));  // FAT32: no lossless make

      BoxAnswerer boxes;
      boxes.queue(QMessageBox::Ok);  // the wipe warning
      boxes.queue(QMessageBox::Ok);  // the outcome
      begin->click();
      QTRY_VERIFY_WITH_TIMEOUT(boxes.seen().size() == 2, 600000);
      QCOMPARE(boxes.seen()[0].title, QStringLiteral("警告"));
      QCOMPARE(boxes.seen()[1].title, QStringLiteral("提示"));
      QCOMPARE(boxes.seen()[1].text, QStringLiteral("制作完成"));
      QTRY_VERIFY(begin->isEnabled());
      QCOMPARE(reports, QList<bool>{true});
      // The list was read again: the stick now carries the made data partition.
      QVERIFY2(combo->itemText(0).contains(QStringLiteral("(hd%1) VostrelU盘 (2.00GB)").arg(stick->number())),
               qPrintable(combo->itemText(0)));
    }

    // Detached, the layer has finished its routes onto the stick's volumes.
    stick.reset();
    QVERIFY(loopDevicesBackedUnder(dir.path()).empty());

    // What the standard make leaves, read by sfdisk, fsck.fat, mtools, blkid
    // and ntfs-3g.
    const std::vector<maketest::Partition> table = maketest::readTable(img);
    QCOMPARE(table.size(), size_t(2));
    QCOMPARE(table[0].start, uint64_t(2048));
    QCOMPARE(table[0].type, 0x07u);
    QCOMPARE(table[1].type, 0x1Bu);
    QCOMPARE(table[1].size, uint64_t(819200));
    QCOMPARE(table[1].start + table[1].size, uint64_t(2 * kGiB / 512));

    const std::string uefi = dir.file("uefi.img");
    QVERIFY(maketest::copyRegion(img, table[1].start, table[1].size, uefi));
    const ToolResult fsck = runTool("fsck.fat", {"-n", uefi});
    QVERIFY2(fsck.exitCode == 0, fsck.output.c_str());
    const std::string listing = runTool("mdir", {"-i", uefi, "-/", "-b", "::"}).output;
    for (const char* path : {"::/efi/boot/bootx64.efi", "::/boot/boot.sdi", "::/sources/linux", "::/UPverify.txt"})
      QVERIFY2(listing.find(path) != std::string::npos, path);

    const uint64_t dataOffset = table[0].start * 512;
    QCOMPARE(QString::fromStdString(blkidValue(img, dataOffset, "TYPE")), QStringLiteral("ntfs"));
    QCOMPARE(QString::fromStdString(blkidValue(img, dataOffset, "LABEL")), QStringLiteral("VostrelU盘"));
    {
      // The decoration came from the job's end, before the window's poll saw it.
      LoopGuard loop(img, dataOffset, table[0].size * 512, true);
      QVERIFY(loop.ok());
      MountGuard mount(dir.file("data"));
      QVERIFY(mountNtfsReadOnly(loop.path(), mount.path()));
      QCOMPARE(QString::fromStdString(maketest::readText(mount.path() + "/autorun.inf")),
               QStringLiteral("[autorun]\r\nICON=zqvu.ico\r\nIconIndex=0"));
      QVERIFY(!maketest::readBytes(mount.path() + "/GHO/GHO.ico").empty());
    }
  }

  // A stick the system holds read-only (an immutable image stands in for a
  // write-protect switch: it is attached read-only) is listed as
  // write-protected; its lossless make is asked for, refused before any
  // write with the write-protect advice, and no standard make is offered,
  // which could not help.
  void writeProtectedStick() {
    TempDir dir;
    PrivateTempDir tmp(dir.file("tmp"));
    maketest::DataHome data(dir.file("data"));
    const std::string img = dir.file("stick.img");
    QVERIFY(makeSparseImage(img, 2 * kGiB));
    QVERIFY(partitionImage(img, "label: dos\nstart=2048, type=7\n"));
    QVERIFY(formatRegion(img, 1024 * 1024, 2 * kGiB - 1024 * 1024, FileSystem::Ntfs, "DATA"));
    const std::string before = maketest::imageDigest(img);
    struct Immutable {
      std::string path;
      bool ok;
      explicit Immutable(std::string p) : path(std::move(p)), ok(runTool("chattr", {"+i", path}).exitCode == 0) {}
      ~Immutable() { runTool("chattr", {"-i", path}); }
    } immutable(img);
    if (!immutable.ok) QSKIP("the test's file system keeps no immutable flag");
    auto stick = std::make_unique<VirtualStick>(img);
    QVERIFY2(stick->number() >= 0, stick->error().c_str());

    BoxAnswerer boxes;
    {
      QZQVZere window;
      window.setMakeResultReporter([](bool) {});
      window.setPollInterval(250);
      window.show();
      auto* combo = window.findChild<QComboBox*>(QStringLiteral("comboBox"));
      auto* begin = window.findChild<QPushButton*>(QStringLiteral("btnBegin"));
      QVERIFY2(combo->itemText(0).endsWith(QStringLiteral("[写保护]")), qPrintable(combo->itemText(0)));
      QCOMPARE(begin->text(), QStringLiteral("无损制作"));
      boxes.queue(QMessageBox::Ok);  // the lossless question
      boxes.queue(QMessageBox::Ok);  // the outcome
      begin->click();
      QTRY_VERIFY_WITH_TIMEOUT(boxes.seen().size() == 2, 300000);
      QTRY_VERIFY(begin->isEnabled());
    }
    stick.reset();
    const BoxAnswerer::Box& box = boxes.seen()[1];
    QCOMPARE(box.title, QStringLiteral("错误"));
    QVERIFY2(box.text.startsWith(QStringLiteral("制作失败：U盘处于写保护状态")), qPrintable(box.text));
    QVERIFY(!box.buttons.testFlag(QMessageBox::Yes));  // no standard make offered
    QVERIFY2(box.detailedText.contains(QStringLiteral("write-protected")), qPrintable(box.detailedText));
    QCOMPARE(maketest::imageDigest(img), before);  // untouched
  }

  // A make whose 7-Zip fails: the box says "制作失败" and what to do, and its
  // detailed text is the job's reason, which names the program, its exit
  // code and its last words and closes the job's log, and the log's path.
  void failedMakeShowsTheReason() {
    TempDir dir;
    PrivateTempDir tmp(dir.file("tmp"));
    maketest::DataHome data(dir.file("data"));
    const std::string img = dir.file("stick.img");
    QVERIFY(maketest::makeShopStick(img, 2 * kGiB));
    auto sevenZip = std::make_unique<maketest::FailingSevenZip>(dir.file("fakes"));
    QVERIFY(sevenZip->ok());
    auto stick = std::make_unique<VirtualStick>(img);
    QVERIFY2(stick->number() >= 0, stick->error().c_str());

    BoxAnswerer boxes;
    {
      QZQVZere window;
      window.setMakeResultReporter([](bool) {});
      window.setPollInterval(250);
      window.show();
      auto* begin = window.findChild<QPushButton*>(QStringLiteral("btnBegin"));
      boxes.queue(QMessageBox::Ok);  // the wipe warning
      boxes.queue(QMessageBox::Ok);  // the outcome
      begin->click();
      QTRY_VERIFY_WITH_TIMEOUT(boxes.seen().size() == 2, 300000);
      QTRY_VERIFY(begin->isEnabled());
    }
    sevenZip.reset();
    stick.reset();

    const BoxAnswerer::Box& box = boxes.seen()[1];
    QCOMPARE(box.title, QStringLiteral("错误"));
    QCOMPARE(box.text, QStringLiteral("制作失败：向U盘的UEFI启动分区写入启动文件失败。请换一个U盘再试；仍然失败请把下面的日志发给我们。"));
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Open);  // the log's folder is one button away
    QCOMPARE(box.captions[QMessageBox::Open], QStringLiteral("打开日志文件夹"));
    for (const QString& part : {QStringLiteral("结果代码 8"), QString::fromStdString(dir.file("fakes") + "/7z"),
                                QStringLiteral("exited with code 2"), QString::fromUtf8(maketest::kFailingSevenZipWords)})
      QVERIFY2(box.detailedText.contains(part), qPrintable(part + " not in\n" + box.detailedText));
    const std::string log = maketest::readText(lastJobLogPath());
    QCOMPARE(QString::fromStdString(maketest::logReason(log)) + QStringLiteral("\n\n日志：") +
                 QString::fromStdString(lastJobLogPath()),
             box.detailedText);
  }
};

QTEST_MAIN(MakeEndToEndTest)
#include "test_make_end_to_end.moc"
