#pragma once
// The sticks the window and vostrel-cli list. Listing is also where a stick
// that a lossless make left half-way (the process killed, the terminal
// closed, the stick pulled) gets its own partition table back, so that the
// next start finds it as the user had it.
#include "disk/usb_device_record.h"

// Puts right every USB stick that carries the journal of an interrupted
// lossless make, then fills at most capacity records (listUsbDevices).
int listSticks(UsbDeviceRecord* table, int capacity);

// The journal of disk diskNumber, if any, taken back: the table it keeps is
// written to the stick and the journal cleared. Left alone while the make
// that wrote it still runs, here or in another process, and when the disk is
// no longer the one it was written on. True when a table was put back.
bool putRightInterruptedMake(int diskNumber);
