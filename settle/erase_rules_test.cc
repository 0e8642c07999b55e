#include "settle/erase_rules.h"

#include <string>

#include <gtest/gtest.h>

#include "settle/fake_settle_system.h"

namespace {

// A bag without a lease (another user's, for a run without CAP_LEASE) whose
// facts tell of a change less than the quiet time ago: a writer that takes
// no lock may be between two writes of an append. It is erased only once it
// has been quiet; one that a writer changes while the run waits, even in its
// last look, or that is still not quiet when the writers' time is up, is
// not erased and not let go: what it holds now must be split first.
TEST(EraseRules, WithoutALeaseABagThatIsNotQuietIsNeitherErasedNorLetGo) {
  struct Case {
    const char* what;
    int changed_at;  // the wait in which a writer changes the bag; 0: none
    int quiet_at;    // the wait after which its facts are old enough (100 ms each)
    bool erased;
  } cases[] = {
      {"quiet after three waits", 0, 3, true},
      {"changed in the second of three waits", 2, 3, false},
      {"changed in its last wait", 3, 3, false},
      {"not quiet yet when the writers' time is up", 0, 20, false},
  };
  for (const Case& c : cases) {
    FakeSettleSystem system;
    HeldBag bag;
    bag.handle = system.AddBag("in/a.bag", 100);
    bag.names = {PString("in/a.bag")};
    bag.split = 100;
    bag.watch.leased = false;
    system.changed_lately = true;
    int awaits = 0;
    system.on_await = [&](FileHandle, int ms) {
      system.clock += ms / 1000.0;
      ++awaits;
      if (awaits == c.changed_at) system.file(bag.handle).changed = true;
      if (awaits == c.quiet_at) system.changed_lately = false;
    };
    // The writers' time is up after 1 s: ten waits.
    const bool let_go = EraseSplitBag(system, bag, 1.0);
    EXPECT_EQ(let_go, c.erased) << c.what << ": " << system.Log();
    EXPECT_EQ(bag.erased, c.erased) << c.what;
    EXPECT_EQ(system.Named("in/a.bag"), !c.erased) << c.what;
    EXPECT_EQ(system.opened(bag.handle).locked, !c.erased) << c.what << ": the lock is kept";
  }
}

}  // namespace
