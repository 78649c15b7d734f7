/*
 * Tests the operations that BaseEvent gives every event kind, using a PlainEvent whose execute
 * does nothing. An event reaches its offer through the bid's offer_index into the report's plan.
 * The tests cover what it shows and throws when there is no usable offer or MCU, and how
 * characterize_action builds its row from the action, the applied overrides, the behaviours and
 * the device status. report_of wraps offers in a fixture plan, and bid_for builds a minimal bid
 * for each event.
 */
#include "revoziz/flashing/event/base_event.hpp"

#include <gtest/gtest.h>

#include "revoziz/flashing/engine_fixtures.hpp"
#include "revoziz/exceptions.hpp"

namespace revoziz::flashing::event {
namespace {

namespace t = revoziz::testing;

// Only the common operations are under test; executing is the kinds' business.
class PlainEvent final : public BaseEvent {
 public:
  using BaseEvent::BaseEvent;
  // Always returns false; no test here calls it.
  bool execute(AreaProgress&, Session&) override { return false; }
};

bid::Report report_of(std::vector<plan::Offer> offers) {
  bid::Report r;
  r.plan = t::plan(std::move(offers));
  return r;
}

// Passing nullopt as offer_index gives a bid with no offer; the cases below label it out of scope.
bid::Bid bid_for(int mcu, std::optional<std::size_t> offer_index, PayloadType type = PayloadType::FIRMWARE) {
  bid::Bid b;
  b.payload_type = type;
  b.mcu_ordinal = mcu;
  b.offer_index = offer_index;
  return b;
}

TEST(BaseEvent, ReadsItsOfferThroughTheBid) {
  PlainEvent e(report_of({t::offer("SW0650-50v04.hex"), t::offer("SW0651-51v02 plugin.habi", PayloadType::HABI_PLUGIN)}),
               bid_for(2, 1));
  // Offer index 1 selects the plug-in offer. The payload type, the path (with the software/ prefix
  // that t::offer adds) and the shown project code all come from that offer, not from the bid's
  // FIRMWARE type.
  EXPECT_EQ(e._get_offer(), &e.report.plan->offers[1]);
  EXPECT_EQ(e.get_payload_type(), PayloadType::HABI_PLUGIN);
  EXPECT_EQ(e._get_path(), std::filesystem::path("software/SW0651-51v02 plugin.habi"));
  EXPECT_EQ(e.characterize_offer(), "SW0651-51v02");
  EXPECT_EQ(e._get_mcu_ordinal(), 2);
}

TEST(BaseEvent, WithoutAnOfferShowsADashAndRefusesWhatNeedsOne) {
  const struct {
    const char* name;
    std::optional<bid::Bid> bid;
  } cases[] = {{"no bid", std::nullopt}, {"bid out of scope", bid_for(3, std::nullopt)},
               {"index past the offers", bid_for(3, 5)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Index 5 lies past the single offer, so it must behave like having no offer.
    PlainEvent e(report_of({t::offer("SW0650-50v04.hex")}), c.bid);
    EXPECT_EQ(e._get_offer(), nullptr);
    EXPECT_EQ(e._get_path(), std::nullopt);
    EXPECT_EQ(e.characterize_offer(), "—");
    EXPECT_THROW((void)e.get_payload_type(), builtin::ValueError);
    try {
      (void)e._get_file_kvid();
      ADD_FAILURE() << "no error";
    } catch (const builtin::ValueError& err) {
      EXPECT_STREQ(err.what(), "No KVID associated with event");
    }
  }
  // The MCU check needs an event with no bid at all, because every case above still carries MCU 3.
  PlainEvent no_bid(report_of({}), std::nullopt);
  try {
    (void)no_bid._get_mcu_ordinal();
    ADD_FAILURE() << "no error";
  } catch (const builtin::ValueError& err) {
    EXPECT_STREQ(err.what(), "No MCU associated with event");
  }
}

TEST(BaseEvent, AnOfferedFileWithoutKvidCannotBeShown) {
  // firmware.hex has no project code, so characterizing this offer throws ProjectVersionCodeError
  // instead of showing a dash.
  PlainEvent e(report_of({t::offer("firmware.hex")}), bid_for(1, 0));
  EXPECT_THROW((void)e.characterize_offer(), ProjectVersionCodeError);
}

TEST(BaseEvent, CharacterizesItsActionWithMutedOverridesLeftOut) {
  PlainEvent e(report_of({t::offer("SW0650-50v04.hex")}), bid_for(1, 0));
  EXPECT_EQ(e.characterize_action(), "No action");
  e.action = Action::WRITE;
  e.overrides_applied = {Override::INCOMPATIBLE, Override::REDUNDANT_NONSNAPSHOT};
  e.behaviours = {Behaviour::FLASH_BOOTLOADER};
  EXPECT_EQ(e.characterize_action(), "Write incompatible firmware (HIGH RISK) (again)");
  // Passing INCOMPATIBLE as muted with true drops the risk label, turns "(again)" into "the same
  // firmware again" and names the behaviour.
  EXPECT_EQ(e.characterize_action({Override::INCOMPATIBLE}, true),
            "Write the same firmware again, with FLASH_BOOTLOADER");
  e.dev_status = DeviceStatus::IN_BOOTLOADER;
  EXPECT_TRUE(e.target_in_bootloader());
  EXPECT_FALSE(e.target_not_replying());
  // Muting both overrides leaves the plain write, and the bootloader status adds its suffix.
  EXPECT_EQ(e.characterize_action({Override::INCOMPATIBLE, Override::REDUNDANT_NONSNAPSHOT}),
            "Write firmware; device in bootloader");
}

}  // namespace
}  // namespace revoziz::flashing::event
