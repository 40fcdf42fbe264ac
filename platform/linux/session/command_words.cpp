/*
 * Supplies the fixed Linux wording for the commands, built once on the first call and then shared.
 */
#include "platform/command_words.h"

namespace platform {

const CommandWords& commandWords() {
  static const CommandWords words = {
      "/dev/sdb",
      "或按设备路径（/dev/sdb、/dev/disk/by-id/usb-...）",
      "磁盘操作需要管理员权限：请用 pkexec 或 sudo 运行。",
      "每次制作和重置都会写一份任务日志，位置见 \"man vostrel-cli\"。",
  };
  return words;
}

}  // namespace platform
