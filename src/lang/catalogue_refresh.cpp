#include "lang/catalogue_refresh.h"

#include <QString>

#include "lang/ini_document.h"
#include "lang/ulngstrings.h"

namespace {
const QString kMessageSection = QStringLiteral("MSG");
}

QString UnescapeMessageText(QString text) {
  text.replace(QStringLiteral("\\r\\n"), QStringLiteral("\r\n"), Qt::CaseInsensitive);
  text.replace(QStringLiteral("\\t"), QStringLiteral("\t"), Qt::CaseInsensitive);
  return text;
}

// A file made before the added messages existed still loads: for those the
// built-in text stands in where the file has no key.
void RefreshMessageCatalogue(const TIniDocument& document) {
  if (!document.SectionExists(kMessageSection)) return;
  std::vector<std::pair<int, QString>> texts;
  const auto take = [&](int n, const QString& missing) {
    const auto value = document.Value(kMessageSection, QString::number(n));
    texts.emplace_back(n, UnescapeMessageText(value.value_or(missing)));
  };
  for (int n = 0; n < MessageCount; ++n) take(n, MissingMessageText);
  for (int n = FirstAddedMessage; n <= MsgLastAdded; ++n)
    if (IsMessageNumber(n)) take(n, BuiltInMsg(n));
  SetMessages(texts);
}
