#pragma once
// The settings and the run journal hold targets, image paths and logs: other
// users of the machine have no business reading them, whatever the umask.
// Nothing here follows a link at a path's last step or changes what another
// user owns: a link planted where our file should be is not ours to tighten.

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

// Opens `folder` as a folder only this user can use, for files in a place
// others may write to (the temporary folder): made 0700 when missing (its
// parent must exist), never through a link, owned by this user, and left
// 0700 if it was open to others. The descriptor (close it), or -1 with `why`.
int OpenOwnFolder(const QString& folder, QString* why);

// Whether the open file `fd` is a plain file of this user's own with no
// other name (a file another user made, or linked, is never trusted); left
// 0600 when it is ours but open to others. False with `why` otherwise.
bool IsOwnFile(int fd, QString* why);
