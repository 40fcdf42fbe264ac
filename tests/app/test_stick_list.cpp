// The window's stick list on real virtual sticks made with sfdisk and mkntfs,
// refilled by the kernel's device events.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

#include "app/device_watch.h"
#include "app/qzqvzere.h"
#include "tests/support/test_support.h"

using namespace testsupport;

class StickListTest : public QObject {
  Q_OBJECT

  static QStringList entries(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
  }

 private slots:
  void virtualSticks() {
    TempDir dir;
    // One NTFS partition at 1 MiB labelled DATA (lossless), one blank stick.
    const std::string data = dir.file("data.img");
    const std::string blank = dir.file("blank.img");
    QVERIFY(makeSparseImage(data, 2048 * kMiB));
    QVERIFY(partitionImage(data, "label: dos\nstart=2048, type=7\n"));
    QVERIFY(formatRegion(data, kMiB, 2047 * kMiB, FileSystem::Ntfs, "DATA"));
    QVERIFY(makeSparseImage(blank, 1536 * kMiB));
    auto dataStick = std::make_unique<VirtualStick>(data);
    auto blankStick = std::make_unique<VirtualStick>(blank);
    QVERIFY2(dataStick->number() >= 0, dataStick->error().c_str());
    QVERIFY2(blankStick->number() >= 0, blankStick->error().c_str());

    QZQVZere window;
    int listings = 0;
    window.setDeviceLister([&](UsbDeviceRecord* table, int capacity) {
      ++listings;
      return listUsbDevices(table, capacity);
    });
    window.refreshDevices();
    window.show();
    auto* combo = window.findChild<QComboBox*>(QStringLiteral("comboBox"));
    auto* begin = window.findChild<QPushButton*>(QStringLiteral("btnBegin"));
    auto* tip = window.findChild<QLabel*>(QStringLiteral("label_3"));
    const bool listening = window.findChild<DeviceWatch*>()->isListening();
    if (!listening) qInfo("no device events here: the test refills by hand");

    // The entries show no letter here: the layer's letters are its own.
    const QString dataText = QStringLiteral("^\\(hd%1\\) DATA \\(2\\.00GB\\)$").arg(dataStick->number());
    const QString blankText = QStringLiteral("^\\(hd%1\\) 可移动磁盘 \\(1\\.50GB\\)$").arg(blankStick->number());
    QCOMPARE(combo->count(), 2);
    const int dataIndex = entries(combo).indexOf(QRegularExpression(dataText));
    const int blankIndex = entries(combo).indexOf(QRegularExpression(blankText));
    QVERIFY2(dataIndex >= 0 && blankIndex >= 0, qPrintable(entries(combo).join(" | ")));

    // The first is selected and shows its own indication; so does the second.
    const auto indicationOf = [&](int index) {
      return index == dataIndex ? QStringLiteral("无损制作") : QStringLiteral("一键制作");
    };
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(begin->text(), indicationOf(0));
    combo->setCurrentIndex(1);
    QCOMPARE(begin->text(), indicationOf(1));
    QCOMPARE(tip->styleSheet(), 1 == dataIndex ? QStringLiteral("color: rgb(43, 128, 236);")
                                               : QStringLiteral("color: rgb(255, 103, 103);"));

    // A device event (a third stick arriving) refills the list; the chosen
    // stick stays chosen.
    const QString chosen = combo->currentText();
    {
      const std::string third = dir.file("third.img");
      QVERIFY(makeSparseImage(third, 64 * kMiB));
      VirtualStick thirdStick(third);
      QVERIFY2(thirdStick.number() >= 0, thirdStick.error().c_str());
      if (!listening) window.refreshDevices();
      QTRY_COMPARE(combo->count(), 3);
      QCOMPARE(combo->currentText(), chosen);
      QCOMPARE(begin->text(), indicationOf(1));
    }
    if (!listening) window.refreshDevices();
    QTRY_COMPARE(combo->count(), 2);
    QCOMPARE(combo->currentText(), chosen);

    // A whole image on a loop device that another program attached is no
    // stick of ours: no refill.
    if (listening) {
      const std::string foreign = dir.file("foreign.img");
      QVERIFY(makeSparseImage(foreign, 64 * kMiB));
      const int before = listings;
      {
        LoopGuard loop(foreign);
        QVERIFY(loop.ok());
        QTest::qWait(1500);
      }
      QTest::qWait(1500);
      QCOMPARE(listings, before);
    }

    // The chosen stick pulled: the first entry.
    (1 == dataIndex ? dataStick : blankStick).reset();
    if (!listening) window.refreshDevices();
    QTRY_COMPARE(combo->count(), 1);
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(begin->text(), indicationOf(0));

    // All gone: the single entry, the button as it was, no warning about a
    // stick.
    const QString beginBefore = begin->text();
    dataStick.reset();
    blankStick.reset();
    if (!listening) window.refreshDevices();
    QTRY_COMPARE(entries(combo), QStringList{QStringLiteral("请插入用来制作的U盘！")});
    QCOMPARE(begin->text(), beginBefore);
    QCOMPARE(tip->text(), QString());
    QVERIFY(loopDevicesBackedUnder(dir.path()).empty());
  }
};

QTEST_MAIN(StickListTest)
#include "test_stick_list.moc"
