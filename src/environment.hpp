// The process's own environment.
#pragma once

#include <string_view>

namespace morvelta {

// Sets `name` to `value` in this process's environment, replacing any value it had.
// A refusal stops the program with the platform's error.
void set_environment_variable(std::string_view name, std::string_view value);

// The same for this process alone: a program forked from it afterwards, such as a sound
// server a library starts on our behalf, gets the variable as it was before the call.
// Call it while no other thread runs; it keeps one variable out of children, the last named.
void set_own_environment_variable(std::string_view name, std::string_view value);

}  // namespace morvelta
