#pragma once
// The calls the main window makes into the journal window. The journal
// window and its charts (Qt Charts, and OpenGL under it) live in a module of
// their own, vardel-journal-window.so, that the program loads the first time
// the journal is opened: a start of the program loads none of it. A program
// that links the journal window in (the tests, the benchmarks) uses its own.
//
// The main window holds the journal window as a plain QWidget and reaches its
// class only through these calls: its type (and the type information that
// the undefined-behaviour sanitizer checks every use of a pointer to it
// against) lives in the module alone.

class QCheckBox;
class QString;
class QWidget;
class IMessageBoxPresenter;

struct TJournalWindowCalls {
  QWidget* (*make)(const QString& journalPath, IMessageBoxPresenter& boxes, QWidget* parent);
  void (*refresh)(QWidget& window);
  void (*applyTexts)(QWidget& window);
  // The window's "released images only" box, which the main window keeps per user.
  QCheckBox* (*releasedOnlyBox)(QWidget& window);
};

// The file name of the module, and what the program exports for it to find.
inline constexpr const char* JournalWindowModuleName = "vardel-journal-window.so";
inline constexpr const char* JournalWindowEntryName = "VardelJournalWindowCalls";
// The module's build, which must be the program's own: the module uses the
// program's classes as that build laid them out, so a module of another
// build (an update installed while the program runs) is refused.
inline constexpr const char* JournalWindowBuildName = "VardelJournalWindowBuild";

// The calls, from the program or from the module, loaded on the first call.
// Throws VardelError when the module cannot be loaded.
const TJournalWindowCalls& JournalWindowCalls();
// Where the module was loaded from; empty when the program holds the journal
// window itself or nothing has been loaded yet.
QString JournalWindowModulePath();
