/*
 * Builds the inputs of the boot tests and reads back what ended up on an image. Packing, partition
 * dumps and QEMU runs go through external tools, whose exit code or output becomes the result; the
 * rest works on plain files in 512-byte sectors. The file table is decoded independently of any
 * drive object, from the image alone, using the sector count kept in the loader.
 */
#include "tests/boot/boot_test_support.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "disk/bootcode/boot_area_image.h"
#include "disk/file_table.h"
#include "formats/le_bytes.h"
#include "formats/sector_packing.h"
#include "tests/support/test_support.h"

namespace boottest {

namespace {
constexpr uint32_t kPatternKey = 0xA5C3E1F7;  // as in serial_member.asm
// Byte offsets in the member file: the total size is stored at 16, and the 32-bit word at 20 tells
// where the pattern starts.
constexpr size_t kSizeField = 16;
constexpr size_t kPatternField = 20;
}  // namespace

std::string buildPackage(const std::string& out, const std::vector<PackMember>& members) {
  std::vector<std::string> args{"create", out};
  for (const PackMember& m : members) {
    // The options go directly before the name=path they belong to, so each member carries its own.
    if (m.boot) args.push_back("--boot");
    if (m.extended) args.push_back("--extended");
    args.push_back(m.name + "=" + m.path);
  }
  testsupport::ToolResult r = testsupport::runTool(VOSTREL_PACK_TOOL, args);
  return r.exitCode == 0 ? std::string() : "vostrel-pack failed: " + r.output;
}

bool writePatternMember(const std::string& path, uint32_t size) {
  std::vector<uint8_t> m = readFile(BOOT_TEST_MEMBER);
  if (m.size() < kPatternField + 4 || size % 4 != 0) return false;
  const uint32_t start = le::get32(&m[kPatternField]);
  // The pattern may not start inside the assembled code, or it would overwrite it. A gap between
  // the two is filled with zeros by resize.
  if (start < m.size() || size < start) return false;
  m.resize(size);
  // Each word depends on its own offset, so a sector loaded to the wrong place shows up as damage.
  // At 0x1000 the word is 0xA5C3F1F7.
  for (uint32_t o = start; o < size; o += 4) le::put32(&m[o], o ^ kPatternKey);
  le::put32(&m[kSizeField], size);
  return writeFile(path, m);
}

std::string intactLine(uint32_t size) {
  char line[80];
  // The size is printed as eight hex digits: 307200 bytes give 0004B000.
  std::snprintf(line, sizeof line, "VOSTREL TEST MEMBER: %08X bytes intact, drive 80", size);
  return line;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::vector<uint8_t> readFile(const std::string& path) {
  // Opening at the end makes tellg return the file size. A file that cannot be opened gives the
  // same empty vector as an empty one.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return {};
  std::vector<uint8_t> out(static_cast<size_t>(f.tellg()));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

std::vector<uint8_t> readSectors(const std::string& imagePath, uint64_t sector, uint32_t count) {
  std::vector<uint8_t> out(size_t{count} * 512);
  std::ifstream f(imagePath, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(sector * 512));
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // All or nothing: a read past the end of the image sets the fail state, so callers need only
  // test for empty.
  if (!f) out.clear();
  return out;
}

bool writeSectors(const std::string& imagePath, uint64_t sector, const std::vector<uint8_t>& bytes) {
  // in together with out keeps the existing contents; out alone would truncate the image. The file
  // must already exist.
  std::fstream f(imagePath, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(sector * 512));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::string sfdiskDump(const std::string& path) {
  return testsupport::runTool("sfdisk", {"--dump", path}).output;
}

std::vector<std::string> partitionLines(const std::string& dump) {
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < dump.size()) {
    size_t end = dump.find('\n', p);
    // A last line without a newline still counts; end + 1 then lies past the dump and stops the
    // loop.
    if (end == std::string::npos) end = dump.size();
    const std::string line = dump.substr(p, end - p);
    if (line.find(" : start=") != std::string::npos) lines.push_back(line);
    p = end + 1;
  }
  return lines;
}

PartitionEntry partitionEntry(int number, uint64_t start, uint64_t length, uint8_t type) {
  PartitionEntry e;
  e.partitionNumber = number;
  e.startOffset = static_cast<int64_t>(start);
  e.length = static_cast<int64_t>(length);
  e.type = type;
  return e;
}

BootResult bootInQemu(const std::string& imagePath, const std::string& expect, uint64_t offset,
                      const std::string& firmware, int timeoutSeconds) {
  testsupport::ToolResult r = testsupport::runTool(
      "bash", {QEMU_BOOT_SCRIPT, "--firmware", firmware, "--image", imagePath, "--expect", expect,
               "--offset", std::to_string(offset), "--timeout", std::to_string(timeoutSeconds)});
  return BootResult{r.exitCode == 0, r.output};
}

std::vector<TableEntry> readFileTable(const std::string& imagePath) {
  std::vector<TableEntry> entries;
  // The loader's first sector holds the number of table sectors, so it has to be read before the
  // table.
  std::vector<uint8_t> loader = readSectors(imagePath, bootcode::kLoaderSector, 1);
  if (loader.empty()) return entries;
  const uint32_t sectors = le::get16(&loader[bootcode::loader::kTableSectors]);
  std::vector<uint8_t> table = readSectors(imagePath, bootcode::kTableSector, sectors);
  if (table.empty()) return entries;
  packing::unpackSectors(table.data(), sectors);
  // Unpacking closes the gaps left by the two number bytes of each sector, so only 510 bytes a
  // sector are payload and the rest is stale.
  table.resize(size_t{sectors} * 510);
  // This zero ends the walk when the entries fill the table to its last byte, and it also stops a
  // name that lacks its own terminator.
  table.push_back(0);
  // The length byte leaves out two bytes of the entry. "boot/member.bin" has 15 characters and a
  // length of 15 + 14 = 29, so the next entry starts 31 bytes on.
  for (size_t p = 0; p < table.size() && table[p] != 0; p += table[p] + 2u) {
    // An entry that claims to reach past the buffer ends the walk; the entries before it are still
    // returned.
    if (p + table[p] + 2u > table.size()) break;
    TableEntry e;
    e.flags = table[p + filetable::kFlags];
    e.firstSector = le::get32(&table[p + filetable::kFirstSector]);
    e.size = le::get32(&table[p + filetable::kSize]);
    e.name = reinterpret_cast<const char*>(&table[p + filetable::kName]);
    entries.push_back(e);
  }
  return entries;
}

}  // namespace boottest
