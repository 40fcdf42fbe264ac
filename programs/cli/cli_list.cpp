/*
 * Turns the listed sticks into a JSON object or an aligned text table on standard output. cliList
 * reads the arguments, attaches the stick images and only then asks for the listing, so that
 * images can appear in it. Each record becomes a Row, and one of the two printers writes them all.
 * The StickOptions object has to live through the listing, because its destructor detaches the
 * images. An empty listing still returns 0.
 */
#include "programs/cli/cli_list.h"
#include "programs/cli/cli_exit_codes.h"

#include <algorithm>
#include <cstdio>

#include "disk/device_text.h"
#include "disk/made_stick.h"
#include "disk/usb_device_record.h"
#include "maker/stick_list.h"
#include "platform/system.h"
#include "programs/cli/cli_help.h"
#include "programs/cli/cli_stick.h"

namespace {

constexpr int kTableSize = 10;  // the window's stick table

// The table prints device, name and onIt; the JSON takes the raw fields from record and shares
// only onIt.
struct Row {
  UsbDeviceRecord record;
  MadeStick made;
  std::string device;
  std::string name;
  std::string onIt;
};

// Vendor "Acme" and model "Disk" give "Acme Disk". A model alone gets no leading space, and "-"
// keeps the column from being blank.
std::string nameOf(const UsbDeviceRecord& r) {
  std::string name = r.vendor;
  if (!r.model.empty()) name += (name.empty() ? "" : " ") + r.model;
  return name.empty() ? "-" : name;
}

// A device path wins over a letter. Letter 'E' gives "E:", and '?' stands for no letter.
std::string deviceOf(const UsbDeviceRecord& r) {
  if (!r.devicePath.empty()) return r.devicePath;
  if (r.letter != '?') return std::string(1, r.letter) + ":";
  return "-";
}

// The made test comes first, so a made stick without a letter is not described as RAW.
std::string onItText(const UsbDeviceRecord& r, const MadeStick& made) {
  if (made.made) {
    std::string text = "已由 Vostrel 制作，安装包格式 " + made.versionText();
    // The program's own format is named only when the stick's differs from it.
    if (!made.currentVersion) text += "（本程序制作 " + packageFormatVersion() + " 格式）";
    return text;
  }
  if (r.letter == '?') return "普通U盘，没有在用的文件系统（RAW）";
  std::string text = "普通U盘，" + (r.fileSystem.empty() ? std::string("没有文件系统") : r.fileSystem);
  if (!r.label.empty()) text += " \"" + r.label + "\"";
  if (r.losslessOk) text += "，可无损制作";
  return text;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the test below 0x20
    // and be escaped. As unsigned they are copied unchanged.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// The drive letter the system shows the stick's volume under; null where the
// system has none (the layer's own letters are no name the user knows).
std::string letterJson(const UsbDeviceRecord& r) {
  if (r.letter == '?' || !platform::systemHasDriveLetters()) return "null";
  return jsonString(std::string(1, r.letter));
}

// Each record after the first writes its comma in front, so none trails. No rows give {"sticks":
// []}.
void printJson(const std::vector<Row>& rows) {
  std::printf("{\"sticks\": [");
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const UsbDeviceRecord& r = row.record;
    // The arguments must follow the order of the format string. The temporary strings behind
    // c_str() live until printf returns. The null values are printed without quotes, so they do
    // not go through jsonString.
    std::printf("%s\n  {\"disk\": %d, \"device\": %s, \"image\": %s, \"vendor\": %s, \"model\": %s, "
                "\"sizeBytes\": %llu, \"size\": %s, \"letter\": %s, \"label\": %s, \"fileSystem\": %s, "
                "\"made\": %s, \"packageFormat\": %s, \"losslessPossible\": %s, \"writeProtected\": %s, \"onIt\": %s}",
                i ? "," : "", r.diskNumber, jsonString(r.devicePath).c_str(), jsonString(r.imagePath).c_str(),
                jsonString(r.vendor).c_str(), jsonString(r.model).c_str(),
                static_cast<unsigned long long>(r.sizeBytes), jsonString(sizeText(r.sizeBytes)).c_str(),
                letterJson(r).c_str(),
                jsonString(r.label).c_str(), jsonString(r.fileSystem).c_str(), row.made.made ? "true" : "false",
                row.made.made ? jsonString(row.made.versionText()).c_str() : "null",
                r.losslessOk ? "true" : "false", r.writeProtected ? "true" : "false", jsonString(row.onIt).c_str());
  }
  std::printf("%s]}\n", rows.empty() ? "" : "\n");
}

void printTable(const std::vector<Row>& rows) {
  if (rows.empty()) {
    std::printf("%s\n", kNoStickText);
    return;
  }
  // The starting widths are no smaller than the headings, 6 for DEVICE and 4 for SIZE, so short
  // values cannot shift the columns.
  size_t deviceWidth = 6, nameWidth = 14, sizeWidth = 4;
  for (const Row& row : rows) {
    deviceWidth = std::max(deviceWidth, row.device.size());
    nameWidth = std::max(nameWidth, row.name.size());
    sizeWidth = std::max(sizeWidth, sizeText(row.record.sizeBytes).size());
  }
  // The * in a printf width takes an int, not a size_t.
  const int dw = static_cast<int>(deviceWidth), nw = static_cast<int>(nameWidth),
            sw = static_cast<int>(sizeWidth);
  std::printf("%-4s  %-*s  %-*s  %*s  %s\n", "DISK", dw, "DEVICE", nw, "MAKER, MODEL", sw, "SIZE", "ON IT");
  for (const Row& row : rows)
    std::printf("%-4d  %-*s  %-*s  %*s  %s\n", row.record.diskNumber, dw, row.device.c_str(), nw,
                row.name.c_str(), sw, sizeText(row.record.sizeBytes).c_str(), row.onIt.c_str());
  for (const Row& row : rows)
    if (!row.record.imagePath.empty())
      std::printf("磁盘 %d 是映像文件 %s\n", row.record.diskNumber, row.record.imagePath.c_str());
  std::printf("制作：vostrel-cli make --disk 编号（DISK 一栏）\n");
}

}  // namespace

int cliList(const std::vector<std::string>& args) {
  const CliCommandHelp* help = cliCommand("list");
  StickOptions sticks;
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // Declared anew for each argument, as a non-empty error after take means a missing value.
    std::string error;
    if (args[i] == "--json") {
      if (json) {
        std::fprintf(stderr, "vostrel-cli list: --json 只能给一次\n");
        return printUsageError(help);
      }
      json = true;
    } else if (args[i] == "--disk" || !sticks.take(args, i, error)) {
      // take would accept --disk, so it is turned away before take is called. When take returns
      // false it has not moved i, so args[i] is still the unknown word.
      std::fprintf(stderr, "vostrel-cli list: 无法识别的参数 \"%s\"\n", args[i].c_str());
      return printUsageError(help);
    } else if (!error.empty()) {
      std::fprintf(stderr, "vostrel-cli list: %s\n", error.c_str());
      return printUsageError(help);
    }
  }
  std::string error;
  if (!sticks.attachImages(error)) {
    std::fprintf(stderr, "vostrel-cli list: %s\n", error.c_str());
    return kExitNoStick;
  }

  UsbDeviceRecord table[kTableSize];
  const int count = listSticks(table, kTableSize);
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    Row row;
    row.record = table[i];
    readMadeStick(row.record.diskNumber, row.made);
    row.device = deviceOf(row.record);
    row.name = nameOf(row.record);
    row.onIt = onItText(row.record, row.made);
    // Added after onItText, so both the table and the JSON show it.
    if (row.record.writeProtected) row.onIt = "写保护；" + row.onIt;
    rows.push_back(row);
  }
  if (json)
    printJson(rows);
  else
    printTable(rows);
  std::fflush(stdout);
  return 0;
}
