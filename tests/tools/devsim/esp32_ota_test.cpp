// The `esp32_ota` key of a profile: what reaches the MCU, and bad fields named.
#include <gtest/gtest.h>

#include "tools/devsim/simulation.hpp"

namespace devsim {
namespace {

// The MCU's esp32_ota key passes through SimulationProfile and Simulation and is read back from
// the MCU data.
TEST(DevsimEsp32Ota, ProfileKeysReachTheMcu) {
  Simulation simulation(SimulationProfile::from_json(R"({"mcus": [{"cpu_type": "0x1600",
      "esp32_ota": {"partition_size": "0x100000", "erase_ms_per_64k": 1500, "announce": false,
                    "images": {"825BC01143668874CA8C3569C87CA40B36A421ABA8E1C414FAEB487FA224BD16":
                               {"major_id": 652, "minor_id": 4, "major_version": 2, "product_family": "A"}},
                    "lose_begin_reply": 1, "lose_write_reply": 2, "end_status": -1}}]})"));
  // The image key was written in upper case and is found below in lower case, so keys are stored
  // lowercased.
  const auto ota = simulation.mcus().data(1).esp32_ota;
  EXPECT_EQ(ota.partition_size, 0x100000u);
  // The profile's 1500 milliseconds per 64 KiB erase come back as 1.5 seconds.
  EXPECT_DOUBLE_EQ(ota.erase_seconds_per_64k, 1.5);
  EXPECT_FALSE(ota.announce);
  ASSERT_EQ(ota.images.size(), 1u);
  const auto& version = ota.images.at("825bc01143668874ca8c3569c87ca40b36a421aba8e1c414faeb487fa224bd16");
  EXPECT_EQ(version.minor_id, 4);
  EXPECT_EQ(version.product_family, 'A');
  EXPECT_EQ(ota.lose_begin_reply, 1);
  EXPECT_EQ(ota.lose_write_reply, 2);
  EXPECT_EQ(ota.end_status, -1);
}

// Each case is one esp32_ota object, and the error must quote its field's full path from the
// profile root.
TEST(DevsimEsp32Ota, BadFieldsAreNamed) {
  struct Case {
    const char* esp32_ota;
    const char* names;
  };
  const Case cases[] = {
      {R"({"erase": 1})", "'mcus[0].esp32_ota.erase'"},
      {R"({"partition_size": 0})", "'mcus[0].esp32_ota.partition_size'"},
      {R"({"images": {"00": {}}})", "'mcus[0].esp32_ota.images.00'"},
      {R"({"images": []})", "'mcus[0].esp32_ota.images'"},
      {R"({"images": {"825bc01143668874ca8c3569c87ca40b36a421aba8e1c414faeb487fa224bd16": {"major": 1}}})",
       "major"},
      {R"({"end_status": "0x80000000"})", "'mcus[0].esp32_ota.end_status'"},
      {R"({"announce": 1})", "'mcus[0].esp32_ota.announce'"},
  };
  for (const auto& c : cases) {
    // The case text is set into the first and only MCU, which is why every expected path begins
    // with 'mcus[0].esp32_ota'.
    const std::string profile = std::string(R"({"mcus": [{"esp32_ota": )") + c.esp32_ota + "}]}";
    try {
      SimulationProfile::from_json(profile);
      ADD_FAILURE() << "accepted " << profile;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace devsim
