/*
 * Holds the command table of the command line tool and prints help, version and usage text from
 * it. cliCommands builds the table once, and lookup, overview and per-command help all read it, so
 * a command added there appears in each. Longer texts pass through wrapped, which measures columns
 * instead of bytes because the text mixes ASCII with wide characters. Requested help goes to
 * stdout and returns 0; a usage error goes to stderr and returns kExitUsage.
 */
#include "programs/cli/cli_help.h"
#include "programs/cli/cli_exit_codes.h"

#include <cstdio>
#include <string>

#include "disk/made_stick.h"
#include "platform/command_words.h"

#ifndef VOSTREL_VERSION
// Used when the build does not define a version, so that printVersion still compiles.
#define VOSTREL_VERSION "unknown"
#endif

namespace {

// Help lines end before this column; a wide (CJK) character takes two.
constexpr int kHelpColumns = 80;

// The string is static because kDiskOption receives a bare pointer into it, which must stay valid
// as long as the table.
const std::string& diskText() {
  static const std::string text = std::string("\"vostrel-cli list\" 中编号为 N 的U盘，") +
                                  platform::commandWords().diskForms +
                                  "；不是可移动U盘的磁盘一律拒绝";
  return text;
}

}  // namespace

// Built at the first call and kept until the program ends, so references and pointers into it,
// such as those from cliCommand, stay valid. The order of the entries is the order in which help
// prints them.
const std::vector<CliCommandHelp>& cliCommands() {
  // The options that choose the stick, shared by the commands that work on one.
  static const CliOption kDiskOption = {"--disk N|DEVICE", diskText().c_str()};
  static const CliOption kImageOption = {"--stick-image FILE", "把磁盘映像文件当作U盘使用（仅本次命令）"};
  static const CliOption kIdentityOption = {"--stick-maker TEXT, --stick-model TEXT",
                                            "--stick-image 的U盘显示的厂商和型号（用于测试和演示）"};
  static const CliOption kHelpOption = {"-h, --help", "显示本帮助"};
  static const std::vector<CliCommandHelp> commands = {
      {"list",
       "list [--json] [--stick-image FILE]...",
       "列出可移动U盘：--disk 要用的编号、设备、厂商和型号、容量，以及U盘上有什么（是否由本程序制作、"
       "安装包格式、能否无损制作、是否写保护）。",
       {{"--json", "输出一个供脚本读取的 JSON 对象，而不是表格（只能给一次）"},
        kImageOption,
        kIdentityOption,
        kHelpOption}},
      {"make",
       "make [--lossless] [--package FILE] (--disk N|DEVICE | --stick-image FILE) [--yes] [--verify]",
       "用安装包把U盘制作成启动U盘：一个存放文件的数据分区，其后的启动区，以及末尾的 UEFI 启动分区。"
       "常规制作会清空U盘，开始前会询问。",
       {kDiskOption,
        kImageOption,
        {"--lossless", "保留U盘上的文件：缩小U盘的 NTFS 分区而不清空（\"list\" 显示可无损制作时可用）"},
        {"--package FILE", "制作所用的安装包（默认：程序旁边的 ZQV）"},
        {"--yes", "不询问直接清空（没有终端时必须给出）"},
        {"--verify", "制作完成后按安装包回读校验U盘"},
        kIdentityOption,
        kHelpOption}},
      {"reset",
       "reset (--disk N|DEVICE | --stick-image FILE) [--yes]",
       "把U盘恢复为一个普通的 NTFS 分区；U盘上的启动分区和所有数据都会删除。",
       {kDiskOption, kImageOption, {"--yes", "不询问直接清空（没有终端时必须给出）"}, kIdentityOption,
        kHelpOption}},
      {"verify",
       "verify (--disk N|DEVICE | --stick-image FILE) [--package FILE]",
       "按安装包回读校验已制作的U盘：引导记录、加载器、文件表、每个成员以及 UEFI 启动文件。不写入任何数据。",
       {kDiskOption, kImageOption, {"--package FILE", "制作U盘所用的安装包（默认：程序旁边的 ZQV）"},
        kIdentityOption, kHelpOption}},
      {"help", "help [COMMAND]", "显示本概览，或某个命令的帮助。", {}},
  };
  return commands;
}

// The match is exact and case-sensitive; an unknown name gives nullptr, which printUsageError
// accepts.
const CliCommandHelp* cliCommand(const std::string& name) {
  for (const CliCommandHelp& c : cliCommands())
    if (name == c.name) return &c;
  return nullptr;
}

bool isHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

namespace {

// One UTF-8 character from s at i: its bytes and the columns it takes.
size_t characterAt(const std::string& s, size_t i, int* columns) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte tells the length: "盘" starts with 0xE7, so it takes 3 bytes and counts as 2
  // columns. A stray continuation byte counts as one byte, so the caller still moves forward.
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A character cut off at the end of the text must not reach past it.
  if (i + n > s.size()) n = s.size() - i;
  *columns = c < 0x80 ? 1 : 2;
  return n;
}

// Text wrapped to kHelpColumns, the first line after `first` spaces, the
// others after `rest`: breaks at spaces between ASCII words and between
// wide characters.
std::string wrapped(const std::string& text, int first, int rest) {
  std::string out, line;
  int indent = first;
  int used = indent;
  // Ends the current line: trailing spaces go, the indent is added, and later lines use `rest`.
  // `used` restarts at the indent because it counts columns from the screen's edge.
  auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += std::string(static_cast<size_t>(indent), ' ') + line + "\n";
    line.clear();
    indent = rest;
    used = indent;
  };
  size_t i = 0;
  while (i < text.size()) {
    // The next unit: an ASCII word with the spaces after it, or one wide
    // character.
    size_t end = i;
    // Counted apart, so that the spaces after a word never push it to the next line; they matter
    // only once another word follows.
    int word = 0, spaces = 0;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 && text[end] != ' ') ++end, ++word;
      while (end < text.size() && text[end] == ' ') ++end, ++spaces;
    } else {
      end += characterAt(text, end, &word);
      // Closing punctuation stays with the character before it.
      for (const char* closing : {"）", "，", "。", "；", "：", "、", "」", "”"}) {
        const std::string c(closing);
        // `end` may equal the text's size here; compare allows that and finds no match.
        if (text.compare(end, c.size(), c) == 0) {
          end += c.size();
          word += 2;
          break;
        }
      }
    }
    // With used = 78, a word of 2 columns fills the line to 80 and stays, while one of 3 starts a
    // new line. A word too long for any line is put on a line of its own, because an empty line is
    // not flushed.
    if (used + word > kHelpColumns && !line.empty()) flush();
    // Spaces after a wide character form a unit of their own, with word = 0. Dropping them here
    // keeps the indent even after a break.
    if (line.empty() && word == 0) {  // spaces at a line's start
      i = end;
      continue;
    }
    line += text.substr(i, end - i);
    used += word + spaces;
    i = end;
  }
  // Empty text produces no line at all, not even a newline.
  if (!line.empty()) flush();
  return out;
}
std::string wrapped(const std::string& text, int indent) { return wrapped(text, indent, indent); }

// The flags are printed unwrapped on their own line, with the description indented below them.
void printOptions(FILE* out, const CliCommandHelp& c) {
  for (const CliOption& o : c.options) {
    std::fprintf(out, "  %s\n", o.flags);
    std::fputs(wrapped(o.text, 6).c_str(), out);
  }
}

// The stream is a parameter because the same list serves as help on stdout and as a usage error on
// stderr. Continuation lines are indented by 6 against 2, so that each command's start stands out.
void printSynopses(FILE* out) {
  std::fprintf(out, "用法：\n");
  for (const CliCommandHelp& c : cliCommands())
    std::fputs(wrapped(std::string("vostrel-cli ") + c.synopsis, 2, 6).c_str(), out);
  std::fprintf(out, "  vostrel-cli COMMAND --help | --help | --version\n");
}

}  // namespace

int printHelp() {
  std::printf("vostrel-cli：制作可在 BIOS/UEFI 电脑上启动的维护U盘（Vostrel U盘启动）\n\n");
  printSynopses(stdout);
  std::printf("\n命令：\n");
  for (const CliCommandHelp& c : cliCommands()) {
    std::printf("  %s\n", c.name);
    std::fputs(wrapped(c.summary, 6).c_str(), stdout);
  }
  // The example disk and the notes on rights and logs come from the platform layer, since their
  // wording depends on the system.
  const platform::CommandWords& words = platform::commandWords();
  std::printf("\n先用 \"vostrel-cli list\" 找到你的U盘，然后例如：\n  vostrel-cli make --disk %s\n", words.diskExample);
  std::fputs(wrapped(words.rightsHow, 0).c_str(), stdout);
  std::fputs(wrapped(words.logsWhere, 0).c_str(), stdout);
  return 0;
}

int printCommandHelp(const CliCommandHelp& c) {
  std::fputs(wrapped(std::string("用法：vostrel-cli ") + c.synopsis, 0, 4).c_str(), stdout);
  std::printf("\n");
  std::fputs(wrapped(c.summary, 0).c_str(), stdout);
  // A command without options, such as "help", gets no empty heading.
  if (!c.options.empty()) {
    std::printf("\n选项：\n");
    printOptions(stdout, c);
  }
  return 0;
}

int printVersion() {
  std::printf("vostrel-cli %s (Vostrel U盘启动)\n", VOSTREL_VERSION);
  std::printf("安装包格式 %s：读取此版本的 \"FBAR\" 安装包并用它制作U盘\n", packageFormatVersion().c_str());
  return 0;
}

// With a known command only its own synopsis is shown; null, for a missing or unknown command,
// lists them all. The result is meant as the exit status, 64.
int printUsageError(const CliCommandHelp* command) {
  if (command) {
    std::fputs(wrapped(std::string("用法：vostrel-cli ") + command->synopsis, 0, 4).c_str(), stderr);
    std::fprintf(stderr, "（vostrel-cli %s --help 显示详细说明）\n", command->name);
  } else {
    printSynopses(stderr);
  }
  return kExitUsage;
}
