#pragma once
// The English texts of the messages that the programming runs log or show,
// put into the catalogue so that tests can compare whole log lines.

#include <utility>

#include "lang/ulngstrings.h"

inline void UseEnglishMessages() {
  const std::pair<int, const char*> texts[] = {
      {1, "Task accomplished"},
      {2, "Error has occured"},
      {5, "Fill in all fields"},
      {6, "No memory for new object"},
      {9, "Data error"},
      {11, "Device connecting error!"},
      {12, "Sending data timeout"},
      {13, "Receiving data timeout"},
      {14, "Connection error - exception!"},
      {16, "CRC Error!"},
      {24, "Value out of range"},
      {25, "FLASH memory error"},
      {26, "Unknown error!"},
      {27, "! INVALID DEVICE TYPE !"},
      {28, "Select the BIN file to upload"},
      {29, "Opening TCP/IP connection..."},
      {30, "Checking the device firmware..."},
      {31, "Switching to BOOT mode..."},
      {32, "Connecting to bootloader..."},
      {33, "Sending data..."},
      {53, "Programming stopped by the user"},
  };
  for (const auto& [n, text] : texts) SetMsg(n, QString::fromUtf8(text));
}
