// Applying one source file to one connected device: profile it, lay a schedule, show it, write
// the non-settings events in one session, profile and check the device again, write the settings
// in a second session in configuration mode, and repeat in up to `max_attempts` attempts, leaving
// out what earlier attempts completed and verified. Progress goes through the four-level protocol,
// short status phrases through the status callback. Every wait goes through the injectable clock.
//
// Errors that end the run with false, after their status phrase: NetworkError, InvalidFormatError
// and its kinds, any other library error of the scheduler, a CRCError of a write procedure's own
// check (CorruptFrameError, line noise, reads as a bad reply instead), SHA1Error, GotNoReply and a
// failure of the serial port, and any error of the check before the first write that leaves an
// MCU in its bootloader. Any other error passes to the caller unchanged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/flashing/profile/profiler.hpp"
#include "revoziz/flashing/progress.hpp"
#include "revoziz/flashing/schedule/schedule.hpp"
#include "revoziz/flashing/tiers/filefinder.hpp"

namespace revoziz::flashing::run {

using comm::nurvbus::Communicator;
using profile::Profile;
using profile::Profiler;
using schedule::Completed;
using schedule::EventSchedule;

// One status phrase: shown at level NORMAL, FAIL when `failing`, ERROR when `fatal`.
struct Status {
  bool failing = false;
  bool fatal = false;
  std::string message;
};
using StatusCallback = std::function<void(const Status& status)>;
// Shown the schedule before anything is written; false stops the run.
using ScheduleCallback = std::function<bool(const EventSchedule& schedule)>;
// Lays the schedule of one attempt from the latest profile, without what is completed; none when
// the file does not apply to the device at all.
using Scheduler =
    std::function<std::optional<EventSchedule>(const Profile& profile, const Completed& completed)>;

// Seconds between profiling tries; also the connect time-out of profiling sessions and of the
// settings session. (The leading underscore of the other spellings is reserved before a capital.)
inline constexpr double COOLDOWN = 8.0;

// What one step of an attempt came to: an executed event, or a device check (no event) with the
// profile it collected.
struct Outcome {
  std::shared_ptr<const event::BaseEvent> event;
  std::optional<Profile> profile;
  bool verdict = false;
};

struct FlashOptions {
  // The progress root; null: noop().
  OverallProgress* feedback_progress = nullptr;
  // Empty: profile_communicator with the run's session options, the communicator left as it was.
  Profiler profiler;
  int max_attempts = 3;
  // The device loses its device id by design of the file (a new bootloader without production data).
  bool expect_id_loss = false;
};

// True when the file was applied. An MCU that the device announces, that never answered and
// that the file offers something for leaves the run incomplete, with a failing phrase naming
// it ("Flashing not complete: MCU 3 did not respond"). Before the first event of an attempt
// changes the device, every event of the attempt is checked: first every member that the attempt
// writes read and decoded (BaseEvent::read_payload), before any check talks to the device; then
// (BaseEvent::check) every refusal its procedure knows before writing raised, the bootloader of
// every MCU written after the first one looked into, and that MCU reset back to its firmware
// however the look ends; a refusal ends the run with nothing written ("Invalid file"). A look
// that cannot reset its MCU back names it as a failed write does ("Device not responding; MCU 2
// left in its bootloader"), and ends the run with false whatever failed: a reset the MCU refuses
// is "Flashing not complete; MCU 2 left in its bootloader". The settings session checks the
// digest of every settings write before its first event, so that a reset erases nothing when
// one differs.
bool flash(Communicator& communicator, const Scheduler& scheduler, const StatusCallback& status,
           const ScheduleCallback& schedule_callback, const FlashOptions& options = {});

// The scheduler the window hands in: the file is chosen once through `finder` (InvalidFileError
// "No file named. No recommended file available in cache." or "No file at “{path}”."), then every
// call lays its schedule with from_com_and_file from the given profile. It catches nothing.
// `options` holds the further options of laying; its completed set and overrides are replaced.
Scheduler scheduler_fn(Communicator& communicator, tiers::Filefinder finder,
                       schedule::Evaluator evaluator, event::Overrides granted,
                       schedule::ScheduleOptions options = {});

// The steps of a run, for its tests.

// Profiles the device until `deadline` seconds have passed, pausing COOLDOWN after a try that met
// no reply, a bad reply or no session; none at the deadline. UnitNotIdentified is logged and
// raised on, other errors pass.
std::optional<Profile> _profile_device(Communicator& communicator, const Profiler& profiler,
                                       double deadline = 30.0);

// The device after the writes of one attempt, against the run's first profile and the profile the
// schedule was laid from; `written` are the attempt's write outcomes. Reports a failing phrase and
// returns false when the check fails.
bool _check_state(const Profile& first, const EventSchedule& schedule,
                  const std::optional<Profile>& now, const std::vector<Outcome>& written,
                  bool expect_id_loss, const StatusCallback& status);

// The MCU that a failure ending the run left in its bootloader, for the run's last phrase.
struct LeftInBootloader {
  std::optional<int> mcu;
  // Left by the check before the first write: the run names it whatever the failure was.
  bool by_check = false;
};

// One attempt: hands each outcome to `yield` as it comes. A write that fails after putting its
// MCU into its bootloader, or a check that could not reset the MCU it looked into, notes that MCU
// in `left_in_bootloader`.
void _screen_updates(Communicator& communicator, EventSchedule& schedule, MultiAreaProgress& root,
                     const Profile& first, const Profiler& profiler, bool expect_id_loss,
                     const StatusCallback& status, const std::function<void(Outcome)>& yield,
                     LeftInBootloader* left_in_bootloader = nullptr);

// INFO for the outcomes that came true, ERROR naming those that did not; checks are left out.
void _log_outcomes(const std::vector<Outcome>& outcomes);

// "firmware to MCU 2", "SETTINGS".
std::string event_text(const event::BaseEvent& event);

}  // namespace revoziz::flashing::run
