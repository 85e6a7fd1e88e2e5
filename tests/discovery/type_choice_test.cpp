// The type test that decides which found devices a call programs: the same
// test a run makes of the code its device reports.

#include <gtest/gtest.h>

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
}

}  // namespace
