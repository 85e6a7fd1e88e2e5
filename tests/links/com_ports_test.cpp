// The serial port list on a folder standing for /dev and /sys: which devices
// get which COM numbers, what is remembered, what the links in the ports
// folder change, the twenty-port limit and the descriptions.

#include "links/com_ports.h"

#include <gtest/gtest.h>

#include <QFile>
#include <set>

#include "com_port_fixture.h"
#include "common/errors.h"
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

// ---- identities that do not depend on udev's order ----

inline const char* const UsbA = "usb:0403:6001:A50285BI:if00";

// udev makes the by-id link some time after the node; whichever a scan sees,
// the adapter is the one its sysfs entry names, and so is its number.
TEST_F(ComPortsTest, AnAdapterKeepsItsNumberWhetherOrNotItsByIdLinkIsThereYet) {
  fx.AddUsbDevice("ttyUSB1", "A6008ZQX");  // another adapter takes COM3 first
  Scan();
  fx.AddUsbDevice("ttyUSB0", "A50285BI");
  ExpectNumbers({{3, "usb:0403:6001:A6008ZQX:if00"}, {4, UsbA}});
  fx.AddByIdLink(FtdiA, "ttyUSB0");
  const TComPortScan linked = Scan();
  ExpectNumbers({{3, "usb:0403:6001:A6008ZQX:if00"}, {4, UsbA}});
  EXPECT_EQ(linked.Find(4)->device, fx.Dev("ttyUSB0"));
  QFile::remove(fx.ById(FtdiA));  // on unplugging the link goes first
  ExpectNumbers({{3, "usb:0403:6001:A6008ZQX:if00"}, {4, UsbA}});
}

TEST_F(ComPortsTest, TheInterfaceAndAMissingSerialNumberMakeTheIdentity) {
  fx.AddUsbDevice("ttyUSB0", "FT4232", "00");
  fx.AddUsbDevice("ttyUSB1", "FT4232", "01");  // two ports of one adapter
  fx.AddUsbDevice("ttyUSB2", "");              // no serial number: where it is plugged
  ExpectNumbers({{3, "usb:0403:6001:FT4232:if00"},
                 {4, "usb:0403:6001:FT4232:if01"},
                 {5, "usb-path:1-x:1.00"}});
}

// Some adapters (four or eight ports behind one USB interface) tell their
// ports apart only by the port's number within the interface: each port is
// an adapter of its own, with or without a serial number. The first port
// keeps the identity a one-port adapter has.
TEST_F(ComPortsTest, PortsOnOneInterfaceAreToldApartByTheirNumber) {
  for (int port = 0; port < 4; ++port) {
    fx.AddUsbDevice("ttyUSB" + QString::number(port), "MP4", "00", QString::number(port));
    fx.AddUsbDevice("ttyUSB" + QString::number(4 + port), "", "00", QString::number(port), "hub-4");
  }
  ExpectNumbers({{3, "usb:0403:6001:MP4:if00"},
                 {4, "usb:0403:6001:MP4:if00:port1"},
                 {5, "usb:0403:6001:MP4:if00:port2"},
                 {6, "usb:0403:6001:MP4:if00:port3"},
                 {7, "usb-path:1-x:1.00"},
                 {8, "usb-path:1-x:1.00:port1"},
                 {9, "usb-path:1-x:1.00:port2"},
                 {10, "usb-path:1-x:1.00:port3"}});
}

// What older versions remembered, under a kernel or a by-id name, moves to
// the adapter's sysfs identity and keeps its number.
TEST_F(ComPortsTest, ANumberRememberedUnderAnOlderNameMovesToTheIdentity) {
  const std::pair<const char*, bool> cases[] = {{"ttyUSB0", false}, {FtdiA, true}};
  for (const auto& [name, linked] : cases) {
    SCOPED_TRACE(name);
    TComPortFixture here;
    {
      const auto key = here.Store().OpenKey(ComPortMemoryKeyPath(), true);
      key->WriteString("COM5", QString::fromLatin1(name));  // as stored before: no time
      key->Close();
    }
    here.AddUsbDevice("ttyUSB0", "A50285BI");
    if (linked) here.AddByIdLink(FtdiA, "ttyUSB0");
    TComPortRoots roots = here.Roots();
    roots.clock = [] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC); };
    const TComPortScan scan = ScanComPorts(roots);
    ASSERT_NE(scan.Find(5), nullptr);
    EXPECT_EQ(scan.Find(5)->identity, UsbA);
    EXPECT_TRUE(scan.Find(5)->present);
    EXPECT_EQ(scan.Find(3), nullptr);
    const auto key =
        CreateFileKeyStore(here.Path("registry.json"))->OpenKey(ComPortMemoryKeyPath(), false);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString("COM5"), QString(UsbA));
    EXPECT_EQ(key->ReadString("COM5.LastSeen"), QStringLiteral("2026-03-01T12:00:00Z"));
  }
}

// ---- looking up, last seen, forgetting and giving away ----

TEST_F(ComPortsTest, ALookUpNumbersAsAScanDoesAndWritesNothing) {
  fx.AddUsbDevice("ttyUSB0", "A50285BI");
  fx.AddDevice("ttyACM0");
  const TComPortRoots roots = fx.Roots();
  const TComPortScan looked = LookUpComPorts(roots);
  EXPECT_EQ(Numbers(looked), (std::map<int, QString>{{3, "ttyACM0"}, {4, UsbA}}));
  EXPECT_EQ(ComPortDevicePath(4, roots), fx.Dev("ttyUSB0"));
  EXPECT_FALSE(QFile::exists(fx.Path("registry.json")));
  EXPECT_EQ(Numbers(Scan()), Numbers(looked));
  EXPECT_TRUE(QFile::exists(fx.Path("registry.json")));
}

class ComPortClockTest : public ComPortsTest {
 protected:
  void SetUp() override {
    roots = fx.Roots();
    roots.clock = [this] { return now; };
  }
  QString Stored(const QString& name) {
    const auto key =
        CreateFileKeyStore(fx.Path("registry.json"))->OpenKey(ComPortMemoryKeyPath(), false);
    return key ? key->ReadString(name) : QStringLiteral("<no key>");
  }
  void At(int day, int hour = 9) {
    now = QDateTime(QDate(2026, 1, 1).addDays(day), QTime(hour, 0), Qt::UTC);
  }
  QDateTime now;
  TComPortRoots roots;
};

TEST_F(ComPortClockTest, APresentAdapterIsSeenOnceADay) {
  At(0);
  fx.AddUsbDevice("ttyUSB0", "A50285BI");
  ScanComPorts(roots);
  EXPECT_EQ(Stored("COM3.LastSeen"), QStringLiteral("2026-01-01T09:00:00Z"));
  At(0, 17);  // later the same day: nothing to write
  ScanComPorts(roots);
  EXPECT_EQ(Stored("COM3.LastSeen"), QStringLiteral("2026-01-01T09:00:00Z"));
  At(1);
  LookUpComPorts(roots);  // a lookup never writes
  EXPECT_EQ(Stored("COM3.LastSeen"), QStringLiteral("2026-01-01T09:00:00Z"));
  const TComPortScan scan = ScanComPorts(roots);
  EXPECT_EQ(Stored("COM3.LastSeen"), QStringLiteral("2026-01-02T09:00:00Z"));
  EXPECT_EQ(scan.Find(3)->lastSeen, now);
}

TEST_F(ComPortClockTest, AForgottenNumberIsFreeForTheNextNewAdapter) {
  At(0);
  fx.AddUsbDevice("ttyUSB0", "A50285BI");
  fx.LinkPort(4, "/dev/null");
  fx.AddDevice("ttyS0", "4");
  ScanComPorts(roots);
  EXPECT_EQ(ForgetComPort(3, roots), "COM3 is the number of " + QString(UsbA) +
                                         ", which is plugged in (" + fx.Dev("ttyUSB0") + ")");
  EXPECT_EQ(ForgetComPort(4, roots), QStringLiteral("COM4 is no adapter's number"));
  EXPECT_EQ(ForgetComPort(1, roots), QStringLiteral("COM1 is no adapter's number"));
  EXPECT_EQ(ForgetComPort(9, roots), QStringLiteral("COM9 is no adapter's number"));
  EXPECT_EQ(Stored("COM3"), QString(UsbA));

  fx.UnplugAdapter(FtdiA, "ttyUSB0");
  EXPECT_EQ(ForgetComPort(3, roots), QString());
  EXPECT_EQ(Stored("COM3"), QString());
  EXPECT_EQ(Stored("COM3.LastSeen"), QString());
  fx.AddUsbDevice("ttyUSB1", "A6008ZQX");
  ExpectNumbers({{1, "ttyS0"}, {3, "usb:0403:6001:A6008ZQX:if00"}, {4, fx.Path("ports/COM4")}});
}

// A store that reads as the one below it and cannot make a write lasting,
// as on a full disk or a folder turned read-only.
class TUnwritableStore : public IKeyStore {
 public:
  explicit TUnwritableStore(IKeyStore& below) : below_(below) {}
  std::unique_ptr<IStoreKey> OpenKey(const QString& path, bool create) override {
    std::unique_ptr<IStoreKey> key = below_.OpenKey(path, create);
    return key ? std::make_unique<TKey>(std::move(key)) : nullptr;
  }

 private:
  class TKey : public IStoreKey {
   public:
    explicit TKey(std::unique_ptr<IStoreKey> below) : below_(std::move(below)) {}
    ~TKey() override = default;
    bool ValueExists(const QString& name) const override { return below_->ValueExists(name); }
    QByteArray ReadBinary(const QString& name, int maxSize) const override {
      return below_->ReadBinary(name, maxSize);
    }
    std::int32_t ReadInteger(const QString& name) const override {
      return below_->ReadInteger(name);
    }
    QString ReadString(const QString& name) const override { return below_->ReadString(name); }
    void WriteBinary(const QString&, const QByteArray&) override {}
    void WriteInteger(const QString&, std::int32_t) override {}
    void WriteString(const QString&, const QString&) override {}
    bool HasSubKeys() const override { return below_->HasSubKeys(); }
    QStringList SubKeyNames() const override { return below_->SubKeyNames(); }
    bool SubKeyExists(const QString& name) const override { return below_->SubKeyExists(name); }
    bool DeleteSubKey(const QString&) override { return false; }
    void Close() override {
      throw VardelError(QStringLiteral("Cannot write registry.json: No space left on device"));
    }

   private:
    std::unique_ptr<IStoreKey> below_;
  };
  IKeyStore& below_;
};

// A number that could not be freed is not reported free: the caller learns
// why, and the number stays the adapter's.
TEST_F(ComPortClockTest, ANumberWhoseForgettingCannotBeSavedIsNotFree) {
  At(0);
  fx.AddUsbDevice("ttyUSB0", "A50285BI");
  ScanComPorts(roots);
  fx.UnplugAdapter(FtdiA, "ttyUSB0");
  TUnwritableStore unwritable(fx.Store());
  TComPortRoots readOnly = roots;
  readOnly.memory = &unwritable;
  EXPECT_EQ(ForgetComPort(3, readOnly),
            QStringLiteral("COM3 could not be freed: Cannot write registry.json: No space left on "
                           "device"));
  EXPECT_EQ(Stored("COM3"), QString(UsbA));
  EXPECT_EQ(ForgetComPort(3, roots), QString());
  EXPECT_EQ(Stored("COM3"), QString());
}

// With COM3 to COM20 taken, a new adapter gets the number of the one unseen
// the longest, once that is over 30 days; never a present adapter's.
TEST_F(ComPortClockTest, WhenAllAreTakenTheLongestUnseenNumberIsGivenAway) {
  At(0);
  for (int i = 0; i < 18; ++i) fx.AddDevice("ttyUSB" + QString::number(i));
  std::map<QString, int> numberOf;
  for (const TComPortEntry& entry : ScanComPorts(roots).entries)
    numberOf[entry.identity] = entry.number;
  const int first = numberOf["ttyUSB4"];
  const int second = numberOf["ttyUSB9"];
  fx.UnplugAdapter("", "ttyUSB4");
  At(5);
  ScanComPorts(roots);
  fx.UnplugAdapter("", "ttyUSB9");  // last seen on day 5
  At(20);
  ScanComPorts(roots);

  fx.AddDevice("ttyACM0");
  At(30, 8);  // ttyUSB4 unseen for 30 days less an hour
  TComPortScan scan = ScanComPorts(roots);
  ASSERT_EQ(scan.leftOut.size(), 1u);
  EXPECT_TRUE(scan.reused.empty());

  At(40);  // over 30 days for both; ttyUSB4's time is the older
  scan = ScanComPorts(roots);
  EXPECT_TRUE(scan.leftOut.empty());
  ASSERT_EQ(scan.reused.size(), 1u);
  EXPECT_EQ(scan.reused[0].number, first);
  EXPECT_EQ(scan.reused[0].identity, QStringLiteral("ttyACM0"));
  EXPECT_EQ(scan.reused[0].formerIdentity, QStringLiteral("ttyUSB4"));
  EXPECT_EQ(scan.reused[0].formerLastSeen, QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC));
  ASSERT_NE(scan.Find(first), nullptr);
  EXPECT_EQ(scan.Find(first)->identity, QStringLiteral("ttyACM0"));
  EXPECT_TRUE(scan.Find(first)->present);
  EXPECT_EQ(Stored("COM" + QString::number(first)), QStringLiteral("ttyACM0"));
  EXPECT_EQ(Stored("COM" + QString::number(second)), QStringLiteral("ttyUSB9"));
  // Given once: the next scan finds it numbered.
  EXPECT_TRUE(ScanComPorts(roots).reused.empty());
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
