// Any bytes as a language file: the INI reader, then the catalogue refresh.
// Every message ends up as its key's text (escapes turned into their
// characters), "error" or the built-in text, or untouched when there is no MSG section.

#include "fuzz_support.h"
#include "lang/catalogue_refresh.h"
#include "lang/ini_document.h"
#include "lang/ulngstrings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ResetMessageCatalogue();
  TIniDocument document;
  document.SetBytes(FuzzBytes(data, size));
  const bool hasMessages = document.SectionExists(QStringLiteral("MSG"));
  const QString marker = QStringLiteral("before the load");
  for (int n = 0; n <= MsgLastAdded; ++n)
    if (IsMessageNumber(n)) SetMsg(n, marker);

  RefreshMessageCatalogue(document);

  for (int n = 0; n <= MsgLastAdded; ++n) {
    if (!IsMessageNumber(n)) continue;
    if (!hasMessages) {
      FUZZ_CHECK(Msg(n) == marker);
      continue;
    }
    const auto value = document.Value(QStringLiteral("MSG"), QString::number(n));
    // A missing key of the older messages reads "error"; a later one keeps
    // its built-in text.
    const QString missing = n < MessageCount ? MissingMessageText : BuiltInMsg(n);
    FUZZ_CHECK(Msg(n) == (value ? UnescapeMessageText(*value) : missing));
    if (value) FUZZ_CHECK(*value == value->trimmed());
  }
  return 0;
}
