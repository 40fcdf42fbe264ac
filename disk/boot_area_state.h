#pragma once
// The boot-area writer's working state: the file table in memory with the
// bounds it places members in, the saved tail of sector 0, and the transfer
// buffer. The file table writer holds one; it is filled while a boot area is
// written (or a table is loaded to be read) and emptied again at its end.
#include <cstdint>
#include <vector>

#include "disk/sector_buffer.h"

// The file table in memory and the bounds it places members in.
struct BootAreaTable {
  uint32_t baseSector = 0;       // boot record's word at 434: the loader follows it
  uint32_t listStart = 0;        // first sector of the file table
  uint32_t allocStart = 0;       // sector behind the data partition
  uint32_t allocEnd = 0;         // members end before it (allocStart + room); 0: no bound
  uint32_t listSectors = 0;      // D
  std::vector<uint8_t> list;     // the unpacked table stream
  uint32_t primarySectors = 0;   // P
  uint32_t areaEnd = 0;          // P + E
  uint32_t listCapacity = 0;     // listSectors * 510
  uint32_t listUsed = 0;         // bytes in use, without the terminating zero
  std::vector<uint8_t> savedMbrTail;  // bytes 440..509 of sector 0
};

struct BootAreaState : BootAreaTable {
  SectorBuffer ioBuffer;         // aligned for unbuffered handles; held only while writing

  // Fresh state with a transfer buffer of `bufferBytes`.
  void begin(size_t bufferBytes) {
    static_cast<BootAreaTable&>(*this) = BootAreaTable();
    ioBuffer.allocate(bufferBytes);
  }
  // Gives back the table and the buffer.
  void end() {
    list.clear();
    list.shrink_to_fit();
    savedMbrTail.clear();
    ioBuffer.release();
  }
};
