#pragma once
// How the window names a stick: the list's entry, and the longer name the
// entry's tooltip and every box about the stick give, by which a user tells
// two sticks of one size apart.
#include <QString>

#include "disk/usb_device_record.h"

// The entry of the stick list: "E:\(hd1) DATA (14.65GB)", without the letter
// where the system gives volumes none of its own.
QString stickEntry(const UsbDeviceRecord& stick);

// The entry, then one line each for maker and model, size, device (and a
// virtual stick's image) and disk number, as far as they are known.
QString stickIdentity(const UsbDeviceRecord& stick);
