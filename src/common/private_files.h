#pragma once
// The settings and the run journal hold targets, image paths and logs: other
// users of the machine have no business reading them, whatever the umask.

#include <QString>

// Makes `folder` exist, every folder it creates on the way mode 0700, and
// leaves `folder` itself 0700 if it was open to the group or others. False
// when it cannot be made.
bool MakePrivateFolder(const QString& folder);

// Leaves an existing file 0600 if it was open to the group or others; a
// missing file stays missing.
void KeepFilePrivate(const QString& file);

// Creates `file` empty with mode 0600 when it does not exist yet, so that
// whatever writes it later never leaves it open for a moment.
void CreatePrivateFile(const QString& file);
