#pragma once
// The checks every run of a vardel-cli call passes (SetRunAdmission): the
// released-only rule (commands/release.h) and then the guard against a unit
// programmed twice (journal/unit_guard.h), over the user's journals.

#include <QString>
#include <functional>

// `releasedOnly` is --released-only, `file` the image's path as the user
// gave it and `sigFile` --sig's signature file (empty: FILE.sig).
// `beforeUnitCheck`, when given, is called before the journals are asked
// about a unit: the call's own journal written up to now.
void InstallRunRules(bool releasedOnly, const QString& file, const QString& sigFile,
                     std::function<void()> beforeUnitCheck = {});

// --reprogram's reason: empty when not given; a refusal in `error` when the
// text cannot be taken. After the language is loaded.
QString ReprogramReasonOption(const class QCommandLineParser& args, QString* error);
