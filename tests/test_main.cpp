// The main of every test executable: the contract registers itself first, as
// the programs do at start-up.
#include <gtest/gtest.h>

#include "service/wsfarmaciapopular.h"

int main(int argc, char** argv) {
  quenlar::register_wsfarmaciapopular();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
