/*
 * Checks how a per-user store of keys and typed values behaves when kept in a JSON file, from
 * opening and writing keys to sharing the file between stores. A typical test opens a key through
 * one store, changes it, calls Close() and then reads the result through a new store, so that the
 * check depends on the file and not on what the writer held in memory. Creating a key reaches the
 * file at once, while value writes and subkey deletions are checked there after Close(). Other
 * tests put a damaged file, a blocked folder or loose permissions in place first and check what
 * the store reports and what it leaves on disk.
 */
#include "settings/key_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "common/errors.h"
#include "settings/k_cfg.h"
#include "store_fixture.h"
#include "support/file_modes.h"

namespace {

// Both paths end in a backslash, so a test can append a subkey name directly: kPresets + "One" is
// a complete path. The store has to accept the trailing separator as well as a path without it.
const QString kKey = QStringLiteral("Software\\Telmar\\Vardel\\");
const QString kPresets = QStringLiteral("Software\\Telmar\\Vardel\\Presets\\");

class KeyStoreTest : public StoreFolder {};

TEST_F(KeyStoreTest, OpeningWithoutCreateFindsNothingAndWritesNothing) {
  auto store = NewStore();
  EXPECT_EQ(store->OpenKey(kKey, false), nullptr);
  EXPECT_FALSE(QFileInfo::exists(FilePath()));
}

TEST_F(KeyStoreTest, OpeningWithCreateMakesTheWholePathAtOnce) {
  ASSERT_NE(NewStore()->OpenKey(kPresets, true), nullptr);
  // Another store sees it without any Close(): creating is not deferred.
  auto other = NewStore();
  // One create call for the deepest key must have made each parent as well. The list also mixes
  // spellings of a path: without a trailing backslash, with one, and with a leading one.
  for (const QString& path : {QStringLiteral("Software"), QStringLiteral("Software\\Telmar"), kKey,
                              kPresets, QStringLiteral("\\Software\\Telmar\\Vardel\\Presets")}) {
    SCOPED_TRACE(path.toStdString());
    auto key = other->OpenKey(path, false);
    ASSERT_NE(key, nullptr);
  }
  EXPECT_FALSE(other->OpenKey(kKey, false)->ValueExists(QStringLiteral("uctIP")));
}

TEST_F(KeyStoreTest, TypedValuesSurviveTheFile) {
  struct Case {
    const char* name;
    std::function<void(IStoreKey&)> write;
    std::function<void(const IStoreKey&)> check;
  };
  // The length is given because the data starts with a zero byte, at which a constructor taking a
  // plain C string would stop and leave nothing. The other bytes cover values above 0x7f, which do
  // not survive being treated as ASCII text.
  const QByteArray bytes("\x00\xff\x7f\x80\x01", 5);
  // Backslashes, quotes and a line break need escaping in JSON, and the Polish letter and the euro
  // sign need a Unicode-safe encoding.
  const QString text = QStringLiteral("C:\\Firmware\\wyświetlacz \"nowy\"\n\u20ac");
  const std::vector<Case> cases = {
      {"binary", [&](IStoreKey& k) { k.WriteBinary("b", bytes); },
       [&](const IStoreKey& k) { EXPECT_EQ(k.ReadBinary("b", 5), bytes); }},
      {"empty binary", [](IStoreKey& k) { k.WriteBinary("b", QByteArray()); },
       [](const IStoreKey& k) { EXPECT_TRUE(k.ReadBinary("b", 4).isEmpty()); }},
      {"integer", [](IStoreKey& k) { k.WriteInteger("i", 2101); },
       [](const IStoreKey& k) { EXPECT_EQ(k.ReadInteger("i"), 2101); }},
      {"integer min", [](IStoreKey& k) { k.WriteInteger("i", INT32_MIN); },
       [](const IStoreKey& k) { EXPECT_EQ(k.ReadInteger("i"), INT32_MIN); }},
      {"integer max", [](IStoreKey& k) { k.WriteInteger("i", INT32_MAX); },
       [](const IStoreKey& k) { EXPECT_EQ(k.ReadInteger("i"), INT32_MAX); }},
      {"string", [&](IStoreKey& k) { k.WriteString("s", text); },
       [&](const IStoreKey& k) { EXPECT_EQ(k.ReadString("s"), text); }},
      {"empty string", [](IStoreKey& k) { k.WriteString("s", QString()); },
       [](const IStoreKey& k) {
         // A missing string also reads as empty text, so ReadString alone could not tell a stored
         // empty string from one that was lost.
         EXPECT_TRUE(k.ValueExists("s"));
         EXPECT_EQ(k.ReadString("s"), QString());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one file and reuse the names b, i and s, so later cases also test
    // overwriting: the empty binary has to replace the five bytes stored just before it.
    auto key = NewStore()->OpenKey(kKey, true);
    c.write(*key);
    c.check(*key);  // the writer sees its own writes before Close
    key->Close();
    c.check(*NewStore()->OpenKey(kKey, false));
  }
}

TEST_F(KeyStoreTest, FileIsReadableJson) {
  auto key = NewStore()->OpenKey(kKey, true);
  // The bytes c0 a8 01 64 are expected in the file as the text "c0 a8 01 64", lower-case pairs
  // separated by spaces. Changing that form breaks reading by eye and this check.
  key->WriteBinary("uctIP", QByteArray("\xc0\xa8\x01\x64", 4));
  key->WriteInteger("iPort", 2101);
  key->Close();
  const QByteArray file = FileBytes();
  EXPECT_TRUE(file.contains("\"HKEY_CURRENT_USER\"")) << file.constData();
  EXPECT_TRUE(file.contains("\"c0 a8 01 64\"")) << file.constData();
  EXPECT_TRUE(file.contains("\"integer\"")) << file.constData();
  EXPECT_TRUE(file.contains('\n')) << "one line is not readable";
}

TEST_F(KeyStoreTest, ReadingAnotherTypeThrows) {
  {
    auto key = NewStore()->OpenKey(kKey, true);
    key->WriteBinary("bin", QByteArray(6, '\x01'));
    key->WriteInteger("int", 7);
    key->WriteString("str", "7");
    key->Close();
  }
  auto key = NewStore()->OpenKey(kKey, false);
  struct Case {
    const char* what;
    std::function<void()> read;
  };
  // The stored type must match the call: even the string "7" is not converted to an integer. The
  // size given to ReadBinary is an upper limit, so 6 stored bytes fail with a limit of 4 but are
  // returned with a limit of 6, and an empty value passes with 4. Missing integers and binaries
  // throw, unlike missing strings.
  const std::vector<Case> cases = {
      {"string as integer", [&] { key->ReadInteger("str"); }},
      {"binary as integer", [&] { key->ReadInteger("bin"); }},
      {"integer as string", [&] { key->ReadString("int"); }},
      {"binary as string", [&] { key->ReadString("bin"); }},
      {"string as binary", [&] { key->ReadBinary("str", 4); }},
      {"integer as binary", [&] { key->ReadBinary("int", 4); }},
      {"binary longer than asked", [&] { key->ReadBinary("bin", 4); }},
      {"missing integer", [&] { key->ReadInteger("none"); }},
      {"missing binary", [&] { key->ReadBinary("none", 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT_THROW would not give access to the message, which is checked here too, so the catch
    // is written out. ADD_FAILURE does not leave the loop, and the remaining cases still run.
    try {
      c.read();
      ADD_FAILURE() << "no error";
    } catch (const VardelError& e) {
      // The message names the file, so that the user can find it.
      EXPECT_TRUE(e.Text().contains(FilePath())) << e.what();
    }
  }
  EXPECT_EQ(key->ReadString("none"), QString()) << "a missing string reads as empty text";
  EXPECT_EQ(key->ReadBinary("bin", 6).size(), 6);
}

TEST_F(KeyStoreTest, SubkeysAreListedInTheRegistrysOrder) {
  // Upper-case comparison puts "_" after the letters; a lower-case or
  // case-sensitive sort would not.
  const QStringList created = {"beta", "Alpha", "_x", "Ab", "A_b", "gamma", "B"};
  // Compared in upper case, "Alpha" comes before "A_b" because L (0x4C) is below the underscore
  // (0x5F). In lower case the underscore would come before l (0x6C) and "_x" would move to the
  // front; a case-sensitive sort would put "beta" after "_x".
  const QStringList expected = {"Ab", "Alpha", "A_b", "B", "beta", "gamma", "_x"};
  {
    // Opened before the subkeys exist, so that it can show that an open key does not pick up
    // subkeys created later through other stores. The listing below therefore needs a newly opened
    // key.
    auto presets = NewStore()->OpenKey(kPresets, true);
    for (const QString& name : created)
      ASSERT_NE(NewStore()->OpenKey(kPresets + name, true), nullptr);
    EXPECT_FALSE(presets->HasSubKeys()) << "a key shows what it held when opened";
  }
  auto presets = NewStore()->OpenKey(kPresets, false);
  EXPECT_TRUE(presets->HasSubKeys());
  EXPECT_EQ(presets->SubKeyNames(), expected);
  EXPECT_FALSE(NewStore()->OpenKey(kPresets + "Ab", false)->HasSubKeys());
}

TEST_F(KeyStoreTest, DeleteTakesEverythingBelowAndOnlyThat) {
  {
    auto deep = NewStore()->OpenKey(kPresets + "One\\Deep\\Deeper", true);
    deep->WriteString("x", "y");
    deep->Close();
    // Opened without create: "One" exists only because creating the deeper path made it. It now
    // has both a value and a subkey tree, and the deletion has to remove both.
    auto one = NewStore()->OpenKey(kPresets + "One", false);
    one->WriteString("EIP1", "10");
    one->Close();
    auto two = NewStore()->OpenKey(kPresets + "Two", true);
    two->WriteString("EIP1", "20");
    two->Close();
  }
  auto presets = NewStore()->OpenKey(kPresets, false);
  EXPECT_FALSE(presets->DeleteSubKey("Three"));
  // The different case must still match "One". The open key shows the deletion at once, before
  // Close(); the checks after it use a new store to see that it reached the file.
  EXPECT_TRUE(presets->DeleteSubKey("oNE"));
  EXPECT_FALSE(presets->SubKeyExists("One"));
  presets->Close();

  auto store = NewStore();
  EXPECT_EQ(store->OpenKey(kPresets + "One", false), nullptr);
  EXPECT_EQ(store->OpenKey(kPresets + "One\\Deep\\Deeper", false), nullptr);
  EXPECT_EQ(store->OpenKey(kPresets, false)->SubKeyNames(), QStringList{"Two"});
  EXPECT_EQ(store->OpenKey(kPresets + "Two", false)->ReadString("EIP1"), "20");
}

TEST_F(KeyStoreTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  {
    auto key = NewStore()->OpenKey(kPresets + "MyBox", true);
    key->WriteString("EIP1", "10");
    key->Close();
  }
  {
    // Although create is set, this must find the existing key through names that differ only in
    // case. If it made a second one, ReadString would return empty text and the listing below
    // would show two names.
    auto key = NewStore()->OpenKey("SOFTWARE\\telmar\\VARDEL\\presets\\mybox", true);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->ReadString("eip1"), "10");
    key->WriteString("Eip1", "11");
    key->Close();
  }
  auto store = NewStore();
  EXPECT_EQ(store->OpenKey(kPresets, false)->SubKeyNames(), QStringList{"MyBox"});
  EXPECT_TRUE(store->OpenKey(kPresets, false)->SubKeyExists("MYBOX"));
  EXPECT_EQ(store->OpenKey(kPresets + "MyBox", false)->ReadString("EIP1"), "11");
  EXPECT_TRUE(FileBytes().contains("\"EIP1\"")) << "the value keeps its first spelling";
  EXPECT_FALSE(FileBytes().contains("\"Eip1\""));
  EXPECT_TRUE(FileBytes().contains("\"Software\""));
}

TEST_F(KeyStoreTest, SubkeyCallsTakeOneNameOnly) {
  // This creates "a" with a subkey "b", so the path a\b really exists. The calls below still
  // refuse it, because they take a direct subkey's name and not a path; otherwise DeleteSubKey
  // could remove something further down the tree.
  ASSERT_NE(NewStore()->OpenKey(kPresets + "a\\b", true), nullptr);
  auto presets = NewStore()->OpenKey(kPresets, false);
  EXPECT_FALSE(presets->SubKeyExists("a\\b"));
  EXPECT_FALSE(presets->DeleteSubKey("a\\b"));
  EXPECT_FALSE(presets->DeleteSubKey("\\a"));
  EXPECT_FALSE(presets->SubKeyExists(QString()));
  presets->Close();
  EXPECT_NE(NewStore()->OpenKey(kPresets + "a\\b", false), nullptr);
}

TEST_F(KeyStoreTest, DamagedFileIsNeverTouched) {
  // Several entries are valid apart from one detail: version 2 instead of 1, the non-hex digit g,
  // the fraction 1.5, or two names that are equal once case is ignored. An existing file of zero
  // length also counts as damaged, while a file that does not exist is simply a store not yet
  // written.
  const std::vector<std::pair<const char*, QByteArray>> files = {
      {"empty", QByteArray()},
      {"cut short", "{\"format\": \"Vardel per-user key store\", \"version\": 1, \"HKEY_CU"},
      {"other JSON", "[1, 2, 3]"},
      {"newer version",
       "{\"format\": \"Vardel per-user key store\", \"version\": 2, \"HKEY_CURRENT_USER\": {}}"},
      {"bad hex",
       "{\"format\": \"Vardel per-user key store\", \"version\": 1, \"HKEY_CURRENT_USER\": "
       "{\"values\": {\"b\": {\"type\": \"binary\", \"data\": \"0g\"}}}}"},
      {"fractional integer",
       "{\"format\": \"Vardel per-user key store\", \"version\": 1, \"HKEY_CURRENT_USER\": "
       "{\"values\": {\"i\": {\"type\": \"integer\", \"data\": 1.5}}}}"},
      {"unknown type",
       "{\"format\": \"Vardel per-user key store\", \"version\": 1, \"HKEY_CURRENT_USER\": "
       "{\"values\": {\"i\": {\"type\": \"qword\", \"data\": 1}}}}"},
      {"two keys differing in case",
       "{\"format\": \"Vardel per-user key store\", \"version\": 1, \"HKEY_CURRENT_USER\": "
       "{\"keys\": {\"Software\": {}, \"SOFTWARE\": {}}}}"},
  };
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    PutFile(bytes);
    auto store = NewStore();
    // Asking to create the key must not start a fresh file over the damaged one. The failure comes
    // back as a null key, and K_CFG turns it into false from Load() and Save() instead of an
    // exception.
    EXPECT_EQ(store->OpenKey(kKey, true), nullptr);
    EXPECT_EQ(store->OpenKey(QString(), false), nullptr);
    K_CFG settings(*store);
    EXPECT_FALSE(settings.Load());
    EXPECT_FALSE(settings.Save());
    EXPECT_EQ(store->UnusableFile(), FilePath());
    EXPECT_EQ(FileBytes(), bytes);
    const QStringList left = QDir(QFileInfo(FilePath()).absolutePath()).entryList(QDir::Files);
    EXPECT_EQ(left, QStringList{"registry.json"}) << "no lock or temporary file stays behind";
  }
}

TEST_F(KeyStoreTest, AUsableStoreNamesNoUnusableFile) {
  EXPECT_EQ(NewStore()->UnusableFile(), QString()) << "no file yet";
  auto key = NewStore()->OpenKey(kKey, true);
  ASSERT_NE(key, nullptr);
  key->WriteInteger("iPort", 1);
  key->Close();
  EXPECT_EQ(NewStore()->UnusableFile(), QString());
}

TEST_F(KeyStoreTest, FileDamagedWhileAKeyIsOpenMakesCloseThrowAndKeepsIt) {
  auto key = NewStore()->OpenKey(kKey, true);
  key->WriteInteger("iPort", 1);
  const QByteArray damaged("{\"edited by hand\": ");
  // The damage comes after the key was opened and while its write is still pending. Close()
  // therefore has to look at the file again before saving; relying on what was read at opening
  // would overwrite the edited text.
  PutFile(damaged);
  EXPECT_THROW(key->Close(), VardelError);
  EXPECT_EQ(FileBytes(), damaged);
}

TEST_F(KeyStoreTest, FolderThatCannotBeMadeMeansNoKey) {
  // A plain file where the folder should be: no permission tricks, so this
  // holds when the tests run as root too.
  QDir().mkpath(dir_.filePath("Telmar"));
  QFile blocker(dir_.filePath("Telmar/Vardel"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto store = NewStore();
  EXPECT_EQ(store->OpenKey(kKey, true), nullptr);
  K_CFG settings(*store);
  EXPECT_FALSE(settings.Load());
  EXPECT_FALSE(settings.Save());
}

TEST_F(KeyStoreTest, TwoProgramsKeepEachOthersPresets) {
  auto first = NewStore();
  auto second = NewStore();
  ASSERT_NE(first->OpenKey(kPresets + "Old", true), nullptr);

  // Both open their keys before either writes, as two windows would.
  auto one = first->OpenKey(kPresets + "One", true);
  auto two = second->OpenKey(kPresets + "Two", true);
  auto presetsOfFirst = first->OpenKey(kPresets, true);
  auto presetsOfSecond = second->OpenKey(kPresets, true);
  one->WriteString("EIP1", "1");
  two->WriteString("EIP1", "2");
  presetsOfFirst->WriteString("Note", "first");
  presetsOfSecond->DeleteSubKey("Old");
  // The order of closing matters. "one" was opened before "Two" existed and is closed after it, so
  // writing back its whole old view would lose "Two". Likewise presetsOfFirst was opened while
  // "Old" existed and is closed after the deletion, so it must add "Note" without bringing "Old"
  // back. Both hold only if Close() applies just the changes made through that key to the current
  // file.
  two->Close();
  one->Close();
  presetsOfSecond->Close();
  presetsOfFirst->Close();

  auto check = NewStore();
  auto presets = check->OpenKey(kPresets, false);
  EXPECT_EQ(presets->SubKeyNames(), (QStringList{"One", "Two"}));
  EXPECT_EQ(presets->ReadString("Note"), "first");
  EXPECT_EQ(check->OpenKey(kPresets + "One", false)->ReadString("EIP1"), "1");
  EXPECT_EQ(check->OpenKey(kPresets + "Two", false)->ReadString("EIP1"), "2");
}

TEST_F(KeyStoreTest, KeyDeletedByAnotherProgramComesBackWithTheLaterWrite) {
  auto writer = NewStore()->OpenKey(kPresets + "Lab", true);
  auto presets = NewStore()->OpenKey(kPresets, false);
  presets->DeleteSubKey("Lab");
  presets->Close();
  // The key was opened before the deletion and is written after it. Close() has to make the
  // missing key again rather than fail or drop the value.
  writer->WriteString("EPort", "2101");
  writer->Close();
  EXPECT_EQ(NewStore()->OpenKey(kPresets + "Lab", false)->ReadString("EPort"), "2101");
}

TEST_F(KeyStoreTest, KeyLeftWithoutCloseStillKeepsItsWrites) {
  {
    // The inner scope destroys the key while its write is pending, so destruction has to save it.
    // The read below must come after that scope.
    auto key = NewStore()->OpenKey(kKey, true);
    key->WriteInteger("iPort", 5);
  }
  EXPECT_EQ(NewStore()->OpenKey(kKey, false)->ReadInteger("iPort"), 5);
}

TEST(UserKeyStore, LivesInTheConfigFolderOfTheUser) {
  QTemporaryDir config;
  // The variable belongs to the whole process, so it is put back at the end for the tests that
  // follow. A null array means it was not set before; in that case it is removed, since setting it
  // to an empty value would be a different state.
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  EXPECT_EQ(UserKeyStoreFile(), config.filePath("Telmar/Vardel/registry.json"));
  auto key = CreateUserKeyStore()->OpenKey(kKey, true);
  key->WriteInteger("iPort", 1);
  key->Close();
  EXPECT_TRUE(QFileInfo::exists(config.filePath("Telmar/Vardel/registry.json")));
  if (saved.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", saved);
}

}  // namespace

namespace {

// The settings name targets and image paths: with the usual umask 022 their
// folder is 0700 and their file 0600, made so from new, and tightened with
// nothing lost when an earlier version left them open to every user.
TEST(UserKeyStore, FolderAndFileAreTheUsersAlone) {
  // With this umask, ordinary creation gives 0777 less 022 = 0755 for a folder and 0666 less 022 =
  // 0644 for a file. The 0700 and 0600 expected below can therefore only come from the store
  // itself.
  const TUmask umask022(022);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an existing folder and file" : "a new folder and file");
    QTemporaryDir config;
    const QString folder = config.filePath("Telmar/Vardel");
    const QString file = folder + "/registry.json";
    if (existing) {
      auto key = CreateFileKeyStore(file)->OpenKey(kKey, true);
      key->WriteInteger("iPort", 7);
      key->Close();
      // The store has just made both private, so they are opened up by hand to the modes that
      // ordinary creation would have given.
      ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
      ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
      // Opening the store, before any write, is enough.
      auto store = CreateFileKeyStore(file);
      EXPECT_EQ(ModeOf(folder), mode_t(0700));
      EXPECT_EQ(ModeOf(file), mode_t(0600));
      EXPECT_EQ(store->OpenKey(kKey, false)->ReadInteger("iPort"), 7) << "nothing is lost";
    }
    // Runs in both rounds: it makes the folder and file in the new case, and in the existing one
    // checks that another save does not loosen the modes again.
    auto key = CreateFileKeyStore(file)->OpenKey(kKey, true);
    key->WriteInteger("iPort", 8);
    key->Close();
    EXPECT_EQ(ModeOf(folder), mode_t(0700));
    EXPECT_EQ(ModeOf(file), mode_t(0600));
    // The folder in between is made along with the inner one and has to be just as private.
    if (!existing) EXPECT_EQ(ModeOf(config.filePath("Telmar")), mode_t(0700));
  }
}

}  // namespace
