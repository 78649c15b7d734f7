// Asks the console confirmation and ends with its status, 0 when confirmed.
#include "belvik/update/console_confirmation.hpp"

int main() { return belvik::update::confirm_unsafe_on_console().value_or(0); }
