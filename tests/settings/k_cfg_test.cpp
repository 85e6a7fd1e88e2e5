#include "settings/k_cfg.h"

#include <functional>

#include "common/errors.h"
#include "settings/key_store.h"
#include "store_fixture.h"

namespace {

class KCfgTest : public StoreFolder {
 protected:
  // Opens with create set, so it works in a fresh folder and over earlier values alike; values
  // that write does not name stay as they were.
  void Store(const std::function<void(IStoreKey&)>& write) {
    auto key = NewStore()->OpenKey(SettingsKeyPath(), true);
    write(*key);
    key->Close();
  }

  // A vector compares by content, while C arrays under EXPECT_EQ would compare by address.
  static std::vector<int> Octets(const K_CFG& settings) {
    return {settings.uctIP[0], settings.uctIP[1], settings.uctIP[2], settings.uctIP[3]};
  }
};

TEST_F(KCfgTest, PathsAreTheRegistrysOwn) {
  EXPECT_EQ(SettingsKeyPath(), "Software\\Telmar\\Vardel\\");
  EXPECT_EQ(PresetsKeyPath(), "Software\\Telmar\\Vardel\\Presets\\");
}

TEST_F(KCfgTest, StartsWithTheDefaults) {
  auto store = NewStore();
  K_CFG settings(*store);
  EXPECT_EQ(Octets(settings), (std::vector<int>{192, 168, 1, 100}));
  EXPECT_EQ(settings.iPort, 2101);
  EXPECT_TRUE(settings.asPath.isEmpty());
}

TEST_F(KCfgTest, FirstLoadCreatesTheEmptyKeyAndKeepsTheDefaults) {
  auto store = NewStore();
  K_CFG settings(*store);
  EXPECT_TRUE(settings.Load());
  EXPECT_EQ(Octets(settings), (std::vector<int>{192, 168, 1, 100}));
  EXPECT_EQ(settings.iPort, 2101);
  EXPECT_TRUE(settings.asPath.isEmpty());
  // Opened without create, so a key found here was made by Load() itself.
  auto key = NewStore()->OpenKey(SettingsKeyPath(), false);
  ASSERT_NE(key, nullptr);
  for (const char* name : {"uctIP", "iPort", "asPath"})
    EXPECT_FALSE(key->ValueExists(name)) << name;
}

TEST_F(KCfgTest, SaveWritesThreeTypedValuesThatLoadReadsBack) {
  auto store = NewStore();
  K_CFG saved(*store);
  const std::uint8_t address[4] = {10, 0, 0, 254};
  std::copy(address, address + 4, saved.uctIP);
  // Above the 16-bit limit of 65535, so the round trip shows that the port is neither narrowed nor
  // range-checked.
  saved.iPort = 99999;
  saved.asPath = QStringLiteral("/home/serwis/Wyświetlacz.BIN");
  ASSERT_TRUE(saved.Save());

  auto key = NewStore()->OpenKey(SettingsKeyPath(), false);
  EXPECT_EQ(key->ReadBinary("uctIP", 4), QByteArray("\x0a\x00\x00\xfe", 4));
  EXPECT_EQ(key->ReadInteger("iPort"), 99999);
  EXPECT_EQ(key->ReadString("asPath"), saved.asPath);

  auto otherStore = NewStore();
  K_CFG loaded(*otherStore);
  ASSERT_TRUE(loaded.Load());
  EXPECT_EQ(Octets(loaded), (std::vector<int>{10, 0, 0, 254}));
  EXPECT_EQ(loaded.iPort, 99999);
  EXPECT_EQ(loaded.asPath, saved.asPath);
}

TEST_F(KCfgTest, ShortAddressFillsOnlyTheLeadingOctets) {
  // 0x0a and 0x14 are 10 and 20; octets three and four keep 1 and 100 from the default.
  Store([](IStoreKey& key) { key.WriteBinary("uctIP", QByteArray("\x0a\x14", 2)); });
  auto store = NewStore();
  K_CFG settings(*store);
  ASSERT_TRUE(settings.Load());
  EXPECT_EQ(Octets(settings), (std::vector<int>{10, 20, 1, 100}));
  EXPECT_EQ(settings.iPort, 2101) << "a missing value keeps its field";
}

TEST_F(KCfgTest, ValueOfAnotherShapeThrowsAndKeepsWhatWasReadBefore) {
  struct Case {
    const char* what;
    std::function<void(IStoreKey&)> write;
    std::vector<int> octetsAfter;
  };
  const std::vector<Case> cases = {
      {"address of five bytes",
       [](IStoreKey& key) { key.WriteBinary("uctIP", QByteArray("\x01\x02\x03\x04\x05", 5)); },
       {192, 168, 1, 100}},
      {"address as a string",
       [](IStoreKey& key) { key.WriteString("uctIP", "10.0.0.1"); },
       {192, 168, 1, 100}},
      {"port as a string",
       [](IStoreKey& key) {
         // The good address shows the reading order: it is already in the fields when the port
         // throws, and it is not rolled back.
         key.WriteBinary("uctIP", QByteArray("\x0a\x00\x00\x01", 4));
         key.WriteString("iPort", "2101");
       },
       {10, 0, 0, 1}},
      {"path as an integer",
       [](IStoreKey& key) { key.WriteInteger("asPath", 1); },
       {192, 168, 1, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one file, so the three values are reset first; otherwise one case's wrong
    // type would spill into the next.
    Store([](IStoreKey& key) {
      key.WriteBinary("uctIP", QByteArray("\xc0\xa8\x01\x64", 4));
      key.WriteInteger("iPort", 2101);
      key.WriteString("asPath", QString());
    });
    Store(c.write);
    auto store = NewStore();
    K_CFG settings(*store);
    EXPECT_THROW(settings.Load(), VardelError);
    EXPECT_EQ(Octets(settings), c.octetsAfter);
    EXPECT_EQ(settings.iPort, 2101);
    EXPECT_TRUE(settings.asPath.isEmpty());
  }
}

}  // namespace
