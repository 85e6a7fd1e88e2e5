/*
 * Checks the device type table, the ten-byte signatures built from it and the label texts chosen
 * by index. The expected codes are written out here, so a change to the table must be repeated in
 * this list. Signatures are compared with codes repeated to full length, and labels with catalogue
 * messages looked up by number. The tests share one message catalogue, so those that use it reset
 * it before they start.
 */
#include "firmware/device_types.h"

#include <gtest/gtest.h>

#include "lang/ulngstrings.h"
#include "reference_search.h"

namespace {

struct TExpectedRow {
  QByteArray Code;
};

// The codes as the devices report them; rows 6 and 8 end in a zero byte.
const TExpectedRow kExpected[DeviceTypeCount] = {{"Qe"},
                                                 {"Wu"},
                                                 {"Hd"},
                                                 {"Zi"},
                                                 {"VQN1"},
                                                 {"GMTZ"},
                                                 {QByteArray("Qe2\0", 4)},
                                                 {"ZIK2"},
                                                 {QByteArray("GT2\0", 4)},
                                                 {"HDW3"},
                                                 {"ZIK3"},
                                                 {"NWQX"},
                                                 {"Wu4E"},
                                                 {"MPL1"},
                                                 {"VQ71"},
                                                 {"Qe5E"},
                                                 {"Wu5E"}};

TEST(DeviceTypesTest, EachSignatureIsItsCodeRepeatedToTenBytes) {
  for (int row = 0; row < DeviceTypeCount; ++row) {
    SCOPED_TRACE(row);
    const QByteArray& code = kExpected[row].Code;
    EXPECT_EQ(DeviceTypes[row].CodeBytes, code.size());
    EXPECT_EQ(DeviceTypes[row].CodeBytes, row < 4 ? 2 : 4);
    // Five repeats give ten bytes even for a two-byte code. A four-byte code is cut inside its
    // third copy, so row 4 gives VQN1VQN1VQ.
    EXPECT_EQ(SignatureOf(row), code.repeated(5).left(SignatureLength));
  }
}

TEST(DeviceTypesTest, NoTwoRowsShareASignature) {
  // Some codes begin alike, such as Qe, Qe2 and Qe5E, so each pair of rows is compared once.
  for (int a = 0; a < DeviceTypeCount; ++a)
    for (int b = a + 1; b < DeviceTypeCount; ++b)
      EXPECT_NE(SignatureOf(a), SignatureOf(b)) << a << b;
}

TEST(DeviceTypesTest, LabelFollowsTheIndexThroughTheCatalogue) {
  ResetMessageCatalogue();
  struct TCase {
    int Index;
    int Message;  // -1: empty label
  };
  std::vector<TCase> cases = {{NoFileCheckedIndex, -1},        {UnknownSignatureIndex, 22},
                              {FileTooShortIndex, 21},         {DeviceTypeCount, -1},
                              {UnknownSignatureIndex + 2, -1}, {-2, -1}};
  // Row labels start at message 34, so row 6 reads message 40.
  for (int row = 0; row < DeviceTypeCount; ++row) cases.push_back({row, 34 + row});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Index);
    EXPECT_EQ(DeviceTypeLabel(c.Index), c.Message < 0 ? QString() : Msg(c.Message));
  }
}

TEST(DeviceTypesTest, LabelReadsTheCatalogueAsItIsNow) {
  ResetMessageCatalogue();
  SetMsg(21, QStringLiteral("File damaged"));
  SetMsg(40, QStringLiteral("Firmware for device type G"));
  EXPECT_EQ(DeviceTypeLabel(FileTooShortIndex), QStringLiteral("File damaged"));
  EXPECT_EQ(DeviceTypeLabel(6), QStringLiteral("Firmware for device type G"));
  ResetMessageCatalogue();
  // The reset must undo SetMsg, or the replaced texts would leak into later tests.
  EXPECT_NE(DeviceTypeLabel(6), QStringLiteral("Firmware for device type G"));
}

}  // namespace
