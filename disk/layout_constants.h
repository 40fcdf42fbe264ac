#pragma once
// Sizes of a made stick's layout, in bytes.
#include <cstdint>

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t ArchiveAreaBase = 734003200;    // 700 MiB kept behind the data partition
constexpr uint64_t ArchiveAreaSlack = 57671680;    // 55 MiB added to it
constexpr uint64_t UefiPartitionBase = 408944640;  // 390 MiB
constexpr uint64_t UefiPartitionSlack = 10485760;  // 10 MiB
constexpr uint64_t kBootAreaRoom = ArchiveAreaBase + ArchiveAreaSlack;     // 755 MiB
constexpr uint64_t kUefiPartitionSize = UefiPartitionBase + UefiPartitionSlack;  // 400 MiB
constexpr uint64_t kFirstPartitionStart = kMiB;
constexpr uint64_t kPartitionAlignment = 4096;
// The members' room on a standard-made stick: the data partition starts at
// 1 MiB, so of the 755 MiB only 754 lie between it and the UEFI partition.
constexpr uint64_t kMemberRoom = kBootAreaRoom - kFirstPartitionStart;

constexpr uint64_t alignDown(uint64_t bytes) { return bytes & ~(kPartitionAlignment - 1); }
