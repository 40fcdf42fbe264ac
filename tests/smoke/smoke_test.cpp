/*
 * Checks that a fresh DiskDrive has no signature byte of 255 and is numbered -1.
 */
#include <gtest/gtest.h>

#include "disk/disk_drive.h"

TEST(DiskDrive, SignatureBytesStayBelow255) {
  DiskDrive d;
  for (int shift = 0; shift < 32; shift += 8)
    EXPECT_LT((d.model().mbrSignature >> shift) & 0xFF, 255u);
  EXPECT_EQ(d.diskNumber(), -1);
}
