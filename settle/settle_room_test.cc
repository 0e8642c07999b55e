#include "settle/settle_room.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "filehandle/record_file.h"
#include "settle/fake_settle_system.h"
#include "settle/record_lines.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr FileOffset kMiB = FileOffset{1} << 20;

// Thrown by a test's hook where the real program would end (the exit path
// does not return).
struct ProgramEnded {};

class SettleRoomTest : public testing::Test {
 protected:
  void SetUpRoom(long handles = 8192, long in_use = 29) {
    system_.handle_count = handles;
    system_.in_use = in_use;
    room_.SetUp();
    system_.log.clear();
  }
  // A bag split completely and handed to the room (with its lease, when
  // `leased`).
  FileHandle Hold(const std::string& name, FileOffset size, bool leased = false) {
    FileHandle handle = system_.AddBag(name, size);
    BagWatch watch;
    watch.leased = leased;
    room_.HoldBag(handle, Id(name), PString(name), size, watch);
    return handle;
  }
  FileId Id(const std::string& name) {
    FileId id;
    EXPECT_TRUE(system_.NameId(PString(name), &id)) << name;
    return id;
  }
  // An article written to the output bag `base`.Bag, so that a flush has
  // work.
  FileHandle Wrote(const std::string& base) {
    FileHandle out = system_.AddOutput(base + ".Bag");
    outputs_->Keep(out, Id(base + ".Bag"), PString(base));
    return out;
  }
  std::string Handle(FileHandle h) { return std::to_string(h); }
  bool Erased(const std::string& name) { return system_.Count("erase " + name) == 1; }

  FakeSettleSystem system_;
  std::unique_ptr<OutputFlush> outputs_ = std::make_unique<OutputFlush>(system_);
  SettleRoom room_{system_, *outputs_};
};

TEST_F(SettleRoomTest, AsksForHandlesAndBoundsBagsByThem) {
  system_.handle_count = 1001;
  system_.in_use = 29;
  room_.SetUp();
  EXPECT_EQ(system_.Log(), "handles 8192; ");
  EXPECT_EQ(room_.bounds().most_bags, 242);
  EXPECT_EQ(room_.bounds().most_output_bags, 484);
  // The output table takes its limit from them: the 485th bag is one too
  // many before a flush.
  for (int i = 0; i < 484; ++i) Wrote("o" + std::to_string(i));
  FileHandle out = system_.AddOutput("x.Bag");
  EXPECT_EQ(outputs_->Keep(out, Id("x.Bag"), PString("x")), OutputFlush::Kept::kFull);
}

TEST_F(SettleRoomTest, TheBagCountSettlesAtTheBoundAndNotBefore) {
  SetUpRoom(45);  // three bags
  ASSERT_EQ(room_.bounds().most_bags, 3);
  Hold("in/a.bag", 10);
  Hold("in/b.bag", 10);
  EXPECT_EQ(room_.held(), 2);
  EXPECT_EQ(system_.Find("erase"), -1);
  Hold("in/c.bag", 10);
  EXPECT_EQ(room_.held(), 0);
  EXPECT_TRUE(Erased("in/a.bag") && Erased("in/b.bag") && Erased("in/c.bag")) << system_.Log();
}

TEST_F(SettleRoomTest, TheTimeBoundCountsFromTheFirstWaitingBag) {
  SetUpRoom();
  Hold("in/a.bag", 10);
  system_.clock = 3.0;
  Hold("in/b.bag", 10);
  system_.clock = 4.9;
  Hold("in/c.bag", 10);
  EXPECT_EQ(room_.held(), 3) << "the waits of later bags do not restart it";
  system_.clock = 5.0;
  Hold("in/d.bag", 10);
  EXPECT_EQ(room_.held(), 0);
  // The next bag to wait starts it again.
  system_.clock = 7.0;
  Hold("in/e.bag", 10);
  system_.clock = 11.9;
  Hold("in/f.bag", 10);
  EXPECT_EQ(room_.held(), 2);
  system_.clock = 12.0;
  Hold("in/g.bag", 10);
  EXPECT_EQ(room_.held(), 0);
}

TEST_F(SettleRoomTest, TheByteBoundCountsEveryWaitingBag) {
  SetUpRoom();
  Hold("in/a.bag", 512 * kMiB);
  Hold("in/b.bag", 511 * kMiB);
  EXPECT_EQ(room_.held(), 2);
  Hold("in/c.bag", 1 * kMiB);
  EXPECT_EQ(room_.held(), 0) << "1 GiB in all";
  // Counted afresh after a settle.
  Hold("in/d.bag", 1023 * kMiB);
  EXPECT_EQ(room_.held(), 1);
  Hold("in/e.bag", 1 * kMiB);
  EXPECT_EQ(room_.held(), 0);
}

// Which bags are erased, and that every one is let go (closed once) in the
// end, erased or not.
TEST_F(SettleRoomTest, ErasedOnlyWhileTheNameIsTheVeryFileHoldingWhatWasSplit) {
  SetUpRoom();
  Wrote("arm");
  FileHandle plain = Hold("in/plain.bag", 100);
  FileHandle replaced = Hold("in/replaced.bag", 100);
  system_.Replace("in/replaced.bag");
  FileHandle cut = Hold("in/cut.bag", 100);
  system_.file(cut).size = 60;
  FileHandle read_only = Hold("in/ro.bag", 100);
  system_.file(read_only).read_only = true;
  FileHandle grown = Hold("in/grown.bag", 100);
  system_.file(grown).size = 150;
  room_.SettleNow();
  EXPECT_EQ(room_.held(), 0);
  EXPECT_TRUE(Erased("in/plain.bag"));
  EXPECT_FALSE(Erased("in/replaced.bag"));
  EXPECT_TRUE(system_.Named("in/replaced.bag")) << "the file renamed over it stays";
  EXPECT_FALSE(Erased("in/cut.bag"));
  EXPECT_FALSE(Erased("in/ro.bag"));
  EXPECT_TRUE(Erased("in/grown.bag"));
  for (FileHandle h : {plain, replaced, cut, read_only, grown}) {
    EXPECT_EQ(system_.opened(h).closes, 1) << h;
  }
  // A bag that keeps its name keeps its lock until it is let go.
  for (FileHandle h : {replaced, read_only}) {
    EXPECT_EQ(system_.Count("unlock " + Handle(h)), 0) << h;
  }
}

TEST_F(SettleRoomTest, AGrownBagIsSplitFirstThenFlushedThenErased) {
  SetUpRoom();
  Wrote("arm");
  FileHandle grown = Hold("in/a.bag", 100);
  system_.file(grown).size = 180;
  room_.SettleNow();
  int resume = system_.Find("resume " + Handle(grown) + " from 100");
  int flush = system_.Find("flush ");
  int erase = system_.Find("erase in/a.bag");
  ASSERT_GE(resume, 0) << system_.Log();
  EXPECT_LT(resume, flush);
  EXPECT_LT(flush, erase);
  EXPECT_EQ(system_.Count("resume " + Handle(grown) + " from 100"), 1);
}

TEST_F(SettleRoomTest, WritersOfAnErasedBagAreWaitedForAfterItsLockIsLetGo) {
  SetUpRoom();
  Wrote("arm");
  FileHandle bag = Hold("in/a.bag", 100);
  system_.file(bag).writers = 1;
  // The writer had the file open before the erase: it appends and leaves.
  system_.on_await = [&](FileHandle watched, int) {
    ASSERT_EQ(watched, bag);
    if (system_.file(bag).writers == 0) return;
    EXPECT_FALSE(system_.opened(bag).locked) << "a writer waiting for the lock gets through";
    system_.file(bag).size += 40;
    system_.file(bag).writers = 0;
  };
  // Splitting the addition writes to an output bag.
  system_.on_resume = [&](FileHandle) { Wrote("ss"); };
  room_.SettleNow();
  int unlock = system_.Find("unlock " + Handle(bag));
  int await = system_.Find("await ");
  ASSERT_GE(await, 0) << system_.Log();
  EXPECT_LT(system_.Find("erase in/a.bag"), unlock);
  EXPECT_LT(unlock, await);
  EXPECT_LT(system_.Find("watch " + Handle(bag)), await);
  // What it appended is split and flushed before the bag is let go.
  int resume = system_.Find("resume " + Handle(bag) + " from 100");
  ASSERT_GT(resume, await) << system_.Log();
  int flush = -1;
  for (std::size_t i = static_cast<std::size_t>(resume); i < system_.log.size(); ++i) {
    if (system_.log[i].rfind("dir . ", 0) == 0 && flush < 0) flush = static_cast<int>(i);
  }
  EXPECT_GT(flush, resume) << system_.Log();
  EXPECT_LT(flush, system_.Find("close " + Handle(bag))) << system_.Log();
  EXPECT_EQ(system_.opened(bag).closes, 1);
  EXPECT_EQ(system_.Count("erase in/a.bag"), 1);
}

TEST_F(SettleRoomTest, TheLastWritersAdditionIsRead) {
  SetUpRoom();
  FileHandle bag = Hold("in/a.bag", 100);
  system_.file(bag).writers = 1;
  // The writer's last append lands, and it closes the file, just before the
  // room looks for writers again.
  int probes = 0;
  system_.on_probe = [&](FileHandle) {
    if (++probes == 2) {
      system_.file(bag).size += 25;
      system_.file(bag).writers = 0;
    }
  };
  system_.on_await = [](FileHandle, int) {};
  room_.SettleNow();
  EXPECT_EQ(system_.Count("resume " + Handle(bag) + " from 100"), 1) << system_.Log();
}

TEST_F(SettleRoomTest, NoWatchWithoutWriters) {
  SetUpRoom();
  FileHandle bag = Hold("in/a.bag", 100);
  room_.SettleNow();
  EXPECT_EQ(system_.Count("probe " + Handle(bag)), 1);
  EXPECT_EQ(system_.Find("watch"), -1);
  EXPECT_EQ(system_.Find("await"), -1);
}

TEST_F(SettleRoomTest, TheWriterWaitIsBoundedForTheWholeSettle) {
  SetUpRoom();
  // Three erased bags whose writers never leave.
  for (const char* name : {"in/a.bag", "in/b.bag", "in/c.bag"}) {
    system_.file(Hold(name, 100)).writers = 1;
  }
  int waited_ms = 0;
  system_.on_await = [&](FileHandle, int ms) {
    waited_ms += ms;
    system_.clock += ms / 1000.0;
  };
  room_.SettleNow();
  EXPECT_EQ(room_.held(), 0);
  EXPECT_GT(waited_ms, 0);
  EXPECT_LE(waited_ms, 10001) << "ten seconds for all three";
  EXPECT_LE(system_.clock, 10.01);
}

TEST_F(SettleRoomTest, ABagThatNeverStopsGrowingIsLetGoUnerasedAfterTheBound) {
  SetUpRoom();
  Wrote("arm");
  FileHandle bag = Hold("in/a.bag", 100);
  system_.file(bag).size = 110;
  system_.grows_after_resume = 10;
  int resumes = 0;
  system_.on_resume = [&](FileHandle) {
    ++resumes;
    system_.clock += 1.0;
  };
  room_.SettleNow();
  EXPECT_EQ(room_.held(), 0);
  EXPECT_LE(resumes, 6);
  EXPECT_FALSE(Erased("in/a.bag")) << "it holds articles not split";
  EXPECT_EQ(system_.opened(bag).closes, 1);
  // The system log says why it stays.
  EXPECT_EQ(system_.left,
            std::vector<std::string>{"in/a.bag: it still grew when the settle ended"});
}

// A bag let go unerased stays in the record past the run's end, with how
// far it was split, for a later run to split on from there.
TEST_F(SettleRoomTest, ABagLetGoUnerasedStaysInTheRecord) {
  TempDir dir;
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  SettleRecord record;
  room_.SetRecord(&record);
  SetUpRoom();
  Wrote("arm");
  FileHandle bag = Hold("in/a.bag", 100);
  system_.file(bag).size = 110;
  system_.grows_after_resume = 10;
  system_.on_resume = [&](FileHandle) { system_.clock += 1.0; };
  room_.SettleNow();
  room_.SettleBeforeExit();
  std::string text;
  ASSERT_TRUE(ReadRecord(record.name(), &text)) << "the record outlives the run";
  std::filesystem::current_path(back);
  Record kept = ParseRecord(text);
  ASSERT_EQ(kept.sections.size(), 1u);
  EXPECT_TRUE(kept.sections[0].done);
  ASSERT_EQ(kept.sections[0].inputs.size(), 1u);
  const RecordedInput& in = kept.sections[0].inputs[0];
  EXPECT_EQ(in.name, "in/a.bag");
  EXPECT_FALSE(in.erase);
  EXPECT_GE(in.split, 110) << "split on past the first 100 bytes";
  EXPECT_LT(in.split, system_.file(bag).size);
}

TEST_F(SettleRoomTest, ANameOfAHeldFileGoesWithIt) {
  SetUpRoom();
  EXPECT_FALSE(room_.HoldIfSplitAlready(PString("in/none.bag"))) << "no such file";
  FileHandle bag = Hold("in/a.bag", 100);
  system_.Link("in/b.bag", bag);
  system_.AddBag("in/c.bag", 50);
  EXPECT_FALSE(room_.HoldIfSplitAlready(PString("in/c.bag"))) << "not split yet";
  EXPECT_TRUE(room_.HoldIfSplitAlready(PString("in/b.bag")));
  EXPECT_EQ(room_.held(), 1);
  room_.SettleNow();
  EXPECT_TRUE(Erased("in/a.bag"));
  EXPECT_TRUE(Erased("in/b.bag"));
  EXPECT_EQ(system_.Find("resume"), -1);
}

TEST_F(SettleRoomTest, ANameOfASettledFileSplitsWhatWasAddedAndWaits) {
  SetUpRoom();
  FileHandle bag = Hold("in/a.bag", 100);
  system_.Link("in/b.bag", bag);
  // A settle before the search reaches the second name.
  room_.SettleNow();
  ASSERT_TRUE(Erased("in/a.bag"));
  system_.file(bag).size = 130;  // appended to through the other name
  system_.log.clear();
  EXPECT_TRUE(room_.HoldIfSplitAlready(PString("in/b.bag")));
  ASSERT_EQ(system_.log.size(), 2u) << system_.Log();
  EXPECT_EQ(system_.log[0].rfind("open in/b.bag ", 0), 0u);
  FileHandle again = std::stoi(system_.log[0].substr(14));
  EXPECT_EQ(system_.log[1], "resume " + Handle(again) + " from 100");
  EXPECT_EQ(room_.held(), 1);
  room_.SettleNow();
  EXPECT_TRUE(Erased("in/b.bag"));
}

// A settled file held again under another name counts only what was split
// now toward the bound on bytes: its bytes split before are on stable
// storage already.
TEST_F(SettleRoomTest, ANameOfASettledFileCountsOnlyItsNewBytesTowardTheBound) {
  SetUpRoom();
  const FileOffset bound = room_.bounds().most_bytes;
  FileHandle bag = Hold("in/a.bag", bound - 10 * kMiB);
  system_.Link("in/b.bag", bag);
  room_.SettleNow();
  ASSERT_TRUE(Erased("in/a.bag"));
  system_.file(bag).size = bound - 9 * kMiB;  // 1 MiB appended through the other name
  ASSERT_TRUE(room_.HoldIfSplitAlready(PString("in/b.bag")));
  EXPECT_EQ(room_.held(), 1) << system_.Log();
  // 1 MiB and a bag of the rest of the bound just under it: no settle yet.
  Hold("in/c.bag", 10 * kMiB);
  EXPECT_EQ(room_.held(), 2) << system_.Log();
  EXPECT_FALSE(Erased("in/b.bag"));
  Hold("in/d.bag", bound);
  EXPECT_EQ(room_.held(), 0) << "the bound is reached";
}

// A name of a settled file whose bag is left for a later run (a writer has
// it open when the room comes to it, or goes on writing while what was added
// is split) is let go at once: no lock stays on it for the rest of the run.
TEST_F(SettleRoomTest, ANameOfASettledFileLeftForALaterRunIsLetGoAtOnce) {
  for (bool writer_at_open : {true, false}) {
    FakeSettleSystem system;
    auto outputs = std::make_unique<OutputFlush>(system);
    SettleRoom room(system, *outputs);
    room.SetUp();
    FileHandle bag = system.AddBag("in/a.bag", 100);
    FileId id;
    ASSERT_TRUE(system.NameId(PString("in/a.bag"), &id));
    room.HoldBag(bag, id, PString("in/a.bag"), 100);
    system.Link("in/b.bag", bag);
    room.SettleNow();
    system.file(bag).size = 130;  // appended to through the other name
    if (writer_at_open) {
      system.file(bag).writers = 1;
    } else {
      system.resume_leaves = true;
    }
    system.log.clear();
    EXPECT_TRUE(room.HoldIfSplitAlready(PString("in/b.bag"))) << writer_at_open;
    EXPECT_EQ(room.held(), 0) << writer_at_open;
    ASSERT_EQ(system.Find("open in/b.bag "), 0) << system.Log();
    FileHandle again = std::stoi(system.log[0].substr(14));
    EXPECT_EQ(system.opened(again).closes, 1) << writer_at_open << ": " << system.Log();
  }
}

// A break (or a fatal error) while the room splits what was added to a bag:
// the exit path settles from inside that split. It flushes, erases the bags
// that hold nothing unsplit, leaves the one in hand, and runs once.
TEST_F(SettleRoomTest, AnEndInsideASettleFinishesWhatHoldsNothingUnsplitOnce) {
  SetUpRoom();
  Wrote("arm");
  FileHandle a = Hold("in/a.bag", 100);
  FileHandle b = Hold("in/b.bag", 100);
  FileHandle c = Hold("in/c.bag", 100);
  system_.file(b).size = 150;
  system_.on_resume = [&](FileHandle h) {
    ASSERT_EQ(h, b);
    room_.SettleBeforeExit();
    throw ProgramEnded();
  };
  EXPECT_THROW(room_.SettleNow(), ProgramEnded);
  EXPECT_TRUE(Erased("in/a.bag"));
  EXPECT_FALSE(Erased("in/b.bag")) << "its split was broken off";
  EXPECT_TRUE(Erased("in/c.bag"));
  EXPECT_EQ(system_.Count("resume " + Handle(b) + " from 100"), 1);
  EXPECT_LT(system_.Find("flush "), system_.Find("erase in/a.bag"));
  (void)a;
  (void)c;
  // Never twice.
  std::size_t entries = system_.log.size();
  room_.SettleBeforeExit();
  room_.SettleNow();
  EXPECT_EQ(system_.log.size(), entries);
}

// The way out splits nothing: a bag that grew after its erase keeps its
// hidden name (what was added exists nowhere else), and a later run puts it
// back; it is never unlinked while it holds bytes not split.
TEST_F(SettleRoomTest, BeforeExitAnErasedBagThatGrewKeepsItsHiddenNameAndNothingIsSplit) {
  SetUpRoom();
  Wrote("arm");
  FileHandle x = Hold("in/x.bag", 100);
  FileHandle c = Hold("in/c.bag", 100);
  FileHandle d = Hold("in/d.bag", 100);
  // All are erased in the first round, and writers that had x and c open
  // add to them; the end comes while the second round splits x's addition.
  system_.file(x).writers = 1;
  system_.file(c).writers = 1;
  system_.on_await = [&](FileHandle watched, int) {
    system_.file(watched).size += 20;
    system_.file(watched).writers = 0;
  };
  system_.on_resume = [&](FileHandle h) {
    if (h == x) {
      room_.SettleBeforeExit();
      throw ProgramEnded();
    }
  };
  EXPECT_THROW(room_.SettleNow(), ProgramEnded);
  EXPECT_EQ(system_.Count("resume " + Handle(c) + " from 100"), 0) << system_.Log();
  EXPECT_EQ(system_.Count("resume " + Handle(x) + " from 100"), 1) << "not split again";
  EXPECT_EQ(system_.Count("drop " + Handle(c)), 0) << system_.Log();
  EXPECT_EQ(system_.Count("drop " + Handle(x)), 0) << system_.Log();
  EXPECT_EQ(system_.Count("close " + Handle(c)), 0) << "its added bytes are read only here";
  // The bag that holds nothing unsplit goes, and its directory is flushed
  // after that.
  int drop_d = system_.Find("drop " + Handle(d));
  ASSERT_GE(drop_d, 0) << system_.Log();
  bool flushed_after = false;
  for (std::size_t i = static_cast<std::size_t>(drop_d); i < system_.log.size(); ++i) {
    flushed_after |= system_.log[i].rfind("dir in/. ", 0) == 0;
  }
  EXPECT_TRUE(flushed_after) << system_.Log();
}

TEST_F(SettleRoomTest, BeforeExitABagThatGrewBeforeItsEraseStays) {
  SetUpRoom();
  Wrote("arm");
  FileHandle plain = Hold("in/a.bag", 100);
  FileHandle grown = Hold("in/b.bag", 100);
  system_.file(grown).size = 120;
  room_.SettleBeforeExit();
  EXPECT_TRUE(Erased("in/a.bag"));
  EXPECT_FALSE(Erased("in/b.bag"));
  EXPECT_EQ(system_.Find("resume"), -1) << "nothing more is split for a bag that has its name";
  EXPECT_LT(system_.Find("dir . "), system_.Find("erase in/a.bag"));
  EXPECT_EQ(system_.left, std::vector<std::string>{
                              "in/b.bag: it changed after its split, and the run was ending"});
  (void)plain;
}

TEST_F(SettleRoomTest, AFailedFlushEndsTheRunNamingTheBagAndNothingIsErased) {
  SetUpRoom();
  Wrote("arm");
  FileHandle clc = Wrote("clc");
  Hold("in/a.bag", 100);
  system_.failing_flushes = {clc};
  try {
    room_.SettleNow();
    ADD_FAILURE() << "the flush failed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Can't write to output file: \"clc.Bag\"");
  }
  // On the way out after that, nothing more happens.
  system_.log.clear();
  room_.SettleBeforeExit();
  EXPECT_EQ(system_.Log(), "");
  EXPECT_FALSE(Erased("in/a.bag"));
}

// The split in hand when the run ends: each output bag it wrote to is cut
// back where nothing else stands after its articles, and flushed; every
// other one is left, with a line in the window.
TEST_F(SettleRoomTest, ABrokenOffSplitIsTakenBackWhereNothingElseFollows) {
  SetUpRoom();
  FileHandle in = system_.AddBag("in/b.bag", 500);
  room_.SplitBegins(Id("in/b.bag"), PString("in/b.bag"));
  struct Out {
    const char* base;
    FileOffset start;
    FileHandle handle = -1;
  } outs[] = {{"arm", 40}, {"ss", 0}, {"clc", 7}, {"mt", 0}, {"moved", 0}, {"held", 0}};
  for (Out& o : outs) {
    o.handle = system_.AddOutput(std::string(o.base) + ".Bag");
    system_.file(o.handle).size = o.start;
    // Two articles each; the split's table keeps the first handle.
    for (int i = 0; i < 2; ++i) {
      FileOffset before = system_.file(o.handle).size;
      system_.file(o.handle).size += 100;
      room_.KeepOutput(o.handle, Id(std::string(o.base) + ".Bag"), PString(o.base), before,
                       before + 100);
    }
  }
  system_.file(outs[2].handle).size += 30;       // another run appended to clc.Bag
  system_.Replace("moved.Bag");                  // a batcher took moved.Bag away
  system_.opened(outs[5].handle).locked = true;  // another run holds held.Bag now
  system_.log.clear();
  room_.SettleBeforeExit();
  EXPECT_EQ(system_.file(outs[0].handle).size, 40) << system_.Log();
  EXPECT_EQ(system_.file(outs[1].handle).size, 0);
  EXPECT_EQ(system_.file(outs[2].handle).size, 237) << "not cut";
  EXPECT_EQ(system_.file(outs[3].handle).size, 0);
  EXPECT_EQ(system_.file(outs[4].handle).size, 200);
  EXPECT_EQ(system_.file(outs[5].handle).size, 200);
  for (const char* kept : {"clc", "moved", "held"}) {
    EXPECT_EQ(system_.Count(std::string("say Articles of in/b.bag stay in \"") + kept + ".Bag\""),
              1)
        << kept << system_.Log();
  }
  EXPECT_EQ(system_.Find("say Articles of in/b.bag stay in \"arm"), -1);
  // Each cut comes before the flush of the bags, which comes last.
  int last_cut = -1;
  for (std::size_t i = 0; i < system_.log.size(); ++i) {
    if (system_.log[i].rfind("cut ", 0) == 0) last_cut = static_cast<int>(i);
  }
  ASSERT_GE(last_cut, 0);
  EXPECT_LT(last_cut, system_.Find("start "));
  EXPECT_GE(system_.Find("dir . "), 0);
  (void)in;
}

TEST_F(SettleRoomTest, NothingIsTakenBackOfASplitThatEndedOrOfABagWithoutItsName) {
  for (int way = 0; way < 3; ++way) {
    FakeSettleSystem system;
    auto outputs = std::make_unique<OutputFlush>(system);
    SettleRoom room(system, *outputs);
    room.SetUp();
    system.AddBag("in/b.bag", 500);
    FileId in;
    system.NameId(PString("in/b.bag"), &in);
    room.SplitBegins(in, PString("in/b.bag"));
    FileHandle out = system.AddOutput("arm.Bag");
    system.file(out).size = 100;
    FileId id;
    system.NameId(PString("arm.Bag"), &id);
    room.KeepOutput(out, id, PString("arm"), 0, 100);
    if (way == 0) room.SplitEnds();            // split to its end
    if (way == 1) system.Replace("in/b.bag");  // renamed over
    if (way == 2) {                            // a flush failed
      system.failing_flushes = {out};
      EXPECT_THROW(room.FlushOutputs(), std::runtime_error);
    }
    room.SettleBeforeExit();
    EXPECT_EQ(system.file(out).size, 100) << way;
    EXPECT_EQ(system.Find("cut "), -1) << way;
    EXPECT_EQ(system.Find("say "), -1) << way;
  }
}

// An article to one output bag more than the table holds: the table is
// flushed at once, and the new bag is kept for the next flush.
TEST_F(SettleRoomTest, AFullTableIsFlushedAndTheNextBagKept) {
  SetUpRoom(29 + 4 + 4, 29);  // 4 spare: 2 output bags
  ASSERT_EQ(room_.bounds().most_output_bags, 2);
  FileHandle outs[3];
  for (int i = 0; i < 3; ++i) {
    std::string name = "o" + std::to_string(i);
    outs[i] = system_.AddOutput(name + ".Bag");
    EXPECT_TRUE(room_.KeepOutput(outs[i], Id(name + ".Bag"), PString(name), 0, 10)) << i;
    if (i < 2) {
      EXPECT_EQ(system_.Find("flush "), -1) << i;
    }
  }
  EXPECT_EQ(system_.Count("flush " + Handle(outs[0])), 1);
  EXPECT_EQ(system_.Count("flush " + Handle(outs[1])), 1);
  EXPECT_EQ(system_.Count("flush " + Handle(outs[2])), 0) << "kept for the next flush";
  EXPECT_EQ(system_.opened(outs[2]).closes, 0);
  room_.SettleNow();
  Hold("in/a.bag", 10);
  room_.SettleNow();
  EXPECT_EQ(system_.Count("flush " + Handle(outs[2])), 1) << system_.Log();
}

// A bag whose cut back failed may end inside an article: it keeps its lock
// (no other run appends behind that part) and the way out settles nothing,
// so that the run ends at once.
TEST_F(SettleRoomTest, ABagWhoseCutBackFailedKeepsItsLockAndNothingIsSettled) {
  SetUpRoom();
  Wrote("arm");
  Hold("in/a.bag", 100);
  FileHandle cut = system_.AddOutput("cut.Bag");
  system_.log.clear();
  room_.KeepCutBack(cut, Id("cut.Bag"), PString("cut"), false);
  room_.SettleBeforeExit();
  EXPECT_EQ(system_.Log(), "");
  EXPECT_TRUE(system_.opened(cut).locked);
  EXPECT_TRUE(system_.opened(cut).open);
}

TEST_F(SettleRoomTest, ABagCutBackAfterAFailedWriteIsFlushedEvenBeyondTheLimit) {
  SetUpRoom(45 + 2, 29);  // 14 spare: 7 output bags
  ASSERT_EQ(room_.bounds().most_output_bags, 7);
  for (int i = 0; i < 7; ++i) Wrote("o" + std::to_string(i));
  FileHandle cut = system_.AddOutput("cut.Bag");
  room_.KeepCutBack(cut, Id("cut.Bag"), PString("cut"), true);
  EXPECT_EQ(system_.Find("flush "), -1) << "no flush before the end: the error comes first";
  room_.SettleBeforeExit();
  EXPECT_EQ(system_.Count("flush " + Handle(cut)), 1) << system_.Log();
}

TEST_F(SettleRoomTest, ACutBackBagTheTableHoldsIsFlushedThroughTheTablesHandle) {
  SetUpRoom();
  FileHandle kept = Wrote("arm");
  FileHandle cut = system_.AddOutput("arm2.Bag");
  room_.KeepCutBack(cut, Id("arm.Bag"), PString("arm"), true);
  EXPECT_EQ(system_.opened(cut).closes, 1);
  room_.SettleBeforeExit();
  EXPECT_EQ(system_.Count("flush " + Handle(kept)), 1);
}

// A bag whose lease was let go for a writer (or whose facts moved) may hold
// other bytes than were split: it is split again (an append from where it
// ended, a rewrite from its start) before the flush and its erase.
TEST_F(SettleRoomTest, ABagAWriterOpenedIsSplitAgainBeforeTheFlushAndTheErase) {
  SetUpRoom();
  Wrote("arm");
  FileHandle bag = Hold("in/a.bag", 100);
  system_.file(bag).changed = true;
  room_.SettleNow();
  int resume = system_.Find("resume " + Handle(bag));
  ASSERT_GE(resume, 0) << system_.Log();
  EXPECT_LT(resume, system_.Find("flush "));
  EXPECT_TRUE(Erased("in/a.bag"));
}

// A resume that finds a writer going on for longer than the run waits
// leaves the bag in place, unerased, and does not count it as split: a
// later name of that file is a bag of its own.
TEST_F(SettleRoomTest, ABagAWriterWentOnWithStaysAndIsNotTakenForSplit) {
  SetUpRoom();
  FileHandle bag = Hold("in/a.bag", 100);
  system_.Link("in/b.bag", bag);
  system_.file(bag).changed = true;
  system_.resume_leaves = true;
  room_.SettleNow();
  EXPECT_FALSE(Erased("in/a.bag"));
  EXPECT_EQ(system_.opened(bag).closes, 1);
  EXPECT_EQ(room_.held(), 0);
  EXPECT_FALSE(room_.HoldIfSplitAlready(PString("in/b.bag")));
}

// From the start of a settle to its end broken leases are kept, so that a
// writer's open waits for the flush and the erase instead of slipping in
// before every erase.
TEST_F(SettleRoomTest, BrokenLeasesAreKeptFromTheSettlesStartToItsEnd) {
  SetUpRoom();
  Wrote("arm");
  Hold("in/a.bag", 100);
  system_.log.clear();
  room_.SettleNow();
  ASSERT_FALSE(system_.log.empty());
  EXPECT_EQ(system_.log.front(), "keep");
  EXPECT_EQ(system_.log.back(), "let go");
  EXPECT_LT(system_.Find("erase in/a.bag"), static_cast<int>(system_.log.size()) - 1);
}

// Without a lease a bag is erased only once its facts tell of no change for
// a while; each look waits on the watch of its writes.
TEST_F(SettleRoomTest, WithoutALeaseABagIsErasedOnlyOnceItIsQuiet) {
  SetUpRoom();
  Hold("in/a.bag", 100);
  system_.changed_lately = true;
  int awaits = 0;
  system_.on_await = [&](FileHandle, int ms) {
    system_.clock += ms / 1000.0;
    if (++awaits == 3) system_.changed_lately = false;
  };
  room_.SettleNow();
  EXPECT_EQ(awaits, 3);
  int erase = system_.Find("erase in/a.bag");
  ASSERT_GE(erase, 0) << system_.Log();
  EXPECT_LT(system_.Find("await "), erase);
}

// An output bag that names a bag waiting here is settled on its own: the
// flush, then its erase; nothing is split, the other bags wait on.
TEST_F(SettleRoomTest, AnOutputBagThatWaitsHereIsSettledAloneWithoutASplit) {
  SetUpRoom();
  Wrote("zoo");
  Hold("a.Bag", 100);
  FileHandle other = Hold("in/b.bag", 100);
  EXPECT_FALSE(room_.SettleWaitingBag(PString("c.Bag"))) << "no such bag waits";
  EXPECT_EQ(system_.Find("flush "), -1);
  EXPECT_TRUE(room_.SettleWaitingBag(PString("a.Bag")));
  EXPECT_TRUE(Erased("a.Bag"));
  EXPECT_LT(system_.Find("dir . "), system_.Find("erase a.Bag"));
  EXPECT_FALSE(Erased("in/b.bag"));
  EXPECT_EQ(system_.Find("resume"), -1);
  EXPECT_EQ(room_.held(), 1);
  // One that a writer changed can't be settled without a split: the open
  // fails as it would.
  system_.file(other).changed = true;
  EXPECT_FALSE(room_.SettleWaitingBag(PString("in/b.bag")));
  EXPECT_FALSE(Erased("in/b.bag"));
}

// A writer that had the output-named waiting bag open when it was erased is
// waited for: what it adds keeps the bag (under its hidden name) for the
// settle to split, and the output bag is not made anew over it.
TEST_F(SettleRoomTest, AnOutputBagThatWaitsHereWaitsForTheWritersOfItsErase) {
  SetUpRoom();
  Wrote("zoo");
  FileHandle bag = Hold("a.Bag", 100);
  system_.file(bag).writers = 1;
  system_.on_await = [&](FileHandle watched, int) {
    system_.file(watched).size += 20;
    system_.file(watched).writers = 0;
  };
  EXPECT_FALSE(room_.SettleWaitingBag(PString("a.Bag")));
  EXPECT_TRUE(Erased("a.Bag"));
  EXPECT_GE(system_.Find("await "), 0) << system_.Log();
  EXPECT_EQ(system_.Count("drop " + Handle(bag)), 0) << "unlinked with bytes not split";
  EXPECT_EQ(room_.held(), 1);
  // The settle splits what the writer added, and only then lets the file go.
  room_.SettleNow();
  int resume = system_.Find("resume " + Handle(bag) + " from 100");
  ASSERT_GE(resume, 0) << system_.Log();
  EXPECT_GT(system_.Find("drop " + Handle(bag)), resume) << system_.Log();
}

}  // namespace

// A leased bag whose lease a writer's open breaks just before the settle
// lets go of it, after the unlink of its last name: the writer writes to a
// file with no name, so what it adds is split from the handle, flushed, and
// only then is the bag closed.
TEST_F(SettleRoomTest, AWriterAtTheLetGoAfterTheUnlinkIsSplitBeforeTheClose) {
  SetUpRoom();
  FileHandle a = Hold("in/a.bag", 10, true);
  system_.breaks_at_let_go = 5;
  room_.SettleNow();
  const std::string h = Handle(a);
  const int drop = system_.Find("drop " + h);
  const int let_go = system_.Find("let go " + h);
  const int resume = system_.Find("resume " + h + " from 10");
  ASSERT_TRUE(drop >= 0 && let_go > drop && resume > let_go) << system_.Log();
  EXPECT_GT(system_.Find("close " + h), resume) << system_.Log();
  EXPECT_EQ(system_.Count("resume " + h + " from 10"), 1) << system_.Log();
  EXPECT_FALSE(system_.Named("in/a.bag"));
  EXPECT_TRUE(system_.left.empty());
}

// The same once the settle's bounds have passed (here during the erase's
// wait for writers): the bag is let go, and the window tells why, as what
// the writer adds from then on reaches no one.
TEST_F(SettleRoomTest, AWriterAtTheLetGoAfterTheBoundsIsToldAndTheBagLetGo) {
  SetUpRoom();
  FileHandle a = Hold("in/a.bag", 10, true);
  system_.breaks_at_let_go = 5;
  system_.on_probe = [&](FileHandle) { system_.clock += 1000; };
  room_.SettleNow();
  ASSERT_EQ(system_.left.size(), 1u) << system_.Log();
  EXPECT_EQ(system_.left[0], "in/a.bag: a writer still wrote to it when the settle ended");
  EXPECT_EQ(system_.Find("resume " + Handle(a)), -1) << system_.Log();
  EXPECT_GT(system_.Find("close " + Handle(a)), system_.Find("let go " + Handle(a)))
      << system_.Log();
}

// On the way out nothing is split: the lease goes before the unlink, and a
// writer's open that broke it up to then gets the bag's name back, for a
// later run.
TEST_F(SettleRoomTest, OnTheWayOutAWriterAtTheLetGoGetsTheNameBack) {
  SetUpRoom();
  FileHandle a = Hold("in/a.bag", 10, true);
  system_.breaks_at_let_go = 5;
  room_.SettleBeforeExit();
  EXPECT_EQ(system_.Count("put back " + Handle(a)), 1) << system_.Log();
  EXPECT_EQ(system_.Find("drop " + Handle(a)), -1) << system_.Log();
  EXPECT_TRUE(system_.Named("in/a.bag"));
}
