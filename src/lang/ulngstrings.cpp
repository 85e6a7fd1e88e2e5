#include "lang/ulngstrings.h"

#include <QStringList>
#include <array>
#include <stdexcept>

const QString MissingMessageText = QStringLiteral("error");
const QString FirmwareFileExtension = QStringLiteral("BIN");

namespace {

// The Polish texts, except message 28 which starts with its older wording.
const std::array<const char*, MessageCount> kBuiltIn = {
    "Wyświetlacz",
    "Zadanie zakończono powodzeniem",
    "Wystąpił błąd",
    "Błąd odczytu pliku",
    "Wybrany plik jest nieprawidłowy!",
    "Wypełnij wszystkie pola",
    "Brak pamięci na nowy obiekt",
    "Programowanie się nie powiodlo!",
    "Zaprogramowano wyświetlacz",
    "Błąd danych",
    "Nieprawidłowe wartości parametrów.",
    "Błąd połączenia z wyświetlaczem!",
    "Przekroczono limit czasu wysylania danych",
    "Przekroczono limit czasu odbierania danych",
    "Błąd polączenia - wyjątek!",
    "Wyświetlacz zwrócił błąd!",
    "Błąd CRC!",
    "Błąd zapisu / odczytu karty!",
    "Liczba spoza zakresu!",
    "Błąd wysłania rozkazu!",
    "Nawiązano komunikację z wyświetlaczem",
    "Uszkodzony plik",
    "Nieznana sygnatura",
    "Plik binarny",
    "Liczba spoza zakresu",
    "Błąd pamięci FLASH",
    "Nieznany błąd!",
    "! ZŁY TYP URZĄDZENIA !",
    "Wskaż plik BIN do wysłania",
    "Otwieranie połączenia TCP/IP...",
    "Sprawdzanie oprogramowania wyświetlacza...",
    "Przełączanie w tryb BOOT...",
    "Łączenie z bootloaderem...",
    "Wysyłanie danych...",
    "Firmware dla urządzenia typu A",
    "Firmware dla urządzenia typu B",
    "Firmware dla urządzenia typu C",
    "Firmware dla urządzenia typu D",
    "Firmware dla urządzenia typu E",
    "Firmware dla urządzenia typu F",
    "Firmware dla urządzenia typu G",
    "Firmware dla urządzenia typu H",
    "Firmware dla urządzenia typu I",
    "Firmware dla urządzenia typu J",
    "Firmware dla urządzenia typu K",
    "Firmware dla urządzenia typu L",
    "Firmware dla urządzenia typu M",
    "Firmware dla urządzenia typu N",
    "Firmware dla urządzenia typu O",
    "Firmware dla urządzenia typu P",
    "Firmware dla urządzenia typu Q",
};

const std::array<const char*, AddedMessageCount> kBuiltInAdded = {
    "Nie można użyć pliku ustawień %1. Napraw go albo usuń; do tego czasu ustawienia nie są "
    "zapisywane.",
};

QString BuiltInText(int n) {
  return QString::fromUtf8(n < MessageCount ? kBuiltIn[n] : kBuiltInAdded[n - FirstAddedMessage]);
}

// Indexed by message number; the slots between the two ranges stay unused.
using TSlots = std::array<QString, LastMessage + 1>;

void FillBuiltIn(TSlots& slots) {
  for (int n = 0; n <= LastMessage; ++n)
    if (IsMessageNumber(n)) slots[n] = BuiltInText(n);
}

TSlots& Slots() {
  static TSlots slots = [] {
    TSlots s;
    FillBuiltIn(s);
    return s;
  }();
  return slots;
}

void CheckIndex(int n) {
  if (!IsMessageNumber(n))
    throw std::out_of_range("message number out of range: " + std::to_string(n));
}

}  // namespace

const QString& Msg(int n) {
  CheckIndex(n);
  return Slots()[n];
}

void SetMsg(int n, const QString& text) {
  CheckIndex(n);
  Slots()[n] = text;
}

void ResetMessageCatalogue() {
  FillBuiltIn(Slots());
  MessageBoxCaption().clear();
}

QString& MessageBoxCaption() {
  static QString caption;
  return caption;
}
