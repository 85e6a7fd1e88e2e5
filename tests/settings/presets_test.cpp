#include "settings/presets.h"

#include <functional>
#include <optional>

#include "common/errors.h"
#include "settings/key_store.h"
#include "store_fixture.h"

namespace {

// Spelt out here, not taken from the code: presets saved by earlier programs
// hold these names.
const QString kPresets = QStringLiteral("Software\\Telmar\\Vardel\\Presets\\");

QString KeyPath(const QString& name) { return kPresets + name + QLatin1Char('\\'); }

class PresetsTest : public StoreFolder {
 protected:
  // A preset as another program wrote it: strings, and "ComSend" when given.
  void PutPreset(const QString& name, const std::vector<std::pair<QString, QString>>& strings,
                 std::optional<int> comSend = std::nullopt) {
    auto key = NewStore()->OpenKey(KeyPath(name), true);
    ASSERT_NE(key, nullptr);
    for (const auto& [value, text] : strings) key->WriteString(value, text);
    if (comSend) key->WriteInteger(QStringLiteral("ComSend"), *comSend);
    key->Close();
  }
};

TEST_F(PresetsTest, SaveWritesTheFieldsUnderTheirStoredNames) {
  struct Case {
    const char* what;
    TPreset preset;
    int comSend;
  };
  const std::vector<Case> cases = {
      {"network", {{"10", "0", "007", ""}, "4001", "/fw/Wyświetlacz.BIN", "COM3", false}, 0},
      {"serial line", {{"", "", "", ""}, "", "", "", true}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = NewStore();
    ASSERT_TRUE(TPresets(*store).Save(QString::fromUtf8(c.what), c.preset));
    auto key = NewStore()->OpenKey(KeyPath(QString::fromUtf8(c.what)), false);
    ASSERT_NE(key, nullptr);
    const std::vector<std::pair<const char*, QString>> strings = {
        {"EIP1", c.preset.octets[0]}, {"EIP2", c.preset.octets[1]}, {"EIP3", c.preset.octets[2]},
        {"EIP4", c.preset.octets[3]}, {"ESciezka", c.preset.path},  {"EPort", c.preset.port},
        {"COM", c.preset.comPort}};
    for (const auto& [value, text] : strings) {
      ASSERT_TRUE(key->ValueExists(value)) << value;
      EXPECT_EQ(key->ReadString(value), text) << value;
    }
    EXPECT_EQ(key->ReadInteger("ComSend"), c.comSend);
  }
}

TEST_F(PresetsTest, OpenReadsEachValueByItsStoredName) {
  PutPreset("Lab",
            {{"EIP1", "10"},
             {"EIP2", "1"},
             {"EIP3", "2"},
             {"EIP4", "3"},
             {"EPort", "4001"},
             {"ESciezka", "/fw/a.BIN"},
             {"COM", "COM7"}},
            1);
  PutPreset("Old", {{"EIP1", "172"}});
  auto store = NewStore();
  TPresets presets(*store);

  const std::unique_ptr<TStoredPreset> lab = presets.Open("Lab");
  ASSERT_NE(lab, nullptr);
  EXPECT_EQ((QStringList{lab->Octet(0), lab->Octet(1), lab->Octet(2), lab->Octet(3)}),
            (QStringList{"10", "1", "2", "3"}));
  EXPECT_EQ(lab->Port(), "4001");
  EXPECT_EQ(lab->Path(), "/fw/a.BIN");
  EXPECT_TRUE(lab->HasComPort());
  EXPECT_EQ(lab->ComPort(), "COM7");
  EXPECT_TRUE(lab->HasTransport());
  EXPECT_TRUE(lab->Com());

  // One saved before the transport was kept: missing texts read empty, the
  // missing transport is told and throws when read.
  const std::unique_ptr<TStoredPreset> old = presets.Open("Old");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->Octet(0), "172");
  EXPECT_EQ(old->Octet(1), "");
  EXPECT_EQ(old->Port(), "");
  EXPECT_FALSE(old->HasComPort());
  EXPECT_FALSE(old->HasTransport());
  EXPECT_THROW(old->Com(), VardelError);

  EXPECT_EQ(presets.Open("None"), nullptr);
}

TEST_F(PresetsTest, AValueOfAnotherTypeThrowsAtItsOwnRead) {
  {
    auto key = NewStore()->OpenKey(KeyPath("Odd"), true);
    key->WriteString("EIP1", "10");
    key->WriteInteger("EIP2", 11);
    key->WriteString("ComSend", "1");
    key->Close();
  }
  auto store = NewStore();
  const std::unique_ptr<TStoredPreset> odd = TPresets(*store).Open("Odd");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->Octet(0), "10");
  EXPECT_THROW(odd->Octet(1), VardelError);
  EXPECT_TRUE(odd->HasTransport());
  EXPECT_THROW(odd->Com(), VardelError);
}

TEST_F(PresetsTest, SavedPresetsListInTheStoresOrderAndReadBack) {
  auto store = NewStore();
  TPresets presets(*store);
  EXPECT_TRUE(presets.Names().isEmpty());
  EXPECT_NE(NewStore()->OpenKey(kPresets, false), nullptr) << "listing creates the presets' key";

  for (const char* name : {"warsztat", "Biuro", "linia 2"}) {
    TPreset preset;
    preset.octets[3] = QString::fromUtf8(name);
    ASSERT_TRUE(presets.Save(QString::fromUtf8(name), preset));
  }
  EXPECT_EQ(TPresets(*NewStore()).Names(), (QStringList{"Biuro", "linia 2", "warsztat"}));

  // Saving again under one name replaces it.
  TPreset second;
  second.port = "2102";
  ASSERT_TRUE(presets.Save("Biuro", second));
  EXPECT_EQ(presets.Names().size(), 3);
  const std::unique_ptr<TStoredPreset> biuro = presets.Open("Biuro");
  EXPECT_EQ(biuro->Port(), "2102");
  EXPECT_EQ(biuro->Octet(3), "");
}

TEST_F(PresetsTest, ContainsAndDeleteNameOnlyTheirOwnKey) {
  PutPreset("Lab", {{"EIP1", "1"}});
  PutPreset("Lab\\Inner", {{"EIP1", "2"}});
  PutPreset("Line", {{"EIP1", "3"}});
  auto store = NewStore();
  TPresets presets(*store);

  struct Case {
    const char* name;
    bool contained;
  };
  for (const Case& c :
       std::vector<Case>{{"Lab", true}, {"lab", true}, {"Lab\\Inner", false}, {"None", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(presets.Contains(QString::fromUtf8(c.name)), c.contained);
  }

  EXPECT_FALSE(TPresets::IsName("Lab\\Inner"));
  EXPECT_FALSE(presets.Save("Lab\\Inner", TPreset{}));
  EXPECT_EQ(NewStore()->OpenKey(KeyPath("Lab\\Inner"), false)->ReadString("EIP1"), "2")
      << "a name with a separator writes nothing";
  EXPECT_FALSE(presets.Delete("Lab\\Inner"));
  EXPECT_FALSE(presets.Delete("None"));

  EXPECT_TRUE(presets.Delete("Lab"));
  EXPECT_EQ(NewStore()->OpenKey(KeyPath("Lab"), false), nullptr);
  EXPECT_EQ(NewStore()->OpenKey(KeyPath("Lab\\Inner"), false), nullptr) << "with its subkeys";
  EXPECT_EQ(TPresets(*NewStore()).Names(), (QStringList{"Line"}));
  EXPECT_FALSE(presets.Delete("Lab"));
}

}  // namespace
