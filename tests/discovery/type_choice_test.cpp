// The type test that decides which found devices a call programs: the same
// test a run makes of the code its device reports.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/device_types.h"
#include "programming/type_query.h"

namespace {

TExpectedType Expected(const char* code, bool shortForm) {
  TExpectedType expected;
  for (int i = 0; i < 4 && code[i] != 0; ++i) expected.code[size_t(i)] = quint8(code[i]);
  expected.shortForm = shortForm;
  return expected;
}

struct TChoiceCase {
  const char* image;  // the image's type code
  bool imageShort;
  bool fourByteForm;  // the form the device answered in
  const char* reported;
  int bytes;
  bool accepted;
};

TEST(TypeChoiceTest, AcceptsAsTheRunsTypeTestDoes) {
  const TChoiceCase cases[] = {
      {"VQN1", false, true, "VQN1", 4, true},  {"VQN1", false, true, "VQN2", 4, false},
      {"VQN1", false, true, "VQN1", 3, false},  // the code did not come whole
      {"VQN1", false, false, "VQ", 2, false},   // a 2-byte answer never fits a 4-byte type
      {"Qe", true, false, "Qe", 2, true},      {"Qe", true, false, "Wu", 2, false},
      {"Qe", true, true, "Qe\0\0", 4, false},  // a 4-byte answer never fits a 2-byte type
  };
  for (const TChoiceCase& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " / " + c.reported);
    quint8 code[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && c.reported[i] != 0; ++i) code[i] = quint8(c.reported[i]);
    EXPECT_EQ(TypeCodeAccepted(Expected(c.image, c.imageShort), c.fourByteForm, code, c.bytes),
              c.accepted);
  }
}

// Every byte of the code takes part: a device whose code differs from the
// image's in any one byte is of another type, and a run of the image would
// program it with firmware that is not its own.
TEST(TypeChoiceTest, EachByteOfTheCodeDecides) {
  struct TFormCase {
    const char* image;
    bool imageShort;
    int bytes;
  } forms[] = {{"VQN1", false, 4}, {"Qe", true, 2}};
  for (const TFormCase& form : forms) {
    const TExpectedType expected = Expected(form.image, form.imageShort);
    quint8 code[4] = {0, 0, 0, 0};
    std::memcpy(code, form.image, size_t(form.bytes));
    EXPECT_TRUE(TypeCodeAccepted(expected, form.bytes == 4, code, form.bytes)) << form.image;
    for (int at = 0; at < form.bytes; ++at) {
      quint8 other[4];
      std::memcpy(other, code, sizeof other);
      other[at] ^= 0x01;
      SCOPED_TRACE(std::string(form.image) + ", byte " + std::to_string(at) + " differs");
      EXPECT_FALSE(TypeCodeAccepted(expected, form.bytes == 4, other, form.bytes));
    }
  }
}

// The scan names a device's type the same way: a code one byte off any
// row's is never that row.
TEST(TypeChoiceTest, EachByteOfTheCodeDecidesItsRow) {
  for (int row = 0; row < DeviceTypeCount; ++row) {
    const int bytes = DeviceTypes[row].CodeBytes;
    const bool fourByteForm = bytes == 4;
    ASSERT_EQ(DeviceTypeRowOf(fourByteForm, DeviceTypes[row].Signature, bytes), row);
    for (int at = 0; at < bytes; ++at) {
      quint8 other[4] = {0, 0, 0, 0};
      std::memcpy(other, DeviceTypes[row].Signature, size_t(bytes));
      other[at] ^= 0x01;
      SCOPED_TRACE("row " + std::to_string(row) + ", byte " + std::to_string(at) + " differs");
      EXPECT_NE(DeviceTypeRowOf(fourByteForm, other, bytes), row);
    }
  }
}

TEST(TypeChoiceTest, CodesFindTheirRowsAndTheirText) {
  const quint8 vqn1[4] = {'V', 'Q', 'N', '1'};
  const quint8 gt2[4] = {'G', 'T', '2', 0};
  const quint8 qe[2] = {'Q', 'e'};
  EXPECT_EQ(DeviceTypeRowOf(true, vqn1, 4), 4);
  EXPECT_EQ(DeviceTypeRowOf(true, vqn1, 3), -1);
  EXPECT_EQ(DeviceTypeRowOf(false, vqn1, 2), -1);  // "VQ" is no 2-byte type
  EXPECT_EQ(DeviceTypeRowOf(true, gt2, 4), 8);
  EXPECT_EQ(DeviceTypeRowOf(false, qe, 2), 0);
  EXPECT_EQ(DeviceTypeRowOf(true, qe, 2), -1);
  EXPECT_EQ(TypeCodeText(vqn1, 4), QStringLiteral("VQN1"));
  EXPECT_EQ(TypeCodeText(gt2, 4), QStringLiteral("GT2"));
  const quint8 odd[4] = {0x01, 'A', 0x00, 0x7F};
  EXPECT_EQ(TypeCodeText(odd, 4), QStringLiteral("<01 41 00 7F>"));
  // Text up to a zero byte that more bytes follow would hide them.
  const quint8 cut[4] = {'V', 0x00, 'N', '1'};
  EXPECT_EQ(TypeCodeText(cut, 4), QStringLiteral("<56 00 4E 31>"));
}

}  // namespace
