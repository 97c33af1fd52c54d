#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <vector>

#include "EventLists.h"

namespace {

using ST = SessionType;

// The records of a list from head to tail, after checking that the links
// agree both ways and with head and tail.
std::vector<EventPtr> Walk(ST st) {
  std::vector<EventPtr> forward;
  const EventListHead& list = EventList[Index(st)];
  EXPECT_EQ(list.head == NoEvent, list.tail == NoEvent);
  EventPtr before = NoEvent;
  for (EventPtr p = list.head; p != NoEvent; p = Event(p).next) {
    EXPECT_EQ(Event(p).previous, before);
    forward.push_back(p);
    before = p;
    if (forward.size() > 1000000) {
      ADD_FAILURE() << "list does not end";
      break;
    }
  }
  EXPECT_EQ(list.tail, before);
  return forward;
}

class EventListsTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearGlobalData(); }
  void TearDown() override { SetEventStoreLimitForTesting(EventStoreLimit); }

  // Appends and returns the new record.
  EventPtr Put(uint32_t time, EventType type, uint32_t sessnum, ST st = ST::smtp) {
    EXPECT_TRUE(PutEvent(time, type, sessnum, st));
    return EventList[Index(st)].tail;
  }
};

TEST_F(EventListsTest, StartingValuesOfTheCounters) {
  ResetEventListsForTesting();
  for (const SessionCounts& c : CountData) {
    EXPECT_EQ(c.firsttime, 0u);
    EXPECT_EQ(c.lasttime, 0u);
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.intervalsum, 0u);
  }
  CountData[Index(ST::pop)].count = 3;
  ClearGlobalData();
  for (ST st : AllSessionTypes) {
    EXPECT_EQ(CountData[Index(st)].firsttime, 0xFFFFFFFFu);
    EXPECT_EQ(CountData[Index(st)].lasttime, 0u);
    EXPECT_EQ(CountData[Index(st)].count, 0u);
    EXPECT_EQ(CountData[Index(st)].intervalsum, 0u);
    EXPECT_EQ(EventList[Index(st)].head, NoEvent);
    EXPECT_EQ(EventList[Index(st)].tail, NoEvent);
  }
}

TEST_F(EventListsTest, FirstRecordIsHeadAndTail) {
  EventPtr p = Put(100, EventType::start, 7, ST::pop);
  ASSERT_NE(p, NoEvent);
  EXPECT_EQ(EventList[Index(ST::pop)].head, p);
  EXPECT_EQ(Event(p).previous, NoEvent);
  EXPECT_EQ(Event(p).next, NoEvent);
  EXPECT_EQ(Event(p).time, 100u);
  EXPECT_EQ(Event(p).sessnum, 7u);
  EXPECT_EQ(TypeOf(Event(p)), EventType::start);
  EXPECT_EQ(Event(p).duration, NotEnded);
  EXPECT_NE(Put(101, EventType::end, 7, ST::pop), p);
  EXPECT_EQ(Event(EventList[Index(ST::pop)].tail).duration, NotEnded);  // end records too
  for (ST other : {ST::ignore, ST::msa, ST::smtp, ST::smtpout}) EXPECT_TRUE(Walk(other).empty());
}

// Looked up through the index while the pass runs, and by walking the list
// once the index is closed: the answers are the same.
TEST_F(EventListsTest, MatchingStartFindsTheNewestStartThatHasNotEnded) {
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "walking" : "indexed");
    ClearGlobalData();
    EventPtr a = Put(1, EventType::start, 7);
    Put(2, EventType::start, 8);
    EventPtr b = Put(3, EventType::start, 7);
    EventPtr c = Put(4, EventType::start, 7);
    Put(5, EventType::end, 7);  // end records are passed over
    Put(6, EventType::start, 7, ST::msa);  // another kind
    if (closed) CloseStartIndex();
    EXPECT_EQ(MatchingStart(ST::smtp, 7), c);
    EXPECT_EQ(MatchingStart(ST::smtp, 9), NoEvent);
    EXPECT_EQ(MatchingStart(ST::pop, 7), NoEvent);
    // An ended start stays listed but is found no more: the next older
    // start that has not ended is.
    EndStart(ST::smtp, c, 30);
    EXPECT_EQ(Event(c).duration, 30u);
    EXPECT_EQ(MatchingStart(ST::smtp, 7), b);
    EXPECT_EQ(Walk(ST::smtp).size(), 5u);
    // The ended start, then the newest open one, then the oldest.
    EventPtr p = c;
    DeleteEvent(ST::smtp, p);
    EXPECT_EQ(p, NoEvent);
    EXPECT_EQ(MatchingStart(ST::smtp, 7), b);
    p = b;
    DeleteEvent(ST::smtp, p);
    EXPECT_EQ(MatchingStart(ST::smtp, 7), a);
    EndStart(ST::smtp, a, 5);
    EXPECT_EQ(MatchingStart(ST::smtp, 7), NoEvent);
    p = a;
    DeleteEvent(ST::smtp, p);
    EXPECT_EQ(MatchingStart(ST::smtp, 7), NoEvent);
    EXPECT_NE(MatchingStart(ST::smtp, 8), NoEvent);
    EXPECT_EQ(Walk(ST::smtp).size(), 2u);
  }
}

TEST_F(EventListsTest, DeleteKeepsTheLinksWhole) {
  EventPtr only = Put(1, EventType::start, 1);
  DeleteEvent(ST::smtp, only);
  EXPECT_TRUE(Walk(ST::smtp).empty());

  EventPtr a = Put(1, EventType::start, 1);
  EventPtr b = Put(2, EventType::end, 1);
  EventPtr c = Put(3, EventType::start, 2);
  EventPtr d = Put(4, EventType::start, 3);
  EventPtr p = a;
  DeleteEvent(ST::smtp, p);  // the head
  EXPECT_EQ(Walk(ST::smtp), (std::vector<EventPtr>{b, c, d}));
  p = d;
  DeleteEvent(ST::smtp, p);  // the tail
  EXPECT_EQ(Walk(ST::smtp), (std::vector<EventPtr>{b, c}));
  p = Put(5, EventType::start, 4);
  EventPtr e = Put(6, EventType::start, 5);
  DeleteEvent(ST::smtp, c);  // in the middle
  EXPECT_EQ(Walk(ST::smtp), (std::vector<EventPtr>{b, p, e}));
  EXPECT_EQ(MatchingStart(ST::smtp, 2), NoEvent);
  EXPECT_EQ(MatchingStart(ST::smtp, 4), p);
}

// Many random appends, look-ups, ends and removals, with few session numbers
// so that chains of starts of one number form, against the plain rule: a
// list in log order and a walk back from its tail to the newest start that
// has not ended.
TEST_F(EventListsTest, AgreesWithAPlainListUnderRandomUse) {
  struct Plain {
    uint32_t time;
    EventType type;
    uint32_t sessnum;
    EventPtr ptr;
    bool ended = false;
  };
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    ClearGlobalData();
    std::mt19937 random(seed);
    std::vector<Plain> plain[SessionTypeCount];
    // Mostly few numbers, for long chains; now and then many, so that the
    // index grows and loses entries from crowded runs.
    const uint32_t numbers = seed % 5 == 0 ? 300 : 1 + seed % 6;
    const int steps = 3000;
    const int closeAt = seed % 4 == 0 ? steps / 2 : steps + 1;
    uint32_t clock = 0;
    auto anyKind = [&] { return AnalysedSessionTypes[random() % 4]; };
    for (int step = 0; step < steps; ++step) {
      if (step == closeAt) CloseStartIndex();
      const ST st = anyKind();
      std::vector<Plain>& list = plain[Index(st)];
      const uint32_t num = random() % numbers;
      switch (random() % 6) {
        case 0:
        case 1: {  // append a start, now and then an end
          EventType type = random() % 4 == 0 ? EventType::end : EventType::start;
          ASSERT_TRUE(PutEvent(++clock, type, num, st));
          list.push_back({clock, type, num, EventList[Index(st)].tail});
          break;
        }
        case 2:
        case 3: {  // pair: look up, then end the start or remove it
          auto expected = list.rend();
          for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->sessnum == num && it->type == EventType::start && !it->ended) {
              expected = it;
              break;
            }
          }
          EventPtr found = MatchingStart(st, num);
          ASSERT_EQ(found, expected == list.rend() ? NoEvent : expected->ptr);
          if (found != NoEvent) {
            if (random() % 2 == 0) {
              EndStart(st, found, clock - Event(found).time);
              expected->ended = true;
            } else {
              list.erase(std::next(expected).base());
              DeleteEvent(st, found);
            }
          }
          break;
        }
        default: {  // remove any record at all, from anywhere in the list
          if (list.empty()) break;
          size_t at = random() % list.size();
          EventPtr p = list[at].ptr;
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
          DeleteEvent(st, p);
          break;
        }
      }
      if (step % 97 == 0 || step == steps - 1) {
        for (ST kind : AllSessionTypes) {
          std::vector<EventPtr> walked = Walk(kind);
          const std::vector<Plain>& expected = plain[Index(kind)];
          ASSERT_EQ(walked.size(), expected.size());
          for (size_t i = 0; i < walked.size(); ++i) {
            ASSERT_EQ(walked[i], expected[i].ptr);
            ASSERT_EQ(Event(walked[i]).time, expected[i].time);
            ASSERT_EQ(Event(walked[i]).sessnum, expected[i].sessnum);
            ASSERT_EQ(TypeOf(Event(walked[i])), expected[i].type);
            ASSERT_EQ(Event(walked[i]).duration != NotEnded, expected[i].ended);
          }
        }
      }
    }
  }
}

// The index remembers where it last found a start, for the removal that
// usually follows. A removal of another number may move that entry, so the
// memory must be forgotten: every order of "find n, remove m, remove n" over
// numbers that crowd into two neighbouring home slots, with the seed fixed
// so that they collide on every run.
TEST_F(EventListsTest, RemovalOfAnotherNumberAfterALookUpKeepsTheIndexWhole) {
  constexpr uint32_t kSeed = 12345;
  SetHashSeedForTesting(kSeed);
  // Seven numbers fill a first table of 16 slots to just below its growth
  // point: four at one home slot, three at the next.
  std::vector<uint32_t> numbers;
  uint32_t home = SessionNumberHashForTesting(0) & 15;
  for (uint32_t n = 0, atHome = 0, next = 0; n < 1000000 && numbers.size() < 7; ++n) {
    const uint32_t slot = SessionNumberHashForTesting(n) & 15;
    if (slot == home && atHome < 4) {
      numbers.push_back(n);
      ++atHome;
    } else if (slot == ((home + 1) & 15) && next < 3) {
      numbers.push_back(n);
      ++next;
    }
  }
  ASSERT_EQ(numbers.size(), 7u);
  std::sort(numbers.begin(), numbers.end());
  int orders = 0;
  do {
    for (size_t n = 0; n < numbers.size(); ++n) {
      for (size_t m = 0; m < numbers.size(); ++m) {
        if (m == n) continue;
        ClearGlobalData();
        std::map<uint32_t, EventPtr> starts;
        for (uint32_t number : numbers) starts[number] = Put(1, EventType::start, number);
        ASSERT_EQ(MatchingStart(ST::smtp, numbers[n]), starts[numbers[n]]);
        DeleteEvent(ST::smtp, starts[numbers[m]]);
        DeleteEvent(ST::smtp, starts[numbers[n]]);
        for (size_t k = 0; k < numbers.size(); ++k) {
          const EventPtr expected = k == n || k == m ? NoEvent : starts[numbers[k]];
          ASSERT_EQ(MatchingStart(ST::smtp, numbers[k]), expected)
              << "number " << numbers[k] << " after finding " << numbers[n] << ", removing "
              << numbers[m] << " and then " << numbers[n] << ", insertion order " << orders;
        }
      }
    }
    ++orders;
  } while (std::next_permutation(numbers.begin(), numbers.end()));
  EXPECT_EQ(orders, 5040);
}

TEST_F(EventListsTest, AFullStoreRefusesAnEventAndChangesNothing) {
  SetEventStoreLimitForTesting(2000);
  uint32_t stored = 0;
  while (PutEvent(stored + 1, EventType::start, stored % 3, ST::pop)) ++stored;
  // 24 bytes a record: fewer than 2000 / 24 fit once the index is paid.
  EXPECT_GT(stored, 50u);
  EXPECT_LT(stored, 2000u / 24);
  EXPECT_LE(EventStoreBytes(), 2000u);
  std::vector<EventPtr> before = Walk(ST::pop);
  EXPECT_EQ(before.size(), stored);
  EventPtr tail = EventList[Index(ST::pop)].tail;
  EXPECT_FALSE(PutEvent(9999, EventType::end, 1, ST::pop));
  EXPECT_FALSE(PutEvent(9999, EventType::start, 1, ST::msa));
  EXPECT_EQ(Walk(ST::pop), before);
  EXPECT_TRUE(Walk(ST::msa).empty());
  EXPECT_EQ(tail, before.back());
  // The newest start of number 1 is among the last three appended.
  EventPtr newestOne = Event(before.back()).sessnum == 1 ? before.back()
                       : Event(before[before.size() - 2]).sessnum == 1 ? before[before.size() - 2]
                                                                         : before[before.size() - 3];
  EXPECT_EQ(Event(newestOne).sessnum, 1u);
  EXPECT_EQ(MatchingStart(ST::pop, 1), newestOne);
  // A removed record makes room for one more.
  EventPtr p = before[0];
  DeleteEvent(ST::pop, p);
  EXPECT_TRUE(PutEvent(10000, EventType::start, 0, ST::pop));
  EXPECT_FALSE(PutEvent(10001, EventType::start, 0, ST::pop));
}

// With CSV output every ended session keeps its start and its end; only the
// sessions in progress take room in the index. Sessions that each have their
// own number, all of one kind (the largest index) or spread over the kinds,
// must fit 150,000 to the real limit.
TEST_F(EventListsTest, RealLimitHoldsOneHundredFiftyThousandSessionsWithTheirOwnNumbers) {
  SetEventStoreLimitForTesting(EventStoreLimit);
  for (bool spread : {false, true}) {
    SCOPED_TRACE(spread ? "spread over the kinds" : "one kind");
    ClearGlobalData();
    uint64_t events = 0;
    uint32_t n = 0;
    for (;; ++n) {
      ST st = spread ? AnalysedSessionTypes[n % 4] : ST::smtp;
      if (!PutEvent(2 * n + 1, EventType::start, n + 1, st)) break;
      ++events;
      EventPtr q = MatchingStart(st, n + 1);
      ASSERT_EQ(Event(q).time, 2 * n + 1);
      if (!PutEvent(2 * n + 2, EventType::end, n + 1, st)) break;
      ++events;
      EndStart(st, q, 1);
      ASSERT_LE(EventStoreBytes(), EventStoreLimit);
    }
    EXPECT_GE(events, 300000u);
    std::cout << "[ info ] " << (spread ? "spread: " : "one kind: ") << events
              << " events fit; store holds " << EventStoreBytes() << " bytes\n";
    RecordProperty(spread ? "eventsSpread" : "eventsOneKind", static_cast<int>(events));
  }
}

}  // namespace
