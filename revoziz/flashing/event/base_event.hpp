// The common part of every event: one planned change of a connected device, made when a
// schedule is laid, shown as a row and executed inside an open bus session.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "revoziz/comm/nurvbus/session.hpp"
#include "revoziz/flashing/bid/evaluation.hpp"
#include "revoziz/flashing/event/words.hpp"
#include "revoziz/flashing/progress.hpp"
#include "revoziz/id/kvid.hpp"
#include "revoziz/id/software_info.hpp"

namespace revoziz::flashing::event {

using comm::nurvbus::Session;

// Events have identity: two events with equal fields are still two events, since progress and
// outcome tracking key on the event itself. So they are neither copied nor compared by value.
class BaseEvent : public EventProtocol {
 public:
  BaseEvent(bid::Report report, std::optional<bid::Bid> bid);
  BaseEvent(const BaseEvent&) = delete;
  BaseEvent& operator=(const BaseEvent&) = delete;
  ~BaseEvent() override = default;

  // The evaluated plan.
  bid::Report report;
  // None for a settings event without a file.
  std::optional<bid::Bid> bid;
  // What the caller grants, and what the write decision used.
  Overrides overrides_available;
  Overrides overrides_applied;
  Action action = Action::NONE;
  Behaviours behaviours;
  DeviceStatus dev_status = DeviceStatus::NORMAL;
  // What the target MCU runs for this payload type, when known.
  std::optional<id::SoftwareInfo> dev_swinfo;

  // Runs the event in the open session, reporting through `progress`; whether it succeeded.
  virtual bool execute(AreaProgress& progress, Session& session) = 0;
  // Reads and decodes what the event will write, refusing a damaged or unreadable file, without
  // a word to the device: the run reads every event's payload before the first check talks to
  // it. Nothing by default: settings events decode their file when they are made.
  virtual void read_payload();
  // Every refusal that `execute` would raise before changing the device, raised now without
  // writing anything: the run checks every event of an attempt before the first one executes.
  // `bootloader_too`: also what only the target's bootloader tells, which a write that comes
  // later than others cannot leave to its own execution. Nothing by default: settings events
  // decode their file when they are made.
  virtual void check(Session& session, bool bootloader_too);
  // The offer's payload type; builtin::ValueError "No offer associated with event" without one.
  PayloadType get_payload_type() const override;
  virtual bool target_not_replying() const;
  virtual bool target_in_bootloader() const;
  // The offered file's KVID as text, or "—" without an offer; ProjectVersionCodeError when
  // the offered file's name holds none.
  virtual std::string characterize_offer() const;
  // describe_action of this event, less the muted overrides, with its first letter in upper
  // case: "Write the same firmware again".
  virtual std::string characterize_action(Overrides muted = {}, bool verbose = false) const;
  virtual std::optional<std::filesystem::path> _get_path() const;
  // builtin::ValueError "No KVID associated with event" without an offer.
  virtual id::KVID _get_file_kvid() const;
  // The report's offer at the bid's offer index; null without a bid or offer.
  virtual const plan::Offer* _get_offer() const;
  // builtin::ValueError "No MCU associated with event" without a bid.
  virtual int _get_mcu_ordinal() const;

 protected:
  // The payload type shown in the action's words (only asked when there is an action).
  virtual std::optional<PayloadType> described_payload_type() const;
};

// "Write" from "write": the first letter in upper case.
std::string capitalized(std::string text);

}  // namespace revoziz::flashing::event
