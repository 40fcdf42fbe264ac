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
