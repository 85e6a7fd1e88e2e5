#pragma once
// The version text of a program file, as the window caption shows it. The
// build stamps every executable with an ELF note (name "Vardel", type 1) whose
// descriptor holds four little-endian 16-bit numbers: major, minor, release
// and build.

#include <QString>
#include <QtGlobal>

class QIODevice;

// major "." minor release, with nothing between minor and release and the
// build left out: 1.7.0.5 reads "1.70", 2.10.3.7 reads "2.103".
QString FormatVersionText(quint16 major, quint16 minor, quint16 release);

// The version text of the executable at path; empty when the file cannot be
// read, is not a little-endian ELF file or carries no well-formed version note.
QString FileVersionText(const QString& path);

// The same for a program file already open for reading with random access.
// No read reaches past the end of the file, whatever its fields claim.
QString FileVersionText(QIODevice& file);
