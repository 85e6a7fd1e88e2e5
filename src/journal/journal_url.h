#pragma once
// Where the shared journal lives: a PostgreSQL connection URL,
// postgresql://user@host:port/dbname, and where we keep it. It never holds a
// password: libpq's own password file (~/.pgpass) or service file gives that.

#include <QString>
#include <optional>

struct TJournalUrl {
  QString user;  // empty: libpq's default, the login name
  QString host;
  int port = 5432;
  QString dbname;   // empty: libpq's default, the user's name
  QString sslmode;  // empty: libpq's default

  // The URL again, in the form stored.
  QString Text() const;
};

// libpq's URL form, "postgresql://" or "postgres://", with an optional
// "?sslmode=..." and nothing else. A password in it is refused with a text
// that says where a password belongs. Empty error when taken.
std::optional<TJournalUrl> ParseJournalUrl(const QString& text, QString* error);

// The environment variable that overrides the stored URL.
constexpr const char* JournalUrlVariable = "VARDEL_JOURNAL";

// The URL in force: VARDEL_JOURNAL when set, otherwise the one stored in the
// per-user settings; none when neither. A stored or given URL that does not
// parse is an error (its text in `error`).
std::optional<TJournalUrl> SharedJournalUrl(QString* error);
// Stores the URL in the per-user settings; removes it when empty. False with
// the settings file's error.
bool StoreSharedJournalUrl(const QString& url, QString* error);

// The journal the journal window reads, as its user last chose it (stored
// apart from the shared journal runs are sent to); none for the local one or
// a stored text that no longer parses.
std::optional<TJournalUrl> WindowJournalUrl();
// The journal a journal window opens on: its user's choice once one was made
// (the local journal included), otherwise the shared journal in force
// (SharedJournalUrl: VARDEL_JOURNAL, or the one `vardel-cli journal
// --connect` stored), so that a station connected to its line's journal
// shows the line's runs from the first opening. None for the local one.
std::optional<TJournalUrl> WindowJournalInForce();
// Stores the window's choice, a URL checked by ParseJournalUrl (so without a
// password); empty for the local journal.
bool StoreWindowJournalUrl(const QString& url, QString* error);
