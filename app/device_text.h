#pragma once
// The text of one stick's entry in the list, as the command line prints it too.
#include <QString>

#include "disk/usb_device_record.h"

QString deviceEntryText(const UsbDeviceRecord& record);
