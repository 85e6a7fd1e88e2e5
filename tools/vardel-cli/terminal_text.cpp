#include "terminal_text.h"

#include "lang/ulngstrings.h"
#include "lang/utlanguagechanger.h"
#include "programming/type_query.h"

namespace {

bool LineEndAt(const QString& text, int i) {
  return text[i] == QLatin1Char('\n') ||
         (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'));
}

bool Control(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

QString Safe(const QString& text, bool keepTabs) {
  QString safe;
  safe.reserve(text.size());
  for (int i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (!Control(c) || LineEndAt(text, i) || (keepTabs && c == u'\t'))
      safe += text[i];
    else
      safe += QStringLiteral("\\x") +
              QString::number(unsigned(c), 16).rightJustified(2, u'0').toUpper();
  }
  return safe;
}

}  // namespace

QString TerminalSafe(const QString& text) { return Safe(text, false); }

QString TerminalSafeCsv(const QString& text) { return Safe(text, true); }

QString TerminalLogLine(const QString& line, const QStringList& rejected,
                        const QByteArray* reported) {
  // The procedure writes the code's bytes one character each after the
  // message and a space; four at most, up to the first zero byte.
  for (const QString& text : QStringList{Msg(27)} + rejected) {
    const QString head = text + QLatin1Char(' ');
    const QString code = line.mid(head.size());
    bool bytes = line.startsWith(head) && code.size() <= 4;
    for (const QChar c : code) bytes = bytes && c.unicode() <= 0xFF;
    if (!bytes) continue;
    QByteArray raw = code.toLatin1();
    if (reported != nullptr && reported->size() <= 4) {
      const qsizetype zero = reported->indexOf('\0');
      // The line's code is the reported one cut at its first zero byte.
      if (reported->first(zero < 0 ? reported->size() : zero) == raw) raw = *reported;
    }
    return TerminalSafe(
        head + TypeCodeText(reinterpret_cast<const quint8*>(raw.constData()), int(raw.size())));
  }
  return TerminalSafe(line);
}

QStringList RejectedTypeTexts() {
  QStringList texts;
  TLanguageChanger changer;
  for (const char* code : {"EN", "PL"}) {
    changer.LoadLanguage(QLatin1String(code));
    texts << Msg(27);
  }
  ResetMessageCatalogue();
  return texts;
}

void PutTerminal(const QString& text, std::FILE* stream) {
  std::fputs(TerminalSafe(text).toLocal8Bit().constData(), stream);
}

void PutTerminalCsv(const QString& text, std::FILE* stream) {
  std::fputs(TerminalSafeCsv(text).toLocal8Bit().constData(), stream);
}

QString Counted(qint64 count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}
