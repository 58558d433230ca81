// The entry of the tests that need a display: unless it already runs under with-display, the test
// program starts itself again under it, so that every run (each ctest case is one) has a private
// X server and session bus. Listing the tests needs neither.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
  if (!listing && !std::getenv("KESTRANO_PRIVATE_DISPLAY")) {
    std::vector<char*> args{const_cast<char*>(KESTRANO_WITH_DISPLAY)};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::perror("cannot start " KESTRANO_WITH_DISPLAY);
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
