#pragma once
// Result codes of a make or reset; no other value is ever stored.
enum MakeError : int {
  MakeOk = 0,
  MakeNoRoom = 1,
  MakePartitionTableFailed = 3,
  MakeBootDataFailed = 4,
  MakeFormatFailed = 6,
  MakeIsoExtractFailed = 7,
  MakeIsoUnpackFailed = 8,
  MakePackageFailed = 21,
};

// What failed, in the user's words: the first line of a failed job's reason.
inline const char* makeErrorText(int code) {
  switch (code) {
    case MakeOk: return "没有失败";
    case MakeNoRoom: return "U盘空间不足";
    case MakePartitionTableFailed: return "写入分区表失败";
    case MakeBootDataFailed: return "写入启动数据失败";
    case MakeFormatFailed: return "格式化分区失败";
    case MakeIsoExtractFailed: return "从安装包中取出 ravu.iso 失败";
    case MakeIsoUnpackFailed: return "向UEFI启动分区解压启动文件失败";
    case MakePackageFailed: return "无法打开安装包";
    default: return "制作失败";
  }
}
