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

void RefreshMessageCatalogue(const TIniDocument& document) {
  if (!document.SectionExists(kMessageSection)) return;
  for (int n = 0; n <= LastMessage; ++n) {
    if (!IsMessageNumber(n)) continue;
    const auto value = document.Value(kMessageSection, QString::number(n));
    SetMsg(n, UnescapeMessageText(value.value_or(MissingMessageText)));
  }
}
