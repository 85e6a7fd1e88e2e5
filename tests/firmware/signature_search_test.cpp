#include "firmware/signature_search.h"

#include <gtest/gtest.h>

#include <random>

#include "firmware/firmware_image.h"
#include "reference_search.h"

namespace {

int Find(const QByteArray& data) { return FindSignature(data.constData(), data.size()); }

QByteArray Filler(int n, char c = '.') { return QByteArray(n, c); }

QByteArray Planted(QByteArray data, qsizetype at, int row) {
  data.replace(at, SignatureLength, SignatureOf(row));
  return data;
}

struct TSearchCase {
  const char* Name;
  QByteArray Data;
  int Row;
};

TEST(FindSignatureTest, EdgeCases) {
  const QByteArray sig5 = SignatureOf(5);
  QByteArray row6Broken = SignatureOf(6);
  row6Broken[3] = '0';
  QByteArray row8Broken = SignatureOf(8);
  row8Broken[7] = ' ';
  const TSearchCase cases[] = {
      {"empty", QByteArray(), -1},
      {"exactly one signature, nothing after", sig5, -1},
      {"signature then one byte", sig5 + "x", 5},
      {"one byte then signature", "x" + sig5, -1},
      {"signature then two bytes at the end", Filler(20) + sig5 + "xy", 5},
      {"signature ending on the second last byte", Filler(20) + sig5 + "x", 5},
      {"signature ending on the last byte", Filler(21) + sig5, -1},
      {"lowest position wins over lowest row", Planted(Planted(Filler(200), 100, 0), 50, 5), 5},
      {"lowest row among different positions", Planted(Planted(Filler(200), 50, 0), 100, 5), 0},
      {"code of row 0 six times", QByteArray("Qe").repeated(6) + Filler(5), 0},
      {"row 6 with its zero bytes", Filler(3) + SignatureOf(6) + Filler(3), 6},
      {"row 8 with its zero bytes", Filler(3) + SignatureOf(8) + Filler(3), 8},
      {"row 6 without a zero byte", Filler(3) + row6Broken + Filler(3), -1},
      {"row 8 without a zero byte", Filler(3) + row8Broken + Filler(3), -1},
      {"nine bytes of a signature only", Filler(5) + sig5.left(9) + Filler(5), -1},
      {"overlapping signatures of rows 0 and 6", QByteArray("Qe2\0Qe2\0QeQeQeQeQe", 18) + "x", 6},
      {"row 15 is not taken for row 0", Filler(4) + SignatureOf(15) + "x", 15},
      {"row 16 is not taken for row 1", Filler(4) + SignatureOf(16) + "x", 16},
      {"row 12 behind a lone code of row 1", "Wu" + SignatureOf(12) + "x", 12},
  };
  for (const TSearchCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Find(c.Data), c.Row);
    EXPECT_EQ(ReferenceSearch(c.Data).Row, c.Row);
  }
}

TEST(FindSignatureTest, EveryRowIsFoundAtEveryAlignment) {
  for (int row = 0; row < DeviceTypeCount; ++row) {
    for (int at = 0; at < 24; ++at) {
      SCOPED_TRACE(testing::Message() << "row " << row << " at " << at);
      EXPECT_EQ(Find(Planted(Filler(at + SignatureLength + 1 + at % 3), at, row)), row);
    }
  }
}

// Bytes drawn mostly from the letters and digits of the signatures, so that
// partial matches and near misses are common.
QByteArray TrickyRandomBytes(std::mt19937& random, int n) {
  static const char alphabet[] = "QeWuHdZiVN1GMTZ2IKDW3XP457E";
  std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1);  // the last one is the zero
  QByteArray data(n, Qt::Uninitialized);
  for (char& c : data) c = alphabet[pick(random)];
  return data;
}

TEST(FindSignatureTest, AgreesWithTheObviousSearchOnRandomData) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    const int n = std::uniform_int_distribution<int>(0, 300)(random);
    QByteArray data = TrickyRandomBytes(random, n);
    const int planted = std::uniform_int_distribution<int>(0, 3)(random);
    for (int k = 0; k < planted && n >= SignatureLength; ++k) {
      const int at = std::uniform_int_distribution<int>(0, n - SignatureLength)(random);
      data = Planted(data, at, std::uniform_int_distribution<int>(0, DeviceTypeCount - 1)(random));
    }
    SCOPED_TRACE(data.toHex().constData());
    EXPECT_EQ(Find(data), ReferenceSearch(data).Row);
  }
}

TEST(SignatureScanTest, PiecewiseFeedingFindsTheSameHitAsOneCall) {
  std::mt19937 random(77);
  for (int round = 0; round < 2000; ++round) {
    const int n = std::uniform_int_distribution<int>(11, 200)(random);
    QByteArray data = TrickyRandomBytes(random, n);
    if (round % 2 == 0) {
      const int at = std::uniform_int_distribution<int>(0, n - SignatureLength)(random);
      data = Planted(data, at, std::uniform_int_distribution<int>(0, DeviceTypeCount - 1)(random));
    }
    const TReferenceHit expected = ReferenceSearch(data);
    const int piece = std::uniform_int_distribution<int>(1, 23)(random);
    TSignatureScan scan;
    for (qsizetype have = 0; have < n;) {
      have = std::min<qsizetype>(have + piece, n);
      scan.Advance(data.constData(), std::min<qsizetype>(have, n - 1));
    }
    SCOPED_TRACE(testing::Message() << "piece " << piece << " data " << data.toHex().constData());
    EXPECT_EQ(scan.Row(), expected.Row);
    EXPECT_EQ(scan.Position(), expected.Position);
  }
}

TEST(SignatureScanTest, StopsAtTheFirstFindAndKeepsIt) {
  const QByteArray data = Planted(Planted(Filler(100), 10, 3), 60, 2);
  TSignatureScan scan;
  EXPECT_FALSE(scan.Advance(data.constData(), 15));
  EXPECT_FALSE(scan.Found());
  EXPECT_TRUE(scan.Advance(data.constData(), 40));
  EXPECT_TRUE(scan.Advance(data.constData(), 99));
  EXPECT_EQ(scan.Row(), 3);
  EXPECT_EQ(scan.Position(), 10);
}

}  // namespace
