#pragma once
// One private JACK server for a whole test program: a GoogleTest environment that starts it
// before the first test and stops it after the last. Include in exactly one file per program.

#include <gtest/gtest.h>

#include "JackServer.h"

namespace varnok::test {

inline JackServer*& SharedJackServer() {
  static JackServer* server = nullptr;
  return server;
}

class JackEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { SharedJackServer() = new JackServer(); }
  void TearDown() override {
    delete SharedJackServer();
    SharedJackServer() = nullptr;
  }
};

inline bool SharedJackServerRunning() { return SharedJackServer() && SharedJackServer()->Running(); }

}  // namespace varnok::test
