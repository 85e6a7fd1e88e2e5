/*
 * Turns the texts of --fault and --at into one TFault and decides whether a given frame is the one
 * it strikes. ParseFault resets the fault, lets ParseKind fill in the kind and its argument, then
 * lets ParseAt fill in the place, choosing a default place for kinds that have a natural one.
 * Afterwards Matches compares that place with each frame point it is given. Errors travel as
 * texts, and an empty text means success.
 */
#include "fault.h"

#include <QStringList>

namespace {

struct TKindName {
  const char* Name;
  FaultKind Kind;
  int DefaultDelayMs;  // -1: takes no argument
};

// The preload and type entries carry -1 although they need an argument: ParseKind handles both
// before it looks at the delay.
const TKindName KindNames[] = {
    {"crc", FaultKind::Crc, -1},
    {"range", FaultKind::Range, -1},
    {"flash", FaultKind::Flash, -1},
    {"single", FaultKind::Single, -1},
    {"unknown", FaultKind::Unknown, -1},
    {"silent", FaultKind::Silent, -1},
    {"late", FaultKind::Late, 1500},
    {"drop", FaultKind::Drop, -1},
    {"code-split", FaultKind::CodeSplit, 300},
    {"code-short", FaultKind::CodeShort, 300},
    {"code-late", FaultKind::CodeLate, 1500},
    {"refuse-reconnect", FaultKind::RefuseReconnect, -1},
    {"preload", FaultKind::Preload, -1},
    {"chatter", FaultKind::Chatter, -1},
    {"type", FaultKind::OtherType, -1},
};

// Splits at the first colon only: "late:200" gives late and 200, while "late" and "late:" both
// leave the argument empty and take 1500 ms from the table.
QString ParseKind(const QString& text, TFault& fault) {
  const int colon = text.indexOf(':');
  const QString name = colon < 0 ? text : text.left(colon);
  const QString arg = colon < 0 ? QString() : text.mid(colon + 1);
  for (const TKindName& k : KindNames) {
    if (name != QLatin1String(k.Name)) continue;
    fault.Kind = k.Kind;
    if (k.Kind == FaultKind::Preload) {
      fault.Preload = QByteArray::fromHex(arg.toLatin1());
      if (fault.Preload.isEmpty()) return "preload needs hex bytes, e.g. preload:AAAA01";
      return {};
    }
    if (k.Kind == FaultKind::OtherType) {
      fault.OtherTypeCode = arg.toLatin1();
      if (fault.OtherTypeCode.size() != 2 && fault.OtherTypeCode.size() != 4)
        return "type needs a code of 2 or 4 characters, e.g. type:GMTZ";
      return {};
    }
    if (k.DefaultDelayMs < 0) {
      return arg.isEmpty() ? QString() : QString("fault %1 takes no argument").arg(name);
    }
    // Stays true when the default delay is used, since toInt is then not called.
    bool ok = true;
    fault.DelayMs = arg.isEmpty() ? k.DefaultDelayMs : arg.toInt(&ok);
    if (!ok || fault.DelayMs < 0) return QString("bad delay in fault '%1'").arg(text);
    return {};
  }
  return QString("unknown fault kind '%1'").arg(name);
}

// A number is tried first, so "3" means the third frame of the session. Zero is refused because
// AtNumber 0 means that no number was given.
QString ParseAt(const QString& text, TFault& fault) {
  bool isNumber = false;
  const int number = text.toInt(&isNumber);
  if (isNumber) {
    if (number < 1) return "frame numbers start at 1";
    fault.AtNumber = number;
    return {};
  }
  const QStringList parts = text.split(':');
  const QString name = parts.value(0);
  if (name == "lastheader" || name == "lastblock") {
    // Cutting the four letters of "last" leaves "header" or "block", the names frame points carry.
    fault.AtName = name.mid(4);
    fault.AtLast = true;
    return parts.size() == 1 ? QString() : QString("'%1' takes no index").arg(name);
  }
  static const QStringList plain = {"typequery", "start", "boot", "size"};
  if (plain.contains(name) && parts.size() == 1) {
    fault.AtName = name;
    return {};
  }
  if ((name == "header" || name == "block") && parts.size() == 2) {
    bool ok = false;
    fault.AtIndex = parts[1].toInt(&ok);
    fault.AtName = name;
    return ok && fault.AtIndex >= 0 ? QString() : QString("bad block index in '%1'").arg(text);
  }
  return QString("unknown frame '%1'").arg(text);
}

}  // namespace

// A frame number wins over a name. For block:2 the name and index must both agree; for lastblock
// the index is ignored and only the point's Last flag counts. A fault whose Fired flag is set no
// longer matches.
bool TFault::Matches(const TFramePoint& point) const {
  if (Kind == FaultKind::None || Fired) return false;
  if (AtNumber > 0) return point.Number == AtNumber;
  if (AtName != point.Name) return false;
  if (AtLast) return point.Last;
  return AtIndex < 0 || AtIndex == point.Index;
}

bool TFault::IsTypeReplyFault() const {
  return Kind == FaultKind::CodeSplit || Kind == FaultKind::CodeShort ||
         Kind == FaultKind::CodeLate || Kind == FaultKind::OtherType;
}

QString ParseFault(const QString& kindText, const QString& atText, TFault& fault) {
  fault = TFault();
  if (kindText.isEmpty()) {
    return atText.isEmpty() ? QString() : QString("--at needs --fault");
  }
  const QString kindError = ParseKind(kindText, fault);
  if (!kindError.isEmpty()) return kindError;
  QString at = atText;
  if (at.isEmpty()) {
    // These faults belong to one place of the session by their nature.
    if (fault.IsTypeReplyFault())
      at = "typequery";
    else if (fault.Kind == FaultKind::RefuseReconnect)
      at = "start";
    else if (fault.Kind == FaultKind::Preload)
      return {};
    else
      return "--fault needs --at";
  }
  const QString atError = ParseAt(at, fault);
  if (!atError.isEmpty()) return atError;
  // A frame number passes here, because which frame will be the type query is not known while
  // parsing.
  if (fault.IsTypeReplyFault() && fault.AtNumber == 0 && fault.AtName != "typequery") {
    return "the code-* and type faults belong to the type query";
  }
  return {};
}
