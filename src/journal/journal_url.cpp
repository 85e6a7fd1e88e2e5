/*
 * Reads, checks and stores the PostgreSQL URLs that say which shared journal to use. A stored URL
 * is kept as plain text and goes through ParseJournalUrl each time it is read, so the store
 * functions accept text that a later read refuses. Runs and the journal window have separate
 * values under one settings key; the window's value, once present, takes precedence for the
 * window, and without it the window follows the shared one. Exceptions from the key store are
 * caught here and become an error text or an empty result.
 */
#include "journal/journal_url.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <exception>

#include "common/errors.h"
#include "settings/key_store.h"

namespace {

const QString KeyPath = QStringLiteral("Software\\Telmar\\Vardel\\Journal");
const QString UrlValue = QStringLiteral("SharedUrl");
// The journal window's own choice: a desk may read a shared journal that its
// own runs are not sent to.
const QString WindowUrlValue = QStringLiteral("WindowUrl");

bool StoreValue(const QString& name, const QString& url, QString* error) {
  try {
    const auto store = CreateUserKeyStore();
    const auto key = store->OpenKey(KeyPath, true);
    if (!key) {
      *error = QStringLiteral("cannot write the settings file ") + UserKeyStoreFile();
      return false;
    }
    key->WriteString(name, url);
    key->Close();
  } catch (const std::exception& e) {
    *error = ErrorText(e);
    return false;
  }
  return true;
}

// Letters, digits and the few signs that host names, IPv4 addresses and
// database and user names are made of: nothing that could end a value of
// libpq's connection string.
bool PlainName(const QString& text) {
  // The pattern needs at least one character, so callers test an optional user or database name
  // for emptiness first. A colon is outside the set, which also refuses IPv6 hosts.
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
  return plain.match(text).hasMatch();
}

// The user-info part of a URL, "user" or "user:password", before the last
// "@" of the authority; empty when there is none. A colon anywhere else is a
// port's or an IPv6 address's.
QString UserInfo(const QString& text) {
  const int start = text.indexOf(QStringLiteral("://"));
  if (start < 0) return {};
  QString authority = text.mid(start + 3);
  const int end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
  if (end >= 0) authority.truncate(end);
  const int at = authority.lastIndexOf(QLatin1Char('@'));
  return at < 0 ? QString() : authority.left(at);
}

}  // namespace

QString TJournalUrl::Text() const {
  QString text = QStringLiteral("postgresql://");
  if (!user.isEmpty()) text += user + QLatin1Char('@');
  text += host + QLatin1Char(':') + QString::number(port) + QLatin1Char('/') + dbname;
  if (!sslmode.isEmpty()) text += QStringLiteral("?sslmode=") + sslmode;
  return text;
}

std::optional<TJournalUrl> ParseJournalUrl(const QString& text, QString* error) {
  const auto refuse = [&](const QString& why) {
    *error = why;
    return std::nullopt;
  };
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != "postgresql" && url.scheme() != "postgres"))
    return refuse(QStringLiteral("not a PostgreSQL URL: give postgresql://user@host:port/dbname"));
  const auto password = [&] {
    return refuse(QStringLiteral(
        "the URL holds a password; Vardel stores none: leave it out and put it in libpq's "
        "password file ~/.pgpass (host:port:dbname:user:password, mode 0600) or a service file"));
  };
  // QUrl gives an empty password for "ann:@db" as well as for "ann@db"; the colon in the raw user
  // info tells them apart, and the first is refused too.
  if (!url.password().isEmpty() || UserInfo(text).contains(QLatin1Char(':'))) return password();
  TJournalUrl parsed;
  parsed.user = url.userName();
  parsed.host = url.host();
  parsed.port = url.port(5432);
  // Drops the leading slash, "/runs" to "runs"; a URL without a path gives an empty name, which is
  // accepted.
  parsed.dbname = url.path().mid(1);
  if (parsed.host.isEmpty()) return refuse(QStringLiteral("the URL names no host"));
  if (!PlainName(parsed.host) || (!parsed.user.isEmpty() && !PlainName(parsed.user)) ||
      (!parsed.dbname.isEmpty() && !PlainName(parsed.dbname)))
    return refuse(QStringLiteral(
        "the host, user and database names may hold only letters, digits, '.', '_' and '-'"));
  if (!url.fragment().isEmpty()) return refuse(QStringLiteral("the URL may not carry a fragment"));
  const QUrlQuery query(url);
  for (const auto& item : query.queryItems()) {
    static const QStringList modes{"disable", "allow",     "prefer",
                                   "require", "verify-ca", "verify-full"};
    if (item.first == "password") return password();
    if (item.first != "sslmode" || !modes.contains(item.second))
      return refuse(QStringLiteral("the URL may carry only ?sslmode=%1").arg(modes.join('|')));
    // With sslmode given more than once, each is checked and the last one stays.
    parsed.sslmode = item.second;
  }
  error->clear();
  return parsed;
}

// None with an empty error means that no shared journal is configured; none with a text means that
// the settings or the URL could not be read. Callers need the error to tell the two apart.
std::optional<TJournalUrl> SharedJournalUrl(QString* error) {
  error->clear();
  QString text = qEnvironmentVariable(JournalUrlVariable);
  QString from = QStringLiteral(" (from ") + QLatin1String(JournalUrlVariable) + QLatin1Char(')');
  // A variable that is set but empty counts as unset, so the stored value is used.
  if (text.isEmpty()) {
    from = QStringLiteral(" (stored in ") + UserKeyStoreFile() + QLatin1Char(')');
    try {
      const auto store = CreateUserKeyStore();
      if (const auto key = store->OpenKey(KeyPath, false)) text = key->ReadString(UrlValue);
    } catch (const std::exception& e) {
      *error = ErrorText(e);
      return std::nullopt;
    }
  }
  if (text.isEmpty()) return std::nullopt;
  const auto url = ParseJournalUrl(text, error);
  // Names the source of the refused text, so the user knows which of the two places to correct.
  if (!url) *error += from;
  return url;
}

bool StoreSharedJournalUrl(const QString& url, QString* error) {
  return StoreValue(UrlValue, url, error);
}

bool StoreWindowJournalUrl(const QString& url, QString* error) {
  return StoreValue(WindowUrlValue, url, error);
}

// A failed read, a missing value and a URL that does not parse all give none, with the reason
// dropped.
std::optional<TJournalUrl> WindowJournalUrl() {
  QString text, error;
  try {
    const auto store = CreateUserKeyStore();
    if (const auto key = store->OpenKey(KeyPath, false)) text = key->ReadString(WindowUrlValue);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (text.isEmpty()) return std::nullopt;
  return ParseJournalUrl(text, &error);
}

std::optional<TJournalUrl> WindowJournalInForce() {
  bool chosen = false;
  try {
    const auto store = CreateUserKeyStore();
    if (const auto key = store->OpenKey(KeyPath, false)) chosen = key->ValueExists(WindowUrlValue);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Presence decides, not content: a window value that exists but is empty or does not parse gives
  // none and does not fall back to the shared journal.
  if (chosen) return WindowJournalUrl();
  QString error;
  return SharedJournalUrl(&error);
}
