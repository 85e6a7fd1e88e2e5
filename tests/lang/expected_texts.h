/*
 * Holds the full expected content of the English and Polish language files as C++ data. Each
 * language is one ExpectedLanguage value, built on the first call of its accessor and then shared
 * by reference for the rest of the process. Two small helpers turn UTF-8 literals into string
 * lists, and the accessors join those lists with + so that a text's place in the result is its
 * message key. Nothing here reads a file or the message catalogue, so a changed, added or removed
 * text has to be entered here by hand, in both languages.
 */
#pragma once
// The texts the two shipped language files must hold, written out here
// independently of the files so that a slip in either shows.

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// A plain aggregate that both accessors fill by position: code, name, messages, froot. Keep the
// members in this order. Code and name have the same type, so swapping them here would still
// compile and quietly put "English" where "EN" belongs. A member added at the end without a value
// in the initialisers is default-constructed, which for a string or a list means empty, so both
// accessors need the new value as well.
struct ExpectedLanguage {
  // Upper case in both languages, EN and PL. QString compares case-sensitively, so "en" would not
  // equal it.
  QString code;
  // Each language is named in its own words, hence "Polski" and not "Polish".
  QString name;
  // The index is the key: messages[30] is "Checking the device firmware..." in English and the
  // same message in Polish. Index 51, the text about opening a port, has to stay although the
  // catalogue has no message 51; without it each added text would move down by one and key 52
  // would be compared with the text of key 53. Since keys start at 0, a complete list has
  // MsgLastAdded + 1 entries.
  QStringList messages;                            // keys 0 to MsgLastAdded
  // Pairs of key and text. A vector keeps them in the order they are written, and equal keys would
  // both be kept; a map would sort them by key and lose the file order. Both languages list the
  // same ten keys in the same order, from HBSend to ClbCOM, so the two can also be compared pair
  // by pair. Comparing whole vectors checks order, keys and texts at once, so moving a line in a
  // language file means moving its pair here.
  std::vector<std::pair<QString, QString>> froot;  // in file order
};

// Spells out the run of messages that differ only in their last letter. A to Q gives 17 labels,
// and since 34 texts stand before them in both languages, they take indexes 34 (A) to 50 (Q), the
// last of the base messages. The letter is appended directly to the stem, so the stem must bring
// its own trailing space: "Firmware for device type " gives "Firmware for device type A". The stem
// is read as UTF-8, which the Polish one needs for its accented letter.
inline QStringList DeviceLabels(const char* stem) {
  QStringList labels;
  // The upper bound is inclusive. Ending at P would leave 16 labels and pull the port text from
  // index 51 to 50, with all later texts following it. Another letter at the end would push them
  // up by one instead.
  for (char c = 'A'; c <= 'Q'; ++c) labels << QString::fromUtf8(stem) + QChar::fromLatin1(c);
  return labels;
}

// Takes the texts as a braced list, so the accessors can write them as plain literals without
// wrapping each in a QString call. The result owns its strings: fromUtf8 copies and decodes the
// bytes, and the pointers are not kept. Order and duplicates are preserved, which matters because
// position is the key and several texts occur more than once. An empty list gives an empty
// QStringList, which adds nothing when joined with +. The type std::initializer_list comes in with
// <utility> and <vector>.
inline QStringList Utf8List(std::initializer_list<const char*> texts) {
  QStringList list;
  // Decoding as UTF-8 is what keeps letters such as ł and signs such as ·, … and ✕ whole; read as
  // Latin-1, each would turn into two or three wrong characters. This relies on the compiler
  // storing the literals as UTF-8. The length is found by the terminating zero, so a text with a
  // zero character inside would be cut there.
  for (const char* t : texts) list << QString::fromUtf8(t);
  return list;
}

// Being inline, the function may be included by several test sources without a clash at link time,
// and they all share the one static object inside it. The texts are the expected values character
// by character, including capitals, end punctuation and spaces. "Value out of range!" at 18 and
// "Value out of range" at 24 are two messages, and the port text at 51 ends in a space that
// belongs to the value.
inline const ExpectedLanguage& ExpectedEnglish() {
  // The pieces joined with + follow key order: 34 base texts (0 to 33), the labels (34 to 50), the
  // port text (51), then the added messages from 52 on. New messages therefore go at the end; one
  // put in the middle shifts the key of every text after it. Where the pieces are split has no
  // meaning for the result. For instance, the texts about stopping and progress fill 52 to 68,
  // "programmed" is 69, and "Run journal" comes out at 77.
  static const ExpectedLanguage en{
      QStringLiteral("EN"),
      QStringLiteral("English"),
      Utf8List({"Display",
                "Task accomplished",
                "Error has occured",
                "File read error",
                "Chosen file is invalid!",
                "Fill in all fields",
                "No memory for new object",
                "Programming failed!",
                "Device is programmed",
                "Data error",
                "Invalid values of parameters",
                "Device connecting error!",
                "Sending data timeout",
                "Receiving data timeout",
                "Connection error - exception!",
                "Device returned an error!",
                "CRC Error!",
                "Card read/write error!",
                "Value out of range!",
                "Command sending error!",
                "Connection estabilished",
                "File damaged",
                "Unknown signature",
                "Binary file",
                "Value out of range",
                "FLASH memory error",
                "Unknown error!",
                "! INVALID DEVICE TYPE !",
                "Select the BIN file to upload",
                "Opening TCP/IP connection...",
                "Checking the device firmware...",
                "Switching to BOOT mode...",
                "Connecting to bootloader...",
                "Sending data..."}) +
          DeviceLabels("Firmware for device type ") +
          QStringList{QStringLiteral("Opening a port ")} +
          Utf8List(
              {"Stop programming? The device stays in its bootloader until it is programmed again.",
               "Programming stopped by the user", "%1 %", "%1 / %2 KiB", "%1 KiB/s, %2 min left",
               "%1 KiB/s, %2 s left", "Checking the connection", "Connecting",
               "Asking for the device type", "Checking the device type",
               "Switching to the bootloader", "Reconnecting", "Connecting to the bootloader",
               "Sending the size", "Sending", "Finished", "Stopping..."}) +
          Utf8List({"programmed", "failed", "stopped", "%1 programmed, %2 failed, %3 stopped",
                    "Attempt %1 of %2"}) +
          Utf8List({"The settings file %1 cannot be used. Repair it or remove it; until then "
                    "settings are not saved.",
                    "Yes", "No"}) +
          Utf8List({"Run journal", "Filter by target or image:", "All runs", "Failed only",
                    "Export CSV...", "Started", "Station", "Target", "Outcome", "Code", "Image",
                    "CSV files (*.csv)",
                    "The run journal cannot be written (%1). Programming goes on; the records are "
                    "kept in memory and written as soon as the journal can be written again.",
                    "Cannot write %1: %2", "Log of the run"}) +
          Utf8List({"Find devices", "Range:", "Scan", "Stop", "Address", "Port", "Device type",
                    "unknown type", "no answer to the type query", "Ask each device its type",
                    "Give an address range: A.B.C.D/NN (NN from 16 to 32), A.B.C.D-E or A.B.C.D",
                    "%1 of %2 addresses scanned, %3 found", "skipped", "another device type",
                    "%1 programmed, %2 failed, %3 stopped, %4 skipped"}) +
          Utf8List({"Station mode", "Waiting for a device", "Programming %1 %",
                    "Done, take the device off", "Failed #%1", "Another device type #%1",
                    "Programmed: %1, failed: %2, refused: %3, first-pass yield: %4 %", "Retry",
                    "A device is being programmed. Stop the run and leave station mode?",
                    "All jigs", "Stopped", "Further jigs from the saved presets:"}) +
          Utf8List({"%1 run records could not be written into the journal; they are kept in %2 and "
                    "written into the journal by the next run.",
                    "%1 run records could not be written into the journal nor kept in a file (%2); "
                    "they are lost.",
                    "Shared journal...",
                    "URL of the shared journal, postgresql://user@host:port/dbname. The password "
                    "is not part of it and is never stored: it is read from ~/.pgpass or the file "
                    "PGPASSFILE names.",
                    "Read this journal",
                    "Local journal",
                    "This URL cannot be used: %1",
                    "Journal: %1",
                    "The shared journal cannot be read (%1); the local journal is shown.",
                    "Reading...",
                    "Exporting %1 runs...",
                    "Cancel",
                    "Runs per hour",
                    "Runs per day",
                    "First-pass yield",
                    "Failed runs by run code",
                    "Span:",
                    "Last 24 hours",
                    "Last 7 days",
                    "Last 30 days",
                    "Failed runs: %1",
                    "Show all runs"}) +
          Utf8List(
              {"The image %1 is not released for its device type %2. Release it first: vardel-cli "
               "release %3",
               "The image %1 was released for its device type %2, but %3 withdrew it at %4. "
               "Release it again: vardel-cli release %5",
               "The image %1 is released for another device type, not for %2. Release it for this "
               "type: vardel-cli release %3",
               "The file check found no device type in the image %1; only an image released for "
               "its type may be programmed.",
               "Only released images may be programmed, and the shared journal %1 cannot be "
               "reached to tell whether the image %2 is released; nothing was sent (%3).",
               "Only released images may be programmed, and the journal's released images cannot "
               "be read to tell whether the image %1 is released; nothing was sent (%2).",
               "Program released images only",
               "Only released images may be programmed: the rule of the shared journal %1.",
               "Released", "withdrawn", "yes", "no"}) +
          Utf8List(
              {"The shared journal %1 answers, but the rule that says whether only released images "
               "may be programmed cannot be read from it, so the image %2 is not programmed; "
               "nothing was sent (%3).",
               "The shared journal %1 cannot be reached, and this station has never read its rule "
               "on released images, so nobody can say whether the image %2 may be programmed; "
               "nothing was sent (%3).",
               "The shared journal %1 cannot be reached (%3), and the rule on released images last "
               "read from it cannot be read from the local journal (%4), so nobody can say whether "
               "the image %2 may be programmed; nothing was sent.",
               "Not started, nothing was sent", "Failed",
               "Programmed: %1, failed: %2, refused: %3, stopped: %4, first-pass yield: %5 %"}) +
          Utf8List({"The journal window's module %1 is not installed (looked in %2, "
                    "%2/../lib/vardel/modules and %3).",
                    "Cannot load the journal window's module:%1",
                    "The journal window's module %1 belongs to another build of the program (%2; "
                    "this program is %3): start the program again after an update."}) +
          Utf8List(
              {"The image %1 has no signature by a key this station trusts (no signature). Sign "
               "it: vardel-cli release --sign KEYFILE %2",
               "The signature of the image %1 does not hold (bad signature): the image or its "
               "signature was changed after signing. Sign it again: vardel-cli release --sign "
               "KEYFILE %2",
               "The image %1 is signed by the key %2, which this station does not trust "
               "(untrusted key): trust its public key with vardel-cli release --trust PUBFILE",
               "The signature found for %1 was made for another image (another image: %2, %3 "
               "bytes). Sign this one: vardel-cli release --sign KEYFILE %4",
               "The image %1 is signed for another device type (another type: %2), not for %3. "
               "Sign it for this type: vardel-cli release --sign KEYFILE %4",
               "The image %1 was withdrawn with the key %2 at %3 (withdrawn).",
               "signed by %1",
               "Serial",
               "An empty serial is not taken.",
               "%1 holds a control character: it is not taken.",
               "The text %1... is longer than %2 characters: it is not taken.",
               "Unit %1 was programmed already, at the station %2 on %3: it is not programmed "
               "again unless a reason is given (vardel-cli --reprogram REASON; the station window "
               "asks for one).",
               "Cannot tell whether unit %1 was programmed before, so it is not programmed: %2",
               "A reason to program a unit again must be given.",
               "The reason %1... is longer than %2 characters: it is not taken.",
               "Programmed again on purpose: %1",
               "Scan the unit",
               "Unit %1",
               "Unit serial (scan):",
               "Require a unit serial",
               "Serial %1 waits for the next device.",
               "Program unit %1 again? %2 Give the reason, kept in the journal:",
               "The device started its new firmware (%1 s)",
               "The device did not start its new firmware",
               "Done, waiting for it to start: leave it on",
               "Done, started",
               "Done, did not start",
               "started",
               "did not start",
               "Image: %1 · %2 · SHA-256 %3… · %4",
               "released",
               "not released",
               "release not known",
               "Seen: %1, programmed: %2, failed: %3, refused: %4, stopped: %5, first-pass yield: "
               "%6",
               "Take the device off and put it back, or press Retry",
               "Take the device off",
               "Image",
               "succeeded",
               "failed",
               "stopped",
               "not started",
               "no echo reply",
               "No runs yet",
               "Chart: %1 ✕",
               "Remove the chart's filter: show the runs of every bar",
               "Done",
               "Error #%1",
               "Not started",
               "Choose the BIN file",
               "Save the settings under the name typed",
               "Delete the chosen settings",
               "Settings \"%1\" saved",
               "no such file",
               "not a regular file",
               "cannot be read: %1",
               "too short to hold a device-type signature (%1 bytes)",
               "no known device-type signature in it",
               "no file chosen"}),
      {{"HBSend", "PROGRAM"},
       {"CBSend", "SEND"},
       {"CLabel1", "Path to BIN file:"},
       {"CLabel2", "IP Address:"},
       {"CLabel3", "Settings:"},
       {"HBZamknij", "Close"},
       {"HBClear", "Clear"},
       {"AEPort", "Port:"},
       {"ClbLAN", "Send via LAN"},
       {"ClbCOM", "Send via COM"}}};
  // The caller gets the static object itself. It is built once, on the first call, even if several
  // threads arrive together, and lives until the program ends, so a reference to it can be kept
  // through a test. Being const, it can't be changed by one test and spoil the next. Storing the
  // result in a plain auto variable would copy all the lists.
  return en;
}

// The counterpart of ExpectedEnglish, with the same pieces in the same order, so that one index
// means the same message in both. Equal English texts are no reason to merge entries, because
// Polish may need different words for them: "failed" is "nieudane" among the results of several
// devices but "nieudany" as the outcome of a run, and "Image" is "Plik" as a journal heading and
// "Obraz" further down. A message added to one function has to be added to the other at the same
// place.
inline const ExpectedLanguage& ExpectedPolish() {
  // Long texts are split over several adjacent literals, which the compiler joins; only a comma
  // ends an entry. A comma left out between two texts still compiles, makes one text of them and
  // moves all later keys down by one. A comma too many inside a split text does the opposite. The
  // space between two parts must be written at the end of the first or the start of the second.
  // The marks %1 to %6 are part of the text and carry the same numbers as in English, since the
  // numbers, not the word order, decide which value goes where.
  static const ExpectedLanguage pl{
      QStringLiteral("PL"),
      QStringLiteral("Polski"),
      Utf8List({"Wyświetlacz",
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
                "Wybierz plik BIN do wysłania",
                "Otwieranie połączenia TCP/IP...",
                "Sprawdzanie oprogramowania wyświetlacza...",
                "Przełączanie w tryb BOOT...",
                "Łączenie z bootloaderem...",
                "Wysyłanie danych..."}) +
          DeviceLabels("Firmware dla urządzenia typu ") +
          QStringList{QStringLiteral("Otwieranie portu")} +
          Utf8List({"Przerwać programowanie? Urządzenie pozostanie w bootloaderze, dopóki nie "
                    "zostanie ponownie zaprogramowane.",
                    "Programowanie przerwane przez użytkownika", "%1 %", "%1 / %2 KiB",
                    "%1 KiB/s, pozostało %2 min", "%1 KiB/s, pozostało %2 s",
                    "Sprawdzanie połączenia", "Łączenie", "Odpytywanie o typ urządzenia",
                    "Sprawdzanie typu urządzenia", "Przełączanie do bootloadera",
                    "Ponowne łączenie", "Łączenie z bootloaderem", "Wysyłanie rozmiaru",
                    "Wysyłanie", "Zakończono", "Zatrzymywanie..."}) +
          Utf8List({"zaprogramowane", "nieudane", "przerwane",
                    "zaprogramowane: %1, nieudane: %2, przerwane: %3", "Próba %1 z %2"}) +
          Utf8List({"Nie można użyć pliku ustawień %1. Napraw go albo usuń; do tego czasu "
                    "ustawienia nie są zapisywane.",
                    "Tak", "Nie"}) +
          Utf8List({"Dziennik programowania", "Filtr według celu lub pliku:", "Wszystkie",
                    "Tylko nieudane", "Eksportuj CSV...", "Początek", "Stanowisko", "Cel", "Wynik",
                    "Kod", "Plik", "Pliki CSV (*.csv)",
                    "Nie można zapisać dziennika programowania (%1). Programowanie działa dalej; "
                    "zapisy są przechowywane w pamięci i zostaną zapisane, gdy tylko dziennik "
                    "będzie znów dostępny.",
                    "Nie można zapisać %1: %2", "Przebieg programowania"}) +
          Utf8List({"Znajdź urządzenia", "Zakres:", "Szukaj", "Zatrzymaj", "Adres", "Port",
                    "Typ urządzenia", "nieznany typ", "brak odpowiedzi na pytanie o typ",
                    "Pytaj każde urządzenie o typ",
                    "Podaj zakres adresów: A.B.C.D/NN (NN od 16 do 32), A.B.C.D-E albo A.B.C.D",
                    "Sprawdzono adresów: %1 z %2, znaleziono: %3", "pominięte",
                    "inny typ urządzenia",
                    "zaprogramowane: %1, nieudane: %2, przerwane: %3, pominięte: %4"}) +
          Utf8List(
              {"Tryb stanowiska", "Czekam na urządzenie", "Programowanie %1 %",
               "Gotowe, zdejmij urządzenie", "Błąd #%1", "Inny typ urządzenia #%1",
               "Zaprogramowane: %1, nieudane: %2, odrzucone: %3, uzysk za pierwszym razem: %4 %",
               "Ponów", "Trwa programowanie urządzenia. Zatrzymać je i wyjść z trybu stanowiska?",
               "Wszystkie stanowiska", "Zatrzymane", "Dalsze stanowiska z zapisanych ustawień:"}) +
          Utf8List({"Nie udało się zapisać %1 wpisów dziennika programowania; są przechowywane w "
                    "pliku %2 i zostaną zapisane do dziennika przy następnym programowaniu.",
                    "Nie udało się zapisać %1 wpisów dziennika programowania ani przechować ich w "
                    "pliku (%2); zostały utracone.",
                    "Wspólny dziennik...",
                    "Adres wspólnego dziennika, postgresql://użytkownik@host:port/baza. Hasło nie "
                    "jest jego częścią i nigdy nie jest zapisywane: jest czytane z ~/.pgpass lub "
                    "pliku wskazanego przez PGPASSFILE.",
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
                    "Pokaż wszystkie przebiegi"}) +
          Utf8List({"Obraz %1 nie jest zatwierdzony dla swojego typu urządzenia %2. Najpierw go "
                    "zatwierdź: vardel-cli release %3",
                    "Obraz %1 był zatwierdzony dla swojego typu urządzenia %2, ale %3 wycofał(a) "
                    "go %4. Zatwierdź go ponownie: vardel-cli release %5",
                    "Obraz %1 jest zatwierdzony dla innego typu urządzenia, nie dla %2. Zatwierdź "
                    "go dla tego typu: vardel-cli release %3",
                    "Sprawdzenie pliku nie znalazło w obrazie %1 typu urządzenia; programować "
                    "wolno tylko obrazem zatwierdzonym dla jego typu.",
                    "Programować wolno tylko zatwierdzonymi obrazami, a wspólny dziennik %1 jest "
                    "nieosiągalny, więc nie wiadomo, czy obraz %2 jest zatwierdzony; nic nie "
                    "wysłano (%3).",
                    "Programować wolno tylko zatwierdzonymi obrazami, a zatwierdzonych obrazów nie "
                    "da się odczytać z dziennika, więc nie wiadomo, czy obraz %1 jest "
                    "zatwierdzony; nic nie wysłano (%2).",
                    "Programuj tylko zatwierdzonymi obrazami",
                    "Programować wolno tylko zatwierdzonymi obrazami: taka jest reguła wspólnego "
                    "dziennika %1.",
                    "Zatwierdzony", "wycofany", "tak", "nie"}) +
          Utf8List({"Wspólny dziennik %1 odpowiada, ale nie da się z niego odczytać reguły, czy "
                    "programować wolno tylko zatwierdzonymi obrazami, więc obraz %2 nie zostanie "
                    "zaprogramowany; nic nie wysłano (%3).",
                    "Wspólny dziennik %1 jest nieosiągalny, a to stanowisko nigdy nie odczytało "
                    "jego reguły o zatwierdzonych obrazach, więc nie wiadomo, czy wolno "
                    "programować obrazem %2; nic nie wysłano (%3).",
                    "Wspólny dziennik %1 jest nieosiągalny (%3), a ostatnio odczytanej z niego "
                    "reguły o zatwierdzonych obrazach nie da się odczytać z lokalnego dziennika "
                    "(%4), więc nie wiadomo, czy wolno programować obrazem %2; nic nie wysłano.",
                    "Nie rozpoczęto, nic nie wysłano", "Błąd",
                    "Zaprogramowane: %1, nieudane: %2, odrzucone: %3, zatrzymane: %4, uzysk za "
                    "pierwszym razem: %5 %"}) +
          Utf8List({"Moduł okna dziennika %1 nie jest zainstalowany (szukano w %2, "
                    "%2/../lib/vardel/modules i %3).",
                    "Nie można załadować modułu okna dziennika:%1",
                    "Moduł okna dziennika %1 pochodzi z innej kompilacji programu (%2; ten program "
                    "to %3): po aktualizacji uruchom program ponownie."}) +
          Utf8List(
              {"Obraz %1 nie ma podpisu kluczem, któremu ta stacja ufa (brak podpisu). Podpisz "
               "go: vardel-cli release --sign KEYFILE %2",
               "Podpis obrazu %1 się nie zgadza (zły podpis): obraz lub jego podpis zmieniono po "
               "podpisaniu. Podpisz go ponownie: vardel-cli release --sign KEYFILE %2",
               "Obraz %1 jest podpisany kluczem %2, któremu ta stacja nie ufa (niezaufany klucz): "
               "dodaj jego klucz publiczny przez vardel-cli release --trust PUBFILE",
               "Podpis znaleziony dla %1 dotyczy innego obrazu (inny obraz: %2, %3 bajtów). "
               "Podpisz ten obraz: vardel-cli release --sign KEYFILE %4",
               "Obraz %1 jest podpisany dla innego typu urządzenia (inny typ: %2), nie dla %3. "
               "Podpisz go dla tego typu: vardel-cli release --sign KEYFILE %4",
               "Obraz %1 wycofano kluczem %2 dnia %3 (wycofany).",
               "podpisany: %1",
               "Numer seryjny",
               "Pusty numer seryjny nie jest przyjmowany.",
               "%1 zawiera znak sterujący: nie jest przyjmowany.",
               "Tekst %1... jest dłuższy niż %2 znaków: nie jest przyjmowany.",
               "Egzemplarz %1 był już zaprogramowany, na stanowisku %2 dnia %3: nie zostanie "
               "zaprogramowany ponownie bez podania powodu (vardel-cli --reprogram POWÓD; "
               "okno stanowiska pyta o powód).",
               "Nie można ustalić, czy egzemplarz %1 był już programowany, więc nie zostanie "
               "zaprogramowany: %2",
               "Trzeba podać powód ponownego programowania egzemplarza.",
               "Powód %1... jest dłuższy niż %2 znaków: nie jest przyjmowany.",
               "Programowany ponownie celowo: %1",
               "Zeskanuj egzemplarz",
               "Egzemplarz %1",
               "Numer seryjny egzemplarza (skaner):",
               "Wymagaj numeru seryjnego",
               "Numer %1 czeka na następne urządzenie.",
               "Zaprogramować egzemplarz %1 ponownie? %2 Podaj powód, zapisany w dzienniku:",
               "Urządzenie uruchomiło nowy firmware (%1 s)",
               "Urządzenie nie uruchomiło nowego firmware",
               "Gotowe, czekam na uruchomienie: nie zdejmuj",
               "Gotowe, uruchomione",
               "Gotowe, nie uruchomiło się",
               "uruchomione",
               "nie uruchomione",
               "Obraz: %1 · %2 · SHA-256 %3… · %4",
               "zatwierdzony",
               "niezatwierdzony",
               "zatwierdzenie nieznane",
               "Widziane: %1, zaprogramowane: %2, nieudane: %3, odrzucone: %4, zatrzymane: %5, "
               "uzysk za pierwszym razem: %6",
               "Zdejmij urządzenie i połóż je ponownie albo naciśnij Ponów",
               "Zdejmij urządzenie",
               "Obraz",
               "udany",
               "nieudany",
               "zatrzymany",
               "nierozpoczęty",
               "brak odpowiedzi na echo",
               "Jeszcze nie ma przebiegów",
               "Wykres: %1 ✕",
               "Usuń filtr wykresu: pokaż przebiegi wszystkich słupków",
               "Gotowe",
               "Błąd #%1",
               "Nie rozpoczęto",
               "Wybierz plik BIN",
               "Zapisz ustawienia pod wpisaną nazwą",
               "Usuń wybrane ustawienia",
               "Zapisano ustawienia „%1”",
               "nie ma takiego pliku",
               "to nie jest zwykły plik",
               "nie można go odczytać: %1",
               "za krótki, by zawierać sygnaturę typu urządzenia (bajtów: %1)",
               "nie zawiera żadnej znanej sygnatury typu urządzenia",
               "nie wybrano pliku"}),
      {{"HBSend", "ZAPROGRAMUJ"},
       {"CBSend", QString::fromUtf8("WYŚLIJ")},
       {"CLabel1", QString::fromUtf8("Ścieżka do pliku BIN:")},
       {"CLabel2", "Adres IP:"},
       {"CLabel3", "Ustawienia:"},
       {"HBZamknij", "Zamknij"},
       {"HBClear", QString::fromUtf8("Wyczyść")},
       {"AEPort", "Port:"},
       {"ClbLAN", QString::fromUtf8("Wyślij przez LAN")},
       {"ClbCOM", QString::fromUtf8("Wyślij przez COM")}}};
  // Independent of the English object: each is built only when its own function is first called,
  // so a test of one language never builds the other. In the pairs above, fromUtf8 around the
  // accented texts gives the same string as a bare literal would, because QString's constructor
  // from const char* also decodes UTF-8. Both forms may stand side by side, but the bare one
  // relies on that implicit conversion being enabled in the build.
  return pl;
}
