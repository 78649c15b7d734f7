// The flashing run: attempts, each a write session, a device check and a settings session, with
// the status phrases and the failure table of the run.
#include "revoziz/flashing/run/run.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/wording.hpp"
#include "revoziz/util/clock.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::run {

namespace {

using comm::nurvbus::ConnectOptions;
using comm::nurvbus::OnExit;
using comm::nurvbus::Session;

util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.run");
  return logger;
}

void say(const StatusCallback& status, std::string message) { status({false, false, std::move(message)}); }
void failing(const StatusCallback& status, std::string message) { status({true, false, std::move(message)}); }
void fatal(const StatusCallback& status, std::string message) { status({false, true, std::move(message)}); }

std::string ordinals(const std::set<int>& set) {
  std::vector<std::string> items;
  for (int m : set) items.push_back(std::to_string(m));
  return join_and(items);
}

std::set<int> mcu_set(const Profile& profile) {
  const auto mcus = profile.mcus();
  return {mcus.begin(), mcus.end()};
}

bool actionable(const event::BaseEvent& e) { return e.action != event::Action::NONE; }

bool is_write(const Outcome& o) {
  const auto* generic = dynamic_cast<const event::GenericEvent*>(o.event.get());
  return generic != nullptr && generic->action == event::Action::WRITE;
}

// Non-settings writes whose target answered before the writes and no longer does.
std::set<int> silenced_targets(const Profile& before, const Profile& now, const std::vector<Outcome>& written) {
  std::set<int> out;
  for (const auto& o : written) {
    if (!is_write(o)) continue;
    const int mcu = o.event->_get_mcu_ordinal();
    if (before.answered.contains(mcu) && !now.answered.contains(mcu)) out.insert(mcu);
  }
  return out;
}

// Whether the profile reports, for the write's MCU and payload, the identity the write offered.
bool reports_offer(const Profile& profile, const event::BaseEvent& write) {
  return profile.kvid_of(write._get_mcu_ordinal(), write.get_payload_type()) == std::optional(write._get_file_kvid());
}

// Writes that ended normally but whose target does not now report what was offered: a write cut
// short by a reboot ends the procedure normally too.
std::vector<std::string> unconfirmed_writes(const Profile& now, const std::vector<Outcome>& written) {
  std::vector<std::string> out;
  for (const auto& o : written) {
    if (!is_write(o) || !o.verdict) continue;
    const auto& e = *o.event;
    if (reports_offer(now, e)) continue;
    const int mcu = e._get_mcu_ordinal();
    const PayloadType type = e.get_payload_type();
    const std::optional<id::KVID> reported = now.kvid_of(mcu, type);
    log().warning("MCU {} reports {} {} after writing {}.", mcu, name(type),
                  reported ? reported->str() : std::string("nothing"), e._get_file_kvid().str());
    out.push_back(event_text(e));
  }
  return out;
}

// Whether the offer is meant for the MCU: its limits admit the MCU and either name a range, or
// admit every MCU while no MCU that answered takes the offer for its own project.
bool offered_to(const plan::Offer& offer, const Profile& profile, int mcu) {
  if (!offer.ordinal_is_applicable(mcu)) return false;
  if (offer.mcu_ordinal_min.value_or(0) != 0 || offer.mcu_ordinal_max.value_or(0) != 0) return true;
  return std::none_of(profile.answered.begin(), profile.answered.end(), [&](int other) {
    const auto verdict = offer.screen_mcu(profile, other);
    return verdict.mcu_in_scope && (verdict.project_allowed || verdict.interpretable);
  });
}

// The MCUs the device announces that answered neither before the run nor now and that the file
// offers something for that no attempt completed: no bid, row or event stands for them, so only
// the plan tells. An MCU that answered at first had its events, and the check judged them.
std::set<int> silent_with_offers(const Profile& first, const Profile& profile, const plan::FilePlan* plan,
                                 const Completed& done) {
  std::set<int> out;
  if (plan == nullptr) return out;
  for (const int mcu : profile.mcus()) {
    if (first.answered.contains(mcu) || profile.answered.contains(mcu)) continue;
    std::vector<std::string> files;
    for (const auto& offer : plan->offers) {
      if (offer.payload_type == PayloadType::SETTINGS || offer.payload_type == PayloadType::PLUGIN_SETTINGS) continue;
      if (done.contains({offer.payload_type, mcu}) || !offered_to(offer, profile, mcu)) continue;
      files.push_back(offer.path.filename().string());
    }
    if (files.empty()) continue;
    log().error("MCU {} did not answer; not written to it: {}.", mcu, join_and(files));
    out.insert(mcu);
  }
  return out;
}

// "Flashing not complete: MCU 3 did not respond", "...: MCUs 2 and 3 did not respond".
std::string silent_phrase(const std::set<int>& mcus) {
  return fmt::format("Flashing not complete: {} {} did not respond", mcus.size() == 1 ? "MCU" : "MCUs",
                     ordinals(mcus));
}

// Whether the error, or an error it was raised from, is the serial port failing.
bool port_failed(const std::exception& e) {
  if (dynamic_cast<const PortError*>(&e)) return true;
  const auto* error = dynamic_cast<const Error*>(&e);
  std::exception_ptr cause = error ? error->cause() : nullptr;
  while (cause) {
    try {
      std::rethrow_exception(cause);
    } catch (const PortError&) {
      return true;
    } catch (const Error& inner) {
      cause = inner.cause();
    } catch (const std::exception&) {
      return false;
    }
  }
  return false;
}

template <class Kind>
bool is(const std::exception& e) {
  return dynamic_cast<const Kind*>(&e) != nullptr;
}

// A phrase naming the MCU that a failed write left in its bootloader.
std::string naming(std::string phrase, std::optional<int> left_in_bootloader) {
  if (left_in_bootloader) phrase += fmt::format("; MCU {} left in its bootloader", *left_in_bootloader);
  return phrase;
}

// Whether the write's target is in its bootloader as far as the session knows.
bool target_in_bootloader(Session& session, const event::BaseEvent& e) {
  if (!e.bid) return false;
  const auto* entry = session.vstate().mcu.find(e.bid->mcu_ordinal);
  return entry && entry->in_bootloader;
}

// Names the MCU that a failure left in its bootloader in the log and, when the failure ends the
// run (`ends`), in the run's last phrase.
int name_left(int mcu, const std::exception& error, bool ends, LeftInBootloader* left_in_bootloader,
              bool by_check = false) {
  log().error("MCU {} left in its bootloader: {}", mcu, error.what());
  if (ends && left_in_bootloader) *left_in_bootloader = {mcu, by_check};
  return mcu;
}

// Every actionable event of the attempt, checked before the first one changes the device. Every
// payload is read first, so that a damaged file is refused before any check talks to the device.
// The first write looks into its target's bootloader itself before its first erase, with nothing
// written before it; each later write must look now, or its MCU would be refused only after the
// earlier ones were rewritten.
void check_events(Session& session, const EventSchedule& schedule) {
  for (const auto& e : schedule.nonsettings) {
    if (actionable(*e)) e->read_payload();
  }
  for (const auto& e : schedule.settings) {
    if (actionable(*e)) e->read_payload();
  }
  bool first = true;
  for (const auto& e : schedule.nonsettings) {
    if (!actionable(*e)) continue;
    e->check(session, !first);
    first = false;
  }
  for (const auto& e : schedule.settings) {
    if (actionable(*e)) e->check(session, !first);
  }
}

// The failure table. `from_scheduler`: the error came from laying a schedule, where any library
// error ends the run. True when the run ends (with false), after its phrase; false for an error
// that the caller reports. `left`: the MCU the failed write left in its bootloader.
bool ends_run(const RevozizException& e, bool from_scheduler, const StatusCallback& status,
              std::optional<int> left = std::nullopt) {
  if (port_failed(e)) {
    fatal(status, naming("Serial connection lost", left));
  } else if (is<GotNoReply>(e)) {
    fatal(status, naming("Device not responding", left));
  } else if (is<InvalidFormatError>(e)) {
    log().warning("Error in file: {}", e.what());
    failing(status, naming("Invalid file", left));
  } else if (from_scheduler && is<NetworkError>(e)) {
    failing(status, "No Internet connection");
  } else if (from_scheduler) {
    log().warning("General internal error: {}", e.what());
    failing(status, "General internal error");
  } else if (is<CorruptFrameError>(e)) {
    return false;
  } else if (!is<CRCError>(e) && !is<SHA1Error>(e)) {
    // CRCError and SHA1Error were reported where they were raised.
    return false;
  }
  return true;
}

Profiler default_profiler() {
  return [](Communicator& communicator, const comm::nurvbus::ConnectOptions& session) {
    profile::ProfileOptions options;
    options.session = session;
    return profile::profile_communicator(communicator, options);
  };
}

struct Ran {
  Outcome outcome;
  bool verified;
};

Completed completed_of(const std::vector<Ran>& all) {
  Completed completed;
  for (const auto& r : all) {
    if (!r.verified || !r.outcome.event || !r.outcome.verdict) continue;
    const auto& e = *r.outcome.event;
    // Each settings kind is its own pair: a failed sibling of a written kind is laid again.
    completed.emplace(e.get_payload_type(), e.bid ? std::optional<int>(e.bid->mcu_ordinal) : std::nullopt);
  }
  return completed;
}

bool attempts(Communicator& communicator, const Scheduler& scheduler, const StatusCallback& status,
              const ScheduleCallback& schedule_callback, const FlashOptions& options,
              LeftInBootloader& left_in_bootloader) {
  auto clock = util::clock();
  const double started = clock->now();
  double held = 0.0;  // time in the schedule callback, not counted as work
  const Profiler profiler = options.profiler ? options.profiler : default_profiler();
  OverallProgress& progress = options.feedback_progress ? *options.feedback_progress : noop();

  std::optional<Profile> latest = _profile_device(communicator, profiler);
  if (!latest) {
    fatal(status, "Unable to examine device before flashing");
    return false;
  }
  const Profile first = *latest;
  log().debug("Sleeping for 150 ms while the device reinitializes itself.");
  clock->sleep(0.15);

  const int max = options.max_attempts;
  std::vector<Ran> all;
  std::vector<Outcome> last_attempt;
  std::shared_ptr<const plan::FilePlan> planned;
  bool executed = false;
  for (int attempt = 1; attempt <= max; ++attempt) {
    log().debug("Scheduling attempt {} of {}.", attempt, max);
    std::optional<EventSchedule> schedule;
    try {
      schedule = scheduler(*latest, completed_of(all));
    } catch (const RevozizException& e) {
      if (ends_run(e, true, status)) return false;
    }
    if (!schedule) {
      fatal(status, "The source file is inapplicable to the product");
      return false;
    }
    planned = schedule->report.plan;
    const int actions = schedule->count_actions();
    if (actions == 0) {
      if (!executed) {
        if (const auto silent = silent_with_offers(first, *latest, planned.get(), {}); !silent.empty()) {
          failing(status, silent_phrase(silent));
          return false;
        }
        log().warning(
            "With current privileges, this program will take no actions to apply the source file to the target device.");
        say(status, "Nothing to do");
        return false;
      }
      break;
    }
    if (attempt >= 2) failing(status, "Retrying");

    const double shown = clock->now();
    const bool go_on = schedule_callback(*schedule);
    held += clock->now() - shown;
    if (!go_on) {
      log().debug("Schedule rejected.");
      return false;
    }

    const int steps = actions + (schedule->count_actions(false) > 0 ? 1 : 0);
    log().debug("Starting attempt {} of {}.", attempt, max);
    std::vector<Outcome> current;
    {
      auto root = progress.open(steps);
      executed = true;
      _screen_updates(communicator, *schedule, *root, first, profiler, options.expect_id_loss, status,
                      [&](Outcome outcome) {
                        if (!outcome.event && !outcome.verdict) {
                          // What the failed check looked at is not verified: redone next time.
                          for (auto& o : current) all.push_back({std::move(o), false});
                          current.clear();
                        }
                        current.push_back(std::move(outcome));
                      },
                      &left_in_bootloader);
    }
    for (const auto& o : current) all.push_back({o, true});
    last_attempt = std::move(current);

    const bool succeeded =
        !last_attempt.empty() && std::all_of(last_attempt.begin(), last_attempt.end(),
                                             [](const Outcome& o) { return o.verdict; });
    if (attempt == max) {
      if (!succeeded) log().error("{} attempt(s) exhausted.", max);
      break;
    }

    std::optional<Profile> collected;
    for (const auto& o : last_attempt) {
      if (o.profile) collected = o.profile;
    }
    if (!collected) {
      log().debug("No new device profile collected while checking.");
      collected = _profile_device(communicator, profiler);
      if (!collected) {
        fatal(status, "Unable to examine device after flashing");
        return false;
      }
    }
    latest = std::move(collected);
  }

  log().info("Duration of work: {:.2f} s.", clock->now() - started - held);
  std::vector<Outcome> outcomes;
  for (const auto& r : all) outcomes.push_back(r.outcome);
  _log_outcomes(outcomes);

  // Every write the run executed must have been verified, or the latest profile must report
  // what it offered: a target that stopped answering drops out of later schedules, and must not
  // leave the run looking complete.
  const Completed verified = completed_of(all);
  std::set<std::string> unapplied;
  for (const auto& r : all) {
    if (!is_write(r.outcome)) continue;
    const auto& e = *r.outcome.event;
    if (verified.contains({e.get_payload_type(), e._get_mcu_ordinal()})) continue;
    if (!reports_offer(*latest, e)) unapplied.insert(event_text(e));
  }
  if (!unapplied.empty()) {
    log().error("Never verified: {}.", join_and(std::vector<std::string>(unapplied.begin(), unapplied.end())));
  }
  const bool complete = !all.empty() && unapplied.empty() &&
                        std::all_of(last_attempt.begin(), last_attempt.end(), [](const Outcome& o) { return o.verdict; });
  // The newest profile: the last attempt's check when it collected one.
  const Profile* newest = &*latest;
  for (const auto& o : last_attempt) {
    if (o.profile) newest = &*o.profile;
  }
  if (const auto silent = silent_with_offers(first, *newest, planned.get(), verified); !silent.empty()) {
    status({complete, !complete, silent_phrase(silent)});
    return false;
  }
  if (complete) {
    say(status, "Flashing complete");
    return true;
  }
  fatal(status, "Flashing not complete");
  return false;
}

}  // namespace

std::string event_text(const event::BaseEvent& e) {
  if (const auto* generic = dynamic_cast<const event::GenericEvent*>(&e)) return generic->str();
  if (const auto* settings = dynamic_cast<const event::SettingsEvent*>(&e)) return settings->str();
  return std::string(name(e.get_payload_type()));
}

std::optional<Profile> _profile_device(Communicator& communicator, const Profiler& profiler, double deadline) {
  auto clock = util::clock();
  const double end = clock->now() + deadline;
  std::string last_error = "unknown error";
  for (int tries = 0; clock->now() < end;) {
    if (tries > 0) {
      log().warning("Trying to profile device again: Got {} in attempt {}.", last_error, tries);
    }
    ++tries;
    try {
      ConnectOptions session;
      session.timeout = COOLDOWN;
      return profiler(communicator, session);
    } catch (const GotNoReply&) {
      last_error = "no reply";
    } catch (const GotBadReply&) {
      last_error = "bad reply";
    } catch (const CorruptFrameError&) {
      last_error = "bad reply";
    } catch (const SessionStartError&) {
      last_error = "no session";
    } catch (const UnitNotIdentified&) {
      log().error("Unable to identify device.");
      throw;
    }
    clock->sleep(COOLDOWN);
  }
  return std::nullopt;
}

bool _check_state(const Profile& first, const EventSchedule& schedule, const std::optional<Profile>& now,
                  const std::vector<Outcome>& written, bool expect_id_loss, const StatusCallback& status) {
  const auto nonreplying = schedule.get_nonreplying_targets();
  if (!nonreplying.empty()) {
    failing(status, "Not all MCUs responded");
    std::vector<std::string> items;
    for (int m : std::set<int>(nonreplying.begin(), nonreplying.end())) items.push_back(std::to_string(m));
    log().warning("Non-responding MCUs: {{{}}}.", fmt::join(items, ", "));
    return false;
  }
  if (!now) {
    failing(status, "Failed to profile flashed device");
    return false;
  }

  const std::set<int> before = mcu_set(first);
  const std::set<int> after = mcu_set(*now);
  std::set<int> added;
  std::set<int> missing;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(added, added.end()));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::inserter(missing, missing.end()));
  if (added.empty() && missing.empty()) {
    log().debug("Set of microcontrollers unchanged.");
  } else if (missing.empty()) {
    log().info("Previously occluded microcontroller(s): {}.", ordinals(added));
  } else if (added.empty()) {
    log().warning("Newly occluded microcontroller(s): {}.", ordinals(missing));
  } else {
    failing(status, "Microcontroller set disjoint on bus");
    return false;
  }

  // A shrunken set passes above; an MCU a write silenced must not.
  if (const auto silenced = silenced_targets(schedule.initial_profile, *now, written); !silenced.empty()) {
    failing(status, "Written MCU not responding");
    log().warning("MCU(s) silent after writing: {}.", ordinals(silenced));
    return false;
  }
  if (const auto unconfirmed = unconfirmed_writes(*now, written); !unconfirmed.empty()) {
    failing(status, "Write not confirmed by device: " + join_and(unconfirmed));
    return false;
  }

  bool id_ok = true;
  if (first.device_id && now->device_id) {
    if (expect_id_loss) log().error("Device ID not lost.");
  } else if (first.device_id) {
    id_ok = expect_id_loss;
    if (id_ok) log().info("Device ID lost.");
  } else if (now->device_id) {
    log().debug("Device ID acquired.");
  } else {
    log().debug("Device ID unknown before and after flashing.");
  }
  if (!id_ok) {
    failing(status, "Device ID lost");
    log().warning("Unable to reidentify device after flashing. This would happen if the device failed to boot.");
    return false;
  }
  return true;
}

void _screen_updates(Communicator& communicator, EventSchedule& schedule, MultiAreaProgress& root,
                     const Profile& first, const Profiler& profiler, bool expect_id_loss,
                     const StatusCallback& status, const std::function<void(Outcome)>& yield,
                     LeftInBootloader* left_in_bootloader) {
  bool checked = false;
  if (schedule.count_actions(false) > 0) {
    std::vector<Outcome> written;
    ConnectOptions resetting;
    resetting.on_exit = OnExit::RESET;
    communicator.communicate(
        [&](Session& session) {
          bool obstructed = false;
          // The MCU that a failed check put into its bootloader and could not reset back: the
          // target of an event that found it running its firmware.
          std::optional<int> left;
          auto left_by_check = [&](const std::exception& error, bool ends) {
            for (const auto& e : schedule.nonsettings) {
              if (actionable(*e) && e->dev_status != event::DeviceStatus::IN_BOOTLOADER &&
                  target_in_bootloader(session, *e)) {
                left = name_left(e->bid->mcu_ordinal, error, ends, left_in_bootloader, true);
                return;
              }
            }
          };
          try {
            check_events(session, schedule);
          } catch (const GotBadReply& error) {
            obstructed = true;
            left_by_check(error, false);
          } catch (const CorruptFrameError& error) {
            obstructed = true;
            left_by_check(error, false);
          } catch (const RevozizException& error) {
            left_by_check(error, true);
            throw;
          }
          checked = true;
          if (obstructed) {
            // Nothing was written: every write of the attempt is left for the next one.
            failing(status, naming("Write obstructed by bad reply", left));
            for (const auto& e : schedule.nonsettings) {
              if (!actionable(*e)) continue;
              Outcome outcome{e, std::nullopt, false};
              written.push_back(outcome);
              yield(std::move(outcome));
            }
            return;
          }
          for (const auto& e : schedule.nonsettings) {
            if (!actionable(*e)) continue;
            const std::string step = "Writing " + e->str();
            say(status, step);
            bool verdict = false;
            const bool was_in_bootloader = target_in_bootloader(session, *e);
            // The MCU that this failed write put into its bootloader and left there, named in the
            // log and in the run's phrase.
            // `ends`: the error ends the run, whose last phrase names the MCU too.
            auto left = [&](const std::exception& error, bool ends = false) -> std::optional<int> {
              if (was_in_bootloader || !target_in_bootloader(session, *e)) return std::nullopt;
              return name_left(e->bid->mcu_ordinal, error, ends, left_in_bootloader);
            };
            try {
              auto areas = root.open(step, e.get());
              verdict = e->execute(*areas, session);
            } catch (const GotBadReply& error) {
              // The attempt goes on and the next one writes the MCU again.
              left(error);
              failing(status, "Write obstructed by bad reply");
            } catch (const CorruptFrameError& error) {
              // The bus spent its retries on line noise: a bad reply, not a fault of the data.
              left(error);
              failing(status, "Write obstructed by bad reply");
            } catch (const CRCError& error) {
              log().error("{}", describe_with_causes(error));
              fatal(status, naming("Write failed with checksum error", left(error)));
              throw;
            } catch (const RevozizException& error) {
              left(error, true);
              throw;
            }
            Outcome outcome{e, std::nullopt, verdict};
            written.push_back(outcome);
            yield(std::move(outcome));
            log().debug("Finished “{}”.", step);
          }
        },
        resetting);

    say(status, "Checking");
    auto areas = root.open("Checking", nullptr);
    std::optional<Profile> now;
    {
      auto increment = areas->open(StepType::PROFILE, 1);
      now = _profile_device(communicator, profiler, 150.0);
      (*increment)(1);
    }
    bool passed = false;
    {
      auto increment = areas->open(StepType::CHECK, 1);
      passed = _check_state(first, schedule, now, written, expect_id_loss, status);
      (*increment)(1);
    }
    yield(Outcome{nullptr, std::move(now), passed});
    if (!passed) return;
  }

  if (schedule.count_actions() > schedule.count_actions(false)) {
    ConnectOptions configuring;
    configuring.timeout = COOLDOWN;
    configuring.on_exit = OnExit::RESET;
    communicator.communicate(
        [&](Session& session) {
          if (!checked) check_events(session, schedule);
          session.set_operating_mode(fw::OpMode::CONFIG, std::nullopt, 5.0);
          bool digests_checked = false;
          for (const auto& e : schedule.settings) {
            if (!actionable(*e)) continue;
            say(status, "Configuring");
            try {
              // Every digest before the first event: a reset must not erase settings that no
              // write then replaces.
              if (!digests_checked) {
                for (const auto& other : schedule.settings) {
                  if (actionable(*other)) other->check_digest(session);
                }
                digests_checked = true;
              }
              auto areas = root.open("Configuring", e.get());
              const bool verdict = e->execute(*areas, session);
              yield(Outcome{e, std::nullopt, verdict});
            } catch (const SHA1Error&) {
              fatal(status, "Settings hash mismatch");
              throw;
            } catch (const FailedCommandResponseError& error) {
              failing(status, error.message());
              yield(Outcome{e, std::nullopt, false});
              return;
            }
          }
        },
        configuring);
  }
}


bool flash(Communicator& communicator, const Scheduler& scheduler, const StatusCallback& status,
           const ScheduleCallback& schedule_callback, const FlashOptions& options) {
  LeftInBootloader left;
  try {
    return attempts(communicator, scheduler, status, schedule_callback, options, left);
  } catch (const RevozizException& e) {
    if (ends_run(e, false, status, left.mcu)) return false;
    if (left.by_check) {
      // Whatever failed (a refused reset, say), the check has left an MCU in its bootloader
      // with nothing written: the run's phrase names it, so that the user flashes again.
      fatal(status, naming("Flashing not complete", left.mcu));
      return false;
    }
    throw;
  }
}

Scheduler scheduler_fn(Communicator& communicator, tiers::Filefinder finder, schedule::Evaluator evaluator,
                       event::Overrides granted, schedule::ScheduleOptions options) {
  auto file = std::make_shared<std::optional<std::filesystem::path>>();
  return [&communicator, finder = std::move(finder), evaluator = std::move(evaluator),
          granted = std::move(granted), options = std::move(options),
          file](const Profile& profile, const Completed& completed) -> std::optional<EventSchedule> {
    if (!*file) {
      const auto found = finder(communicator, profile);
      if (!found) throw InvalidFileError("No file named. No recommended file available in cache.");
      std::error_code error;
      if (!std::filesystem::is_regular_file(*found, error)) {
        throw InvalidFileError(fmt::format("No file at “{}”.", found->string()));
      }
      *file = *found;
    }
    schedule::ScheduleOptions laying = options;
    laying.completed = completed;
    laying.overrides = granted;
    return EventSchedule::from_com_and_file(communicator, **file, profile, evaluator, laying);
  };
}

void _log_outcomes(const std::vector<Outcome>& outcomes) {
  int done = 0;
  std::vector<std::string> undone;
  for (const auto& o : outcomes) {
    if (!o.event) continue;
    if (o.verdict) {
      ++done;
    } else {
      undone.push_back(event_text(*o.event));
    }
  }
  if (done == 1) log().info("1 action completed as scheduled.");
  if (done > 1) log().info("{} actions completed as scheduled.", done);
  if (undone.size() == 1) log().error("1 action not completed as scheduled: {}.", undone.front());
  if (undone.size() > 1) {
    log().error("{} actions not completed as scheduled: {}.", undone.size(), join_and(undone));
  }
}

}  // namespace revoziz::flashing::run
