/*
 * Builds one constant set of user-facing words on the first call and returns the same object
 * afterwards.
 */
#include "platform/command_words.h"

namespace platform {

const CommandWords& commandWords() {
  static const CommandWords words = {
      "1",
      "（列表中 DISK 一栏的编号）",
      "磁盘操作需要管理员权限：请右键单击“命令提示符”，选择“以管理员身份运行”，再在其中运行。",
      "每次制作和重置都会在 %LOCALAPPDATA%\\vostrel\\ 中写一份任务日志。",
  };
  return words;
}

}  // namespace platform
