/*
 * Keeps the numbered message texts in one table for the whole process, filled from two constant
 * Polish arrays and overwritten entry by entry when a language is loaded. Msg reads the table and
 * SetMessages and ResetMessageCatalogue write it, all under the catalogue's mutex, while
 * BuiltInMsg goes straight to the constants and needs no lock. Numbers are checked before the
 * table is touched, and a bad one throws. The message box caption is kept apart from the table,
 * outside the lock.
 */
#include "lang/ulngstrings.h"

#include <QStringList>
#include <array>
#include <mutex>
#include <stdexcept>

// RefreshMessageCatalogue puts this into any of messages 0..50 whose key is absent from the loaded
// document; an added message falls back to its built-in text instead.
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

// The texts of the added messages, MsgStopQuestion to MsgLastAdded, in Polish.
const std::array<const char*, MsgLastAdded - FirstAddedMessage + 1> kBuiltInAdded = {
    "Przerwać programowanie? Urządzenie pozostanie w bootloaderze, dopóki nie zostanie "
    "ponownie zaprogramowane.",
    "Programowanie przerwane przez użytkownika",
    "%1 %",
    "%1 / %2 KiB",
    "%1 KiB/s, pozostało %2 min",
    "%1 KiB/s, pozostało %2 s",
    "Sprawdzanie połączenia",
    "Łączenie",
    "Odpytywanie o typ urządzenia",
    "Sprawdzanie typu urządzenia",
    "Przełączanie do bootloadera",
    "Ponowne łączenie",
    "Łączenie z bootloaderem",
    "Wysyłanie rozmiaru",
    "Wysyłanie",
    "Zakończono",
    "Zatrzymywanie...",
    "zaprogramowane",
    "nieudane",
    "przerwane",
    "zaprogramowane: %1, nieudane: %2, przerwane: %3",
    "Próba %1 z %2",
    "Nie można użyć pliku ustawień %1. Napraw go albo usuń; do tego czasu ustawienia nie są "
    "zapisywane.",
    "Tak",
    "Nie",
    "Dziennik programowania",
    "Filtr według celu lub pliku:",
    "Wszystkie",
    "Tylko nieudane",
    "Eksportuj CSV...",
    "Początek",
    "Stanowisko",
    "Cel",
    "Wynik",
    "Kod",
    "Plik",
    "Pliki CSV (*.csv)",
    "Nie można zapisać dziennika programowania (%1). Programowanie działa dalej; zapisy są "
    "przechowywane w pamięci i zostaną zapisane, gdy tylko dziennik będzie znów dostępny.",
    "Nie można zapisać %1: %2",
    "Przebieg programowania",
    "Znajdź urządzenia",
    "Zakres:",
    "Szukaj",
    "Zatrzymaj",
    "Adres",
    "Port",
    "Typ urządzenia",
    "nieznany typ",
    "brak odpowiedzi na pytanie o typ",
    "Pytaj każde urządzenie o typ",
    "Podaj zakres adresów: A.B.C.D/NN (NN od 16 do 32), A.B.C.D-E albo A.B.C.D",
    "Sprawdzono adresów: %1 z %2, znaleziono: %3",
    "pominięte",
    "inny typ urządzenia",
    "zaprogramowane: %1, nieudane: %2, przerwane: %3, pominięte: %4",
    "Tryb stanowiska",
    "Czekam na urządzenie",
    "Programowanie %1 %",
    "Gotowe, zdejmij urządzenie",
    "Błąd #%1",
    "Inny typ urządzenia #%1",
    "Zaprogramowane: %1, nieudane: %2, odrzucone: %3, uzysk za pierwszym razem: %4 %",
    "Ponów",
    "Trwa programowanie urządzenia. Zatrzymać je i wyjść z trybu stanowiska?",
    "Wszystkie stanowiska",
    "Zatrzymane",
    "Dalsze stanowiska z zapisanych ustawień:",
    "Nie udało się zapisać %1 wpisów dziennika programowania; są przechowywane w pliku %2 i "
    "zostaną zapisane do dziennika przy następnym programowaniu.",
    "Nie udało się zapisać %1 wpisów dziennika programowania ani przechować ich w pliku (%2); "
    "zostały utracone.",
    "Wspólny dziennik...",
    "Adres wspólnego dziennika, postgresql://użytkownik@host:port/baza. Hasło nie jest jego "
    "częścią i nigdy nie jest zapisywane: jest czytane z ~/.pgpass lub pliku wskazanego przez "
    "PGPASSFILE.",
    "Czytaj ten dziennik",
    "Dziennik lokalny",
    "Tego adresu nie można użyć: %1",
    "Dziennik: %1",
    "Nie można odczytać wspólnego dziennika (%1); pokazany jest dziennik lokalny.",
    "Odczytywanie...",
    "Eksportowanie %1 wpisów...",
    "Anuluj",
    "Przebiegi na godzinę",
    "Przebiegi na dzień",
    "Uzysk za pierwszym razem",
    "Nieudane przebiegi według kodu",
    "Okres:",
    "Ostatnie 24 godziny",
    "Ostatnie 7 dni",
    "Ostatnie 30 dni",
    "Nieudane przebiegi: %1",
    "Pokaż wszystkie przebiegi",
    // The released images.
    "Obraz %1 nie jest zatwierdzony dla swojego typu urządzenia %2. Najpierw go zatwierdź: "
    "vardel-cli release %3",
    "Obraz %1 był zatwierdzony dla swojego typu urządzenia %2, ale %3 wycofał(a) go %4. Zatwierdź "
    "go ponownie: vardel-cli release %5",
    "Obraz %1 jest zatwierdzony dla innego typu urządzenia, nie dla %2. Zatwierdź go dla tego "
    "typu: vardel-cli release %3",
    "Sprawdzenie pliku nie znalazło w obrazie %1 typu urządzenia; programować wolno tylko obrazem "
    "zatwierdzonym dla jego typu.",
    "Programować wolno tylko zatwierdzonymi obrazami, a wspólny dziennik %1 jest nieosiągalny, "
    "więc nie wiadomo, czy obraz %2 jest zatwierdzony; nic nie wysłano (%3).",
    "Programować wolno tylko zatwierdzonymi obrazami, a zatwierdzonych obrazów nie da się odczytać "
    "z dziennika, więc nie wiadomo, czy obraz %1 jest zatwierdzony; nic nie wysłano (%2).",
    "Programuj tylko zatwierdzonymi obrazami",
    "Programować wolno tylko zatwierdzonymi obrazami: taka jest reguła wspólnego dziennika %1.",
    "Zatwierdzony",
    "wycofany",
    "tak",
    "nie",
    // A rule of the line that cannot be told.
    "Wspólny dziennik %1 odpowiada, ale nie da się z niego odczytać reguły, czy programować wolno "
    "tylko zatwierdzonymi obrazami, więc obraz %2 nie zostanie zaprogramowany; nic nie wysłano "
    "(%3).",
    "Wspólny dziennik %1 jest nieosiągalny, a to stanowisko nigdy nie odczytało jego reguły o "
    "zatwierdzonych obrazach, więc nie wiadomo, czy wolno programować obrazem %2; nic nie wysłano "
    "(%3).",
    "Wspólny dziennik %1 jest nieosiągalny (%3), a ostatnio odczytanej z niego reguły o "
    "zatwierdzonych obrazach nie da się odczytać z lokalnego dziennika (%4), więc nie wiadomo, czy "
    "wolno programować obrazem %2; nic nie wysłano.",
    // The station.
    "Nie rozpoczęto, nic nie wysłano",
    "Błąd",
    "Zaprogramowane: %1, nieudane: %2, odrzucone: %3, zatrzymane: %4, uzysk za pierwszym razem: %5 "
    "%",
    // The journal window's module.
    "Moduł okna dziennika %1 nie jest zainstalowany (szukano w %2, %2/../lib/vardel/modules i %3).",
    "Nie można załadować modułu okna dziennika:%1",
    "Moduł okna dziennika %1 pochodzi z innej kompilacji programu (%2; ten program to %3): po "
    "aktualizacji uruchom program ponownie.",
    // Signed releases.
    "Obraz %1 nie ma podpisu kluczem, któremu ta stacja ufa (brak podpisu). Podpisz go: vardel-cli "
    "release --sign KEYFILE %2",
    "Podpis obrazu %1 się nie zgadza (zły podpis): obraz lub jego podpis zmieniono po podpisaniu. "
    "Podpisz go ponownie: vardel-cli release --sign KEYFILE %2",
    "Obraz %1 jest podpisany kluczem %2, któremu ta stacja nie ufa (niezaufany klucz): dodaj jego "
    "klucz publiczny przez vardel-cli release --trust PUBFILE",
    "Podpis znaleziony dla %1 dotyczy innego obrazu (inny obraz: %2, %3 bajtów). Podpisz ten "
    "obraz: vardel-cli release --sign KEYFILE %4",
    "Obraz %1 jest podpisany dla innego typu urządzenia (inny typ: %2), nie dla %3. Podpisz go dla "
    "tego typu: vardel-cli release --sign KEYFILE %4",
    "Obraz %1 wycofano kluczem %2 dnia %3 (wycofany).",
    // The journal window's Released column.
    "podpisany: %1",
    // Units traced.
    "Numer seryjny",
    // Unit serials and the guard against a unit programmed twice.
    "Pusty numer seryjny nie jest przyjmowany.",
    "%1 zawiera znak sterujący: nie jest przyjmowany.",
    "Tekst %1... jest dłuższy niż %2 znaków: nie jest przyjmowany.",
    "Egzemplarz %1 był już zaprogramowany, na stanowisku %2 dnia %3: nie zostanie zaprogramowany "
    "ponownie bez podania powodu (vardel-cli --reprogram POWÓD; okno stanowiska pyta o powód).",
    "Nie można ustalić, czy egzemplarz %1 był już programowany, więc nie zostanie zaprogramowany: "
    "%2",
    "Trzeba podać powód ponownego programowania egzemplarza.",
    "Powód %1... jest dłuższy niż %2 znaków: nie jest przyjmowany.",
    "Programowany ponownie celowo: %1",
    "Zeskanuj egzemplarz",
    "Egzemplarz %1",
    "Numer seryjny egzemplarza (skaner):",
    "Wymagaj numeru seryjnego",
    "Numer %1 czeka na następne urządzenie.",
    "Zaprogramować egzemplarz %1 ponownie? %2 Podaj powód, zapisany w dzienniku:",
    // Whether the device started its new firmware.
    "Urządzenie uruchomiło nowy firmware (%1 s)",
    "Urządzenie nie uruchomiło nowego firmware",
    "Gotowe, czekam na uruchomienie: nie zdejmuj",
    "Gotowe, uruchomione",
    "Gotowe, nie uruchomiło się",
    "uruchomione",
    "nie uruchomione",
    // The station window's image head, counters and tile hints.
    "Obraz: %1 · %2 · SHA-256 %3… · %4",
    "zatwierdzony",
    "niezatwierdzony",
    "zatwierdzenie nieznane",
    "Widziane: %1, zaprogramowane: %2, nieudane: %3, odrzucone: %4, zatrzymane: %5, uzysk za "
    "pierwszym razem: %6",
    "Zdejmij urządzenie i połóż je ponownie albo naciśnij Ponów",
    "Zdejmij urządzenie",
    "Obraz",
    // A run's outcome as the journal window shows it, and its charts' marks.
    "udany",
    "nieudany",
    "zatrzymany",
    "nierozpoczęty",
    "brak odpowiedzi na echo",
    "Jeszcze nie ma przebiegów",
    "Wykres: %1 ✕",
    "Usuń filtr wykresu: pokaż przebiegi wszystkich słupków",
    // The last run's outcome beside the program button.
    "Gotowe",
    "Błąd #%1",
    "Nie rozpoczęto",
    // The browse button's name, the preset buttons' tooltips, a save's confirmation.
    "Wybierz plik BIN",
    "Zapisz ustawienia pod wpisaną nazwą",
    "Usuń wybrane ustawienia",
    "Zapisano ustawienia „%1”",
    // Why a firmware file was refused, after its name.
    "nie ma takiego pliku",
    "to nie jest zwykły plik",
    "nie można go odczytać: %1",
    "za krótki, by zawierać sygnaturę typu urządzenia (bajtów: %1)",
    "nie zawiera żadnej znanej sygnatury typu urządzenia",
    "nie wybrano pliku",
};

// One slot for each number from 0 to MsgLastAdded, so that a message number is the table index as
// it stands. With MsgLastAdded at 219 that makes 220 slots, of which slot 51 belongs to no
// message.
constexpr int SlotCount = MsgLastAdded + 1;
using TTable = std::array<QString, SlotCount>;

// Takes no lock and reads only constants, so it can run both while the catalogue is being
// constructed and while ResetMessageCatalogue holds the mutex.
TTable BuiltInTable() {
  TTable table;
  // The array's position is the message number, so the order of the literals is what ties a text
  // to its meaning. Slot 51 is filled by neither loop and stays a null string.
  for (int i = 0; i < MessageCount; ++i) table[i] = QString::fromUtf8(kBuiltIn[i]);
  // The added texts start at index 0 for message 52: message 54 reads entry 2, "%1 %". A text
  // inserted in the middle of the array shifts all those after it, so the array and TAddedMessage
  // must change at the same place. The array's size follows MsgLastAdded: one text too many does
  // not compile, but one too few does, and leaves a null pointer at the end that decodes to an
  // empty message.
  for (int i = FirstAddedMessage; i <= MsgLastAdded; ++i)
    table[i] = QString::fromUtf8(kBuiltInAdded[i - FirstAddedMessage]);
  return table;
}

// Runs read the catalogue on their own threads while the window's thread
// loads a language into it: every access holds the lock, and a reader gets
// its own copy of the characters, so that no text is shared between a
// reader and the table that a load is about to replace.
struct TCatalogue {
  // Guards `table` and is not recursive: code that holds it must not call Msg, SetMessages or
  // ResetMessageCatalogue, which would lock it again.
  std::mutex mutex;
  // Filled during construction, so no reader can meet a table without its built-in texts.
  TTable table = BuiltInTable();
};

TCatalogue& Catalogue() {
  // Constructed at the first call, which the language makes safe when several threads arrive
  // together. It also lets code that runs during static initialization fetch a message, as the
  // literal arrays need no run-time setup of their own.
  static TCatalogue catalogue;
  return catalogue;
}

// Stands before the table and array accesses made with a caller's number, because std::array's
// operator[] checks no bounds. It also stops 51, which would be inside the table but belongs to no
// message.
void CheckIndex(int n) {
  if (!IsMessageNumber(n))
    throw std::out_of_range("message number out of range: " + std::to_string(n));
}

}  // namespace

bool IsMessageNumber(int n) {
  // Two ranges with a gap between them: 50 and 52 are messages, 51 is not, and neither are -1 and
  // 220.
  return (n >= 0 && n < MessageCount) || (n >= FirstAddedMessage && n <= MsgLastAdded);
}

QString Msg(int n) {
  // Checked before the lock is taken; the test needs only constants, so a bad number throws
  // without touching the catalogue.
  CheckIndex(n);
  TCatalogue& catalogue = Catalogue();
  std::lock_guard<std::mutex> lock(catalogue.mutex);
  // A reference into the shared table, valid only while the lock is held; it must not leave this
  // function.
  const QString& text = catalogue.table[n];
  // Building from pointer and length copies the characters, where returning `text` itself would
  // only share its buffer with the table. The result is complete before `lock` is released, as
  // locals are destroyed after the return value is made.
  return QString(text.constData(), text.size());
}

QString BuiltInMsg(int n) {
  CheckIndex(n);
  // Decoded afresh from the literals at each call, so the answer stays the same whatever language
  // is loaded. Message 10 comes from the first array, message 60 from entry 8 of the second.
  return QString::fromUtf8(n < MessageCount ? kBuiltIn[n] : kBuiltInAdded[n - FirstAddedMessage]);
}

// A batch of one, so a single change gets the same number check and locking as a language load.
void SetMsg(int n, const QString& text) { SetMessages({{n, text}}); }

void SetMessages(const std::vector<std::pair<int, QString>>& texts) {
  // All numbers are checked before the first text is stored: one bad entry throws and leaves the
  // whole table as it was. Checking inside the storing loop would leave the entries before the bad
  // one already changed.
  for (const auto& entry : texts) CheckIndex(entry.first);
  TCatalogue& catalogue = Catalogue();
  // Held across the whole loop below, which is what makes a batch appear at once to a reader. Two
  // separate Msg calls can still fall on either side of a load, so texts that must match are not
  // guaranteed to come from the same language.
  std::lock_guard<std::mutex> lock(catalogue.mutex);
  // Numbers not in the batch keep their present text, and when a number occurs twice the later
  // entry wins.
  for (const auto& [n, text] : texts) catalogue.table[n] = text;
}

void ResetMessageCatalogue() {
  {
    TCatalogue& catalogue = Catalogue();
    std::lock_guard<std::mutex> lock(catalogue.mutex);
    // Replaces every slot in one locked step, so texts set through SetMsg or a language load are
    // all gone afterwards.
    catalogue.table = BuiltInTable();
  }
  // Done after the block has released the mutex, which does not cover the caption. After a reset
  // the caption is empty until someone sets it again.
  MessageBoxCaption().clear();
}

// Hands out the string itself, so callers both read and assign through the reference. No lock goes
// with it: unlike the messages, the caption must not be changed on one thread while another uses
// it.
QString& MessageBoxCaption() {
  static QString caption;
  return caption;
}
