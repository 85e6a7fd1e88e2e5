/*
 * Explains the run error codes in prose, from one constant table with a row per code. RunCodeHelp
 * hands out the rows themselves, and RunCodeHelpText renders the same rows as one printable text,
 * so both stay in step when a row changes. The table is built once at program start and is not
 * changed afterwards.
 */
#include "programming/run_codes.h"

namespace {

// Advice shared by every failure after the switch to the bootloader: the
// device then waits in its bootloader, and the next run greets it at once.
#define IN_BOOTLOADER                                                                    \
  "The device is left in its bootloader; the next run goes on from there and sends the " \
  "whole image again."

// The rows cover each TRunErrorCode value except RunSucceeded, in ascending order, which is also
// the order they are printed in; a code added to the enum needs a row here. The 5 s and 1 s in the
// texts repeat the defaults in TLanTimings and go stale if those change. Codes 8 and 9 belong to
// full blocks, 10 and 11 to the remainder: a 10000-byte image sends two blocks of 4096 bytes, then
// 1808 bytes that can fail only with 10 or 11. IN_BOOTLOADER joins the literal before it, which
// must therefore end in a space.
const std::vector<TRunCodeHelp> Table = {
    {1, "opening the TCP connection",
     "The device answered the echo request, but no TCP connection could be made to its "
     "address and port (refused, or no answer within 5 s).",
     "Check the port number (2101 is the first serial port of a serial device server). Make "
     "sure no other program holds the device's connection. Power-cycle the device."},
    {3, "type query (LAN)",
     "The type query could not be sent within 5 s: the connection stalled right after it "
     "was opened.",
     "Check the cable and the network between the computer and the device, then run again."},
    {4, "type test",
     "The device reported a 4-byte type code that is not the one the image is built for, or "
     "its code did not arrive whole. The line before shows the code it reported.",
     "The image is for another device type: choose the file for this device. Hold left Ctrl "
     "and Alt while pressing the program button only if you know the device takes this image."},
    {5, "type test (LAN)",
     "The device announced a 4-byte type code but sent nothing of it within 1 s.",
     "Power-cycle the device and run again. If it repeats, check what sits between the "
     "computer and the device."},
    {6, "type test",
     "The device reported a 2-byte type code that is not the one the image is built for. The "
     "line before shows the code it reported.",
     "The image is for another device type: choose the file for this device. Hold left Ctrl "
     "and Alt while pressing the program button only if you know the device takes this image."},
    {7, "boot switch", "The device did not acknowledge the switch to its bootloader.",
     "Power-cycle the device and run again. The line before, if any, tells what the device "
     "answered."},
    {8, "sending blocks", "The device did not acknowledge the header of a 4096-byte block.",
     "Check the cable or the network, then run again. " IN_BOOTLOADER},
    {9, "sending blocks",
     "The device did not acknowledge a 4096-byte block: the line before tells whether it "
     "reported a CRC error, a value out of range, a FLASH memory error or did not answer.",
     "Check the cable or the network, then run again. A FLASH memory error that repeats "
     "points to the device's memory. " IN_BOOTLOADER},
    {10, "sending the last block",
     "The device did not acknowledge the header of the last, shorter block.",
     "Check the cable or the network, then run again. " IN_BOOTLOADER},
    {11, "sending the last block",
     "The device did not acknowledge the last, shorter block: the line before tells what it "
     "reported.",
     "Check the cable or the network, then run again. " IN_BOOTLOADER},
    {31, "type test (LAN)",
     "The device's 4-byte type code came incomplete and nothing more arrived within 1 s.",
     "Power-cycle the device and run again. If it repeats, check what sits between the "
     "computer and the device."},
    {40, "type test (LAN)",
     "The device's 4-byte type code was still incomplete after the second read; the line "
     "before gives the number of bytes that came.",
     "Power-cycle the device and run again. If it repeats, check what sits between the "
     "computer and the device."},
    {50, "any stage",
     "You stopped the run (the program button, Escape, closing the window, or Ctrl+C for "
     "vardel-cli).",
     "Run again to finish programming. If the run had passed the boot switch, the device "
     "waits in its bootloader and the next run goes on from there."},
    {100, "size announcement",
     "The bootloader did not acknowledge the image size: the line before tells whether it "
     "refused it (for example a value out of range) or did not answer.",
     "Check that the image is meant for this device, then run again. " IN_BOOTLOADER},
    {101, "bootloader greeting",
     "The bootloader did not answer the greeting, or answered it with an error.",
     "Check the power and the cable or the network. Power-cycle the device and run again; "
     "a device that stays silent may not be in its bootloader at all."},
    {999, "any stage",
     "The system reported an error outside an exchange, for example the connection or the "
     "port could not be opened again after the switch to the bootloader.",
     "Check that the device restarted and can be reached, then run again. " IN_BOOTLOADER},
};

#undef IN_BOOTLOADER

}  // namespace

// Returns a reference to the table, not a copy. The vector is filled during static initialisation,
// so a static initialiser in another source file must not rely on it being ready.
const std::vector<TRunCodeHelp>& RunCodeHelp() { return Table; }

// The introduction covers what the rows cannot: how a code appears in the log, and the one failure
// that has no code. Its "#N" form matches what LogRunEnd appends, so the two must change together.
// The Polish sample has letters outside ASCII, so the returned bytes must be decoded in the
// encoding of the compiled literals, not as Latin-1.
QByteArray RunCodeHelpText() {
  QByteArray text =
      "Run codes: a failed run ends with \"Error has occured #N\" (Polish: \"Wystąpił błąd #N\").\n"
      "A LAN run whose device does not answer the echo request ends with the single line\n"
      "\"Device connecting error!\" and no code.\n";
  for (const TRunCodeHelp& row : Table) {
    // The leading line break leaves a blank line before each entry; code 7 begins as "#7  boot
    // switch".
    text += "\n#" + QByteArray::number(row.code) + "  " + row.stage + "\n";
    // The explicit QByteArray makes + join texts, since a bare literal cannot be added to another
    // char pointer. The padding in the two labels lines up the texts after them.
    text += QByteArray("  What happened: ") + row.happened + "\n";
    text += QByteArray("  What to try:   ") + row.toTry + "\n";
  }
  return text;
}
