// The serial port list on a folder standing for /dev and /sys: which devices
// get which COM numbers, what is remembered, what the links in the ports
// folder change, the twenty-port limit and the descriptions.

#include "links/com_ports.h"

#include <gtest/gtest.h>

#include <QFile>
#include <set>

#include "com_port_fixture.h"
#include "settings/key_store.h"

namespace {

// number -> identity of the present entries; -identity for remembered ones.
std::map<int, QString> Numbers(const TComPortScan& scan) {
  std::map<int, QString> numbers;
  for (const TComPortEntry& entry : scan.entries)
    numbers[entry.number] = (entry.present ? QString() : QStringLiteral("-")) + entry.identity;
  return numbers;
}

std::string Show(const std::map<int, QString>& numbers) {
  std::string text;
  for (const auto& [n, identity] : numbers)
    text += "COM" + std::to_string(n) + "=" + identity.toStdString() + " ";
  return text;
}

class ComPortsTest : public ::testing::Test {
 protected:
  TComPortScan Scan(const TComPortDescriber& describe = {}) {
    return ScanComPorts(fx.Roots(), describe);
  }
  void ExpectNumbers(const std::map<int, QString>& expected) {
    const auto numbers = Numbers(Scan());
    EXPECT_EQ(numbers, expected) << "got " << Show(numbers);
  }
  TComPortFixture fx;
};

TEST_F(ComPortsTest, NewAdaptersTakeTheLowestFreeNumbersAboveTheBuiltInUarts) {
  fx.AddDevice("ttyS0", "4");  // a 16550A
  fx.AddDevice("ttyS1", "0");  // an empty legacy slot
  fx.PlugAdapter(FtdiA, "ttyUSB0");
  fx.PlugAdapter(FtdiB, "ttyUSB1");  // the same model, another serial number
  fx.AddDevice("ttyACM0");           // no by-id link: known by its kernel name
  fx.AddDriverlessDevice("tty1");
  const TComPortScan scan = Scan();
  EXPECT_EQ(Numbers(scan),
            (std::map<int, QString>{{1, "ttyS0"}, {3, FtdiA}, {4, FtdiB}, {5, "ttyACM0"}}))
      << Show(Numbers(scan));
  EXPECT_EQ(scan.Find(1)->source, TComPortSource::BuiltInUart);
  EXPECT_EQ(scan.Find(1)->device, fx.Dev("ttyS0"));
  // An adapter is opened as the device its by-id link leads to.
  EXPECT_EQ(scan.Find(3)->source, TComPortSource::Adapter);
  EXPECT_EQ(scan.Find(3)->device, fx.Dev("ttyUSB0"));
  EXPECT_EQ(scan.Find(5)->device, fx.Dev("ttyACM0"));
  EXPECT_TRUE(scan.leftOut.empty());
  std::vector<int> listed;
  for (const TComPortEntry* entry : scan.Listed()) listed.push_back(entry->number);
  EXPECT_EQ(listed, (std::vector<int>{1, 3, 4, 5}));
}

TEST_F(ComPortsTest, AnAdapterKeepsItsNumberWhenUnpluggedAndAfterARestart) {
  fx.PlugAdapter(FtdiA, "ttyUSB0");
  ExpectNumbers({{3, FtdiA}});
  fx.UnplugAdapter(FtdiA, "ttyUSB0");
  // The second adapter comes while the first is away: the first's number stays its own.
  fx.PlugAdapter(FtdiB, "ttyUSB0");
  ExpectNumbers({{3, "-" + QString(FtdiA)}, {4, FtdiB}});
  const TComPortScan away = Scan();
  EXPECT_FALSE(away.Find(3)->present);
  EXPECT_EQ(away.Find(3)->device, fx.ById(FtdiA));
  EXPECT_EQ(away.Listed().size(), 1u);

  // The kernel hands out names in plugging order; the number follows the identity.
  fx.UnplugAdapter(FtdiB, "ttyUSB0");
  fx.PlugAdapter(FtdiA, "ttyUSB0");
  fx.PlugAdapter(FtdiB, "ttyUSB1");
  ExpectNumbers({{3, FtdiA}, {4, FtdiB}});

  // The pairs live in the key store, beside the settings.
  const auto key =
      CreateFileKeyStore(fx.Path("registry.json"))->OpenKey(ComPortMemoryKeyPath(), false);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->ReadString("COM3"), QString(FtdiA));
  EXPECT_EQ(key->ReadString("COM4"), QString(FtdiB));
  EXPECT_EQ(ComPortMemoryKeyPath(), QStringLiteral("Software\\Telmar\\Vardel\\ComPorts\\"));
}

TEST_F(ComPortsTest, NothingIsWrittenWhileNothingNewIsSeen) {
  fx.AddDevice("ttyS0", "4");
  Scan();
  EXPECT_FALSE(QFile::exists(fx.Path("registry.json")));
}

TEST_F(ComPortsTest, LinksInThePortsFolderWin) {
  fx.PlugAdapter(FtdiA, "ttyUSB0");
  fx.AddDevice("ttyACM0");
  fx.AddDevice("ttyS0", "4");
  fx.LinkPort(3, fx.Dev("ttyACM0"));   // a link takes the first adapter number
  fx.LinkPort(1, fx.Path("missing"));  // and hides the UART behind COM1
  fx.LinkPort(7, fx.ById(FtdiA));      // a device a link reaches is that link's port
  const TComPortScan scan = Scan();
  EXPECT_EQ(Numbers(scan), (std::map<int, QString>{{1, "-" + fx.Path("ports/COM1")},
                                                   {3, fx.Path("ports/COM3")},
                                                   {7, fx.Path("ports/COM7")}}))
      << Show(Numbers(scan));
  EXPECT_EQ(scan.Find(3)->source, TComPortSource::Link);
  EXPECT_EQ(scan.Find(3)->device, fx.Dev("ttyACM0"));
  EXPECT_EQ(scan.Find(7)->kernelDevice, fx.Dev("ttyUSB0"));
  EXPECT_FALSE(scan.Find(1)->present);
}

TEST_F(ComPortsTest, ALinkMadeOnARememberedNumberMovesTheAdapterOn) {
  fx.PlugAdapter(FtdiA, "ttyUSB0");
  ExpectNumbers({{3, FtdiA}});
  fx.AddDevice("ttyACM0");
  ExpectNumbers({{3, FtdiA}, {4, "ttyACM0"}});
  fx.LinkPort(3, fx.Path("elsewhere"));
  ExpectNumbers({{3, "-" + fx.Path("ports/COM3")}, {4, "ttyACM0"}, {5, FtdiA}});
}

TEST_F(ComPortsTest, BuiltInUartsKeepTheirNumbers) {
  fx.AddDevice("ttyS0", "4");
  fx.AddDevice("ttyS2", "4");   // COM3 is a UART's; adapters start above it
  fx.AddDevice("ttyS3", "0");   // an empty slot holds nothing
  fx.AddDevice("ttyS25", "4");  // beyond COM20: numbered as the others are
  fx.AddDevice("ttyAMA0");
  ExpectNumbers({{1, "ttyS0"}, {3, "ttyS2"}, {4, "ttyAMA0"}, {5, "ttyS25"}});
}

TEST_F(ComPortsTest, WhenComThreeToTwentyAreTakenANewAdapterIsLeftOut) {
  fx.AddDevice("ttyS0", "4");
  for (int i = 0; i < 18; ++i) fx.AddDevice("ttyUSB" + QString::number(i));
  TComPortScan scan = Scan();
  ASSERT_EQ(scan.Listed().size(), 19u);
  EXPECT_EQ(scan.Listed().back()->number, 20);
  EXPECT_TRUE(scan.leftOut.empty());

  fx.AddDevice("ttyUSB9x");  // the nineteenth adapter
  scan = Scan();
  EXPECT_EQ(scan.Listed().size(), 19u);
  ASSERT_EQ(scan.leftOut.size(), 1u);
  EXPECT_EQ(scan.leftOut[0].identity, QStringLiteral("ttyUSB9x"));
  EXPECT_EQ(scan.leftOut[0].device, fx.Dev("ttyUSB9x"));
  EXPECT_EQ(scan.leftOut[0].reason, QStringLiteral("COM3 to COM20 are all taken"));

  // Unplugged adapters keep their numbers, so the newcomer still finds none.
  fx.UnplugAdapter("", "ttyUSB4");
  scan = Scan();
  EXPECT_EQ(scan.leftOut.size(), 1u);
  EXPECT_EQ(scan.Listed().size(), 18u);
}

TEST_F(ComPortsTest, AnUnusableKeyStoreOnlyMeansNothingIsRemembered) {
  TComPortFixture::WriteText(fx.Path("registry.json"), "{ not json");
  fx.PlugAdapter(FtdiA, "ttyUSB0");
  ExpectNumbers({{3, FtdiA}});
  QFile file(fx.Path("registry.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("{ not json"));
}

// ---- descriptions ----

TEST(ComPortDescriptionTest, NamesWhatIsKnownAndTheDevice) {
  struct Case {
    TComPortFacts facts;
    const char* expected;
  };
  const Case cases[] = {
      {{"FT232R USB UART", "FTDI", "A50285BI"},
       "FT232R USB UART, FTDI, S/N A50285BI (/dev/ttyUSB0)"},
      {{"FT232R USB UART", "FTDI", ""}, "FT232R USB UART, FTDI (/dev/ttyUSB0)"},
      {{"", "", "A50285BI"}, "S/N A50285BI (/dev/ttyUSB0)"},
      {{"CP2102", "CP2102", ""}, "CP2102 (/dev/ttyUSB0)"},
      {{}, "/dev/ttyUSB0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TComPortEntry entry;
    entry.kernelDevice = QStringLiteral("/dev/ttyUSB0");
    entry.facts = c.facts;
    EXPECT_EQ(ComPortDescription(entry), QString::fromUtf8(c.expected));
  }
}

TEST_F(ComPortsTest, EachPresentPortIsDescribedByTheDeviceItReaches) {
  fx.PlugAdapter(FtdiA, "ttyUSB0");
  fx.AddDevice("ttyACM0");
  fx.LinkPort(7, fx.ById(FtdiA));
  fx.LinkPort(8, fx.Path("missing"));
  fx.PlugAdapter(FtdiB, "ttyUSB1");
  std::set<QString> asked;
  const TComPortScan scan = Scan([&](const QString& device) {
    asked.insert(device);
    if (device == fx.Dev("ttyUSB0")) return TComPortFacts{"FT232R USB UART", "FTDI", "A50285BI"};
    if (device == fx.Dev("ttyUSB1")) return TComPortFacts{"FT232R USB UART", "FTDI", "A6008ZQX"};
    return TComPortFacts{};
  });
  EXPECT_EQ(asked, (std::set<QString>{fx.Dev("ttyUSB0"), fx.Dev("ttyUSB1"), fx.Dev("ttyACM0")}));
  EXPECT_EQ(ComPortDescription(*scan.Find(7)),
            "FT232R USB UART, FTDI, S/N A50285BI (" + fx.Dev("ttyUSB0") + ")");
  EXPECT_EQ(ComPortDescription(*scan.Find(3)),
            "FT232R USB UART, FTDI, S/N A6008ZQX (" + fx.Dev("ttyUSB1") + ")");
  EXPECT_EQ(ComPortDescription(*scan.Find(4)), fx.Dev("ttyACM0"));
  EXPECT_TRUE(scan.Find(8)->facts.product.isEmpty());
}

// ---- ports named by their devices ----

TEST_F(ComPortsTest, ADevicePathFindsItsPort) {
  fx.PlugAdapter(FtdiA, "ttyUSB0");
  fx.AddDevice("ttyACM0");
  fx.LinkPort(9, fx.Dev("ttyACM0"));
  const TComPortScan scan = Scan();
  const std::pair<QString, int> cases[] = {{fx.ById(FtdiA), 3},
                                           {fx.Dev("ttyUSB0"), 3},
                                           {fx.Dev("ttyACM0"), 9},
                                           {fx.Path("ports/COM9"), 9},
                                           {fx.Dev("ttyUSB7"), 0}};
  for (const auto& [path, number] : cases) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(ComPortNumberOfDevice(path, scan), number);
  }
  EXPECT_EQ(ComPortDevicePath(3, fx.Roots()), fx.Dev("ttyUSB0"));
  EXPECT_EQ(ComPortDevicePath(12, fx.Roots()), fx.Dev("ttyS11"));
}

}  // namespace
