// The main of every test binary: a quiet logger, then GoogleTest.
#include <gtest/gtest.h>

#include "support/LogCapture.h"

int main(int argc, char** argv) {
  zv::test::InitQuietLogger();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
