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

std::array<QString, MessageCount>& Slots() {
  static std::array<QString, MessageCount> slots = [] {
    std::array<QString, MessageCount> s;
    for (int i = 0; i < MessageCount; ++i) s[i] = QString::fromUtf8(kBuiltIn[i]);
    return s;
  }();
  return slots;
}

void CheckIndex(int n) {
  if (n < 0 || n >= MessageCount)
    throw std::out_of_range("message number out of range: " + std::to_string(n));
}

}  // namespace

QString Msg(int n) {
  CheckIndex(n);
  return Slots()[n];
}

void SetMsg(int n, const QString& text) {
  CheckIndex(n);
  Slots()[n] = text;
}

void ResetMessageCatalogue() {
  for (int i = 0; i < MessageCount; ++i) Slots()[i] = QString::fromUtf8(kBuiltIn[i]);
  MessageBoxCaption().clear();
}

QString& MessageBoxCaption() {
  static QString caption;
  return caption;
}
