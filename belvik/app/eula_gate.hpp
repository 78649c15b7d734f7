// The EULA gate before the window shows: the agreement until it is accepted once, stored in the
// settings store.
#pragma once

#include <filesystem>
#include <optional>

#include <QWidget>

namespace belvik::app {

// The settings-store group and key of the acceptance.
inline constexpr const char* EULA_GROUP = "belvik";
inline constexpr const char* EULA_KEY = "eula_accepted";

enum class EulaVerdict { ACCEPTED, QUIT };

// Shows the EULA dialog modally over `parent` (stay on top, 900 by 700 pixels, at least 700
// by 500) unless the store says it was accepted. Accept stores the acceptance and goes on;
// Decline (or closing the dialog) asks "EULA declined": Yes quits, No leaves the dialog open.
// An error while presenting is logged and the gate is passed; an error while storing the
// acceptance is logged and the acceptance holds for this run.
EulaVerdict run_eula_gate(QWidget* parent,
                          const std::optional<std::filesystem::path>& eula_path = std::nullopt);

}  // namespace belvik::app
