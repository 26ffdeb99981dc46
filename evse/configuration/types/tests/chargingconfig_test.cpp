/*
 * Checks the mode transitions, the JSON text and the strict decoding of the settings records. The
 * transition table applies each request to a copy of the stored record and compares the whole
 * result, so an unexpected change to any field fails too. Partial objects are decoded into filled
 * records to show which fields keep their values.
 */
#include "evse/configuration/types/chargingconfig.h"

#include <gtest/gtest.h>

namespace t = hesk::evse::configuration::types;

namespace {

// Fills the aggregate by position, so the arguments must follow the field order of ChargeMode;
// swapped quota fields would still compile.
t::ChargeMode Mode(std::string mode, std::uint8_t charging, std::uint8_t pv, std::uint8_t lastCharging = 0,
                   std::uint8_t lastPv = 0, std::uint8_t controlledBy = 0) {
  return t::ChargeMode{std::move(mode), charging, pv, lastCharging, lastPv, controlledBy};
}

TEST(ChargeModeTest, SetChargeModeTable) {
  struct Case {
    const char* name;
    t::ChargeMode stored;
    t::ChargeMode request;
    t::ChargeMode want;
  };
  // Last quotas left out are 0, so the rows that start in grid or pv without them also show that
  // nothing is saved outside hybrid.
  const Case cases[] = {
      {"hybrid to pv saves the hybrid quotas", Mode("hybrid", 50, 75), Mode("pv", 10, 10),
       Mode("pv", 0, 100, 50, 75)},
      {"pv back to hybrid restores them, request quotas ignored", Mode("pv", 0, 100, 50, 75), Mode("hybrid", 1, 2),
       Mode("hybrid", 50, 75, 50, 75)},
      {"hybrid within hybrid clamps over 100", Mode("hybrid", 10, 10, 10, 10), Mode("hybrid", 120, 30),
       Mode("hybrid", 100, 30, 100, 30)},
      {"grid fixes quotas at 0", Mode("pv", 0, 100), Mode("grid", 40, 40), Mode("grid", 0, 0)},
      {"lock from hybrid", Mode("hybrid", 20, 30), Mode("lock", 0, 0), Mode("lock", 0, 0, 20, 30)},
      {"capital G rejected, controlledby stored", Mode("pv", 0, 100), Mode("Grid", 0, 0, 0, 0, 1),
       Mode("pv", 0, 100, 0, 0, 1)},
      {"unknown name rejected", Mode("grid", 0, 0), Mode("eco", 0, 0), Mode("grid", 0, 0)},
  };
  for (const auto& c : cases) {
    t::ChargeMode stored = c.stored;
    stored.SetChargeMode(c.request);
    EXPECT_EQ(stored, c.want) << c.name;
  }
}

TEST(ChargeModeTest, JsonKeysInFieldOrder) {
  // ordered_json keeps the insertion order, where plain json would sort the keys, so the text can
  // be compared as a whole.
  nlohmann::ordered_json j = Mode("hybrid", 1, 2, 3, 4, 1);
  EXPECT_EQ(j.dump(),
            R"({"mode":"hybrid","mincharginpowerquota":1,"minpvpowerquota":2,"lastminchargingpowerquota":3,)"
            R"("lastminpvpowerquota":4,"controlledby":1})");
}

TEST(ChargeModeTest, DecodeKeepsMissingKeysAndRejectsBadValues) {
  t::ChargeMode c = Mode("grid", 0, 0, 0, 0, 1);
  // The unknown key is ignored, and the absent controlledby keeps its 1.
  nlohmann::json::parse(R"({"mode":"pv","minpvpowerquota":100,"unknown":3})").get_to(c);
  EXPECT_EQ(c, Mode("pv", 0, 100, 0, 0, 1));

  // -1 and 256 lie just outside the range of uint8_t; the others have the wrong type, 1.5 being a
  // fraction and [1] no object.
  for (const char* bad : {R"({"mincharginpowerquota":-1})", R"({"mincharginpowerquota":256})",
                          R"({"minpvpowerquota":"10"})", R"({"mode":3})", R"({"controlledby":1.5})", "[1]"}) {
    t::ChargeMode x;
    EXPECT_THROW(nlohmann::json::parse(bad).get_to(x), nlohmann::json::exception) << bad;
  }
}

TEST(OverloadProtectionTest, JsonRoundTripAndNullFuses) {
  nlohmann::ordered_json j = t::DefaultOverloadProtection();
  EXPECT_EQ(j.dump(), R"({"grid_type":3,"main_fuse":[16000,16000,16000],"deactivate_frontend_cfg":false})");
  t::OverloadProtection empty;
  EXPECT_EQ(nlohmann::ordered_json(empty).dump(), R"({"grid_type":0,"main_fuse":null,"deactivate_frontend_cfg":false})");

  t::OverloadProtection op = t::DefaultOverloadProtection();
  nlohmann::json::parse(R"({"main_fuse":[25000,0,0],"grid_type":1})").get_to(op);
  EXPECT_EQ(op.GridType, 1);
  EXPECT_EQ(op.MainFuse, (std::vector<std::uint64_t>{25000, 0, 0}));
  // The fuses are unsigned, so a negative entry throws.
  EXPECT_THROW(nlohmann::json::parse(R"({"main_fuse":[-1]})").get_to(op), nlohmann::json::exception);
  // Index 2 is past the single entry, so L3 reads as 0.
  EXPECT_EQ(t::MainFuseOf(t::OverloadProtection{3, {1000}, false}, 2), 0u);
}

TEST(EvseLimitTest, Json) {
  EXPECT_EQ(nlohmann::ordered_json(t::DefaultEvseLimit()).dump(), R"({"limit":5})");
}

}  // namespace
