#pragma once
// One PostgreSQL server (postgres_server.h) for all the tests of a suite:
// started before its first test, stopped after its last. A test does not
// begin while the server is not running; its SetUp (calling this one first)
// returns then too. `Suite` is the fixture itself, so that each suite has
// a server of its own; `Base` the fixture it builds on.

#include <gtest/gtest.h>

#include "support/postgres_server.h"

template <class Suite, class Base = ::testing::Test>
class TPostgresSuite : public Base {
 public:
  static void SetUpTestSuite() { server = new TPostgresServer; }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

 protected:
  void SetUp() override {
    Base::SetUp();
    ASSERT_TRUE(server->Problem().isEmpty()) << server->Problem().toStdString();
  }

  static inline TPostgresServer* server = nullptr;
};
