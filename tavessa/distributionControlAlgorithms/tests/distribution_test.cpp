/*
 * Drives the distribution with fake wallboxes and compares set-points, then checks the shares,
 * counters and kept entries behind one example. A single handler serves the whole table, so
 * anything carried over from one case to the next would show up as a wrong result.
 */
#include "tavessa/distributionControlAlgorithms/distribution.h"

#include <gtest/gtest.h>

#include "tavessa/types/format.h"
#include "tavessa/types/tests/fakes.h"

namespace dist = hesk::tavessa::distributionControlAlgorithms;
namespace types = hesk::tavessa::types;
using hesk::tavessa::testing::FakeEVSE;

namespace {

// The first flag is not one of the phases; L1, L2 and L3 follow it.
const types::UsedPhases kThree{false, true, true, true};
const types::UsedPhases kL1{false, true, false, false};
const types::UsedPhases kNone{};

types::EvParameters Ev(types::UsedPhases phases, std::uint64_t min = 6000, std::uint64_t max = 16000,
                       bool probed = true) {
  return types::EvParameters{min, max, phases, probed};
}

// The leading 0 is the Total current, which the distribution leaves at 0.
types::Setpoints Sp(std::uint64_t l1, std::uint64_t l2, std::uint64_t l3, types::UsedPhases flags) {
  return types::Setpoints{{0, l1, l2, l3}, flags};
}

struct Box {
  const char* id;
  // States 10 and 12 take part directly, 11 only once probing is done; the cases with 14 and 1
  // expect no entry unless minimum currents are asked for.
  types::State state;
  types::EvParameters ev;
  types::ProbingState probing = types::ProbingDone;
};

struct Case {
  const char* name;
  types::MeterReading available;
  std::uint64_t total;
  std::vector<Box> boxes;
  bool minCurrents;
  dist::SetpointMap want;
};

// Each expectation follows from the smaller of two shares. In the first case 16000 / 2 = 8000 and
// 30000 / 6 = 5000, so b goes and a gets 30000 / 3 = 10000. Where the one-phase vehicle is last,
// L1 offers 7000 / 2 = 3500; dropping it leaves 7000 on L1, while L2 and L3 are cut from 20000 to
// the maximum of 16000. Without phase flags all counters are 0, so the vehicle is passed over
// rather than dropped and still gets zeros.
TEST(DistributionTest, Table) {
  const Case cases[] = {
      {"fair energy worked example: b dropped",
       {0, 16000, 16000, 16000}, 30000,
       {{"a", 10, Ev(kThree)}, {"b", 10, Ev(kThree)}}, false,
       {{"a", Sp(10000, 10000, 10000, kThree)}, {"b", Sp(0, 0, 0, kThree)}}},
      {"both fit",
       {0, 16000, 16000, 16000}, 60000,
       {{"a", 10, Ev(kThree)}, {"b", 12, Ev(kThree)}}, false,
       {{"a", Sp(8000, 8000, 8000, kThree)}, {"b", Sp(8000, 8000, 8000, kThree)}}},
      {"one-phase first, three-phase second dropped",
       {0, 7000, 20000, 20000}, 100000,
       {{"one", 10, Ev(kL1)}, {"three", 10, Ev(kThree)}}, false,
       {{"one", Sp(7000, 0, 0, kL1)}, {"three", Sp(0, 0, 0, kThree)}}},
      {"three-phase first keeps charging, one-phase last dropped",
       {0, 7000, 20000, 20000}, 100000,
       {{"three", 10, Ev(kThree)}, {"one", 10, Ev(kL1)}}, false,
       {{"three", Sp(7000, 16000, 16000, kThree)}, {"one", Sp(0, 0, 0, kL1)}}},
      {"state 14 and unprobed state 11 get no entry",
       {0, 16000, 16000, 16000}, 100000,
       {{"paused", 14, Ev(kThree)}, {"probing", 11, Ev(kThree), types::ProbingMaxCurrent},
        {"probed", 11, Ev(kThree)}, {"gone", 1, Ev(kThree)}}, false,
       {{"probed", Sp(16000, 16000, 16000, kThree)}}},
      {"total 0 drops both",
       {0, 16000, 16000, 16000}, 0,
       {{"a", 10, Ev(kThree)}, {"b", 10, Ev(kThree)}}, false,
       {{"a", Sp(0, 0, 0, kThree)}, {"b", Sp(0, 0, 0, kThree)}}},
      {"share equal to threshold and minimum is kept",
       {0, 12000, 12000, 12000}, 100000,
       {{"a", 10, Ev(kThree)}, {"b", 10, Ev(kThree)}}, false,
       {{"a", Sp(6000, 6000, 6000, kThree)}, {"b", Sp(6000, 6000, 6000, kThree)}}},
      {"share above maximum is cut, excess not passed on",
       {0, 30000, 30000, 30000}, 200000,
       {{"a", 10, Ev(kThree, 6000, 10000)}, {"b", 10, Ev(kThree)}}, false,
       {{"a", Sp(10000, 10000, 10000, kThree)}, {"b", Sp(15000, 15000, 15000, kThree)}}},
      {"higher minimum raises the phase threshold",
       {0, 15000, 15000, 15000}, 100000,
       {{"a", 10, Ev(kThree, 8000)}, {"b", 10, Ev(kThree)}}, false,
       {{"a", Sp(15000, 15000, 15000, kThree)}, {"b", Sp(0, 0, 0, kThree)}}},
      {"un-probed vehicle gets 0 with L1..L3",
       {0, 16000, 16000, 16000}, 100000,
       {{"a", 10, Ev(kL1, 6000, 16000, false)}}, false,
       {{"a", Sp(0, 0, 0, kThree)}}},
      {"no phase flags: zero",
       {0, 16000, 16000, 16000}, 100000,
       {{"a", 10, Ev(kNone)}}, false,
       {{"a", Sp(0, 0, 0, kNone)}}},
      {"minimum currents whatever the state",
       {}, 0,
       {{"a", 14, Ev(kThree, 6000)}, {"b", 1, Ev(kL1, 8000)}}, true,
       {{"a", Sp(6000, 6000, 6000, kThree)}, {"b", Sp(8000, 0, 0, kL1)}}},
      {"empty list", {0, 16000, 16000, 16000}, 100000, {}, false, {}},
  };
  auto handler = dist::NewHandler(nullptr);
  for (const auto& c : cases) {
    dist::EVSEList list;
    for (const auto& b : c.boxes) list.push_back(std::make_shared<FakeEVSE>(b.id, b.state, b.ev, b.probing));
    // The case's total becomes the Controlled current, the only part of the totals that the
    // distribution divides.
    const auto got = handler->CalculateEVSetpoints(c.available, {c.total, 0}, list, c.minCurrents);
    // The loop below visits expected ids only, so an unexpected extra entry is caught by the size.
    EXPECT_EQ(got.size(), c.want.size()) << c.name;
    for (const auto& [id, sp] : c.want) {
      auto it = got.find(id);
      // Has to end the test on failure, because the next line dereferences the iterator.
      ASSERT_NE(it, got.end()) << c.name << ": " << id;
      EXPECT_EQ(it->second, sp) << c.name << ": " << id << " got " << fmt::format("{}", it->second);
    }
  }
  handler->Destructor();
}

TEST(DistributionTest, SharesOfWorkedExample) {
  dist::Shares q{0, 0, 0};
  dist::PhaseCounters n{2, 2, 2};
  // The phases would allow 16000 / 2 = 8000, but the total allows only 30000 / 6 = 5000.
  dist::GenerateCurrentPerPhase({0, 16000, 16000, 16000}, {30000, 0}, q, n);
  EXPECT_EQ(q, (dist::Shares{5000, 5000, 5000}));
  std::vector<dist::Entry> w{{"a", Ev(kThree)}, {"b", Ev(kThree)}};
  // Continues with the q and n left by the call above. 5000 is under the 6000 threshold, so b is
  // dropped, the counters fall to 1 and the share rises to 30000 / 3 = 10000.
  auto charged = dist::ControlCurrentPerPhase({0, 16000, 16000, 16000}, {30000, 0}, q, n, w);
  ASSERT_EQ(charged.size(), 1u);
  EXPECT_EQ(charged[0].ID, "a");
  EXPECT_EQ(n, (dist::PhaseCounters{1, 1, 1}));
  EXPECT_EQ(q, (dist::Shares{10000, 10000, 10000}));
}

}  // namespace
