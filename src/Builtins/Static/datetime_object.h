// The `DateTime` static object: the clock, parsing and building dates and timestamps, Unix
// time, calendar questions, arithmetic, comparison, formatting and field access. Date-times
// carry no zone and are taken as UTC; results that would leave the years a value holds (0000
// to 9999) fail.
#pragma once

#include <span>

#include "Builtins/Static/static_object_registry.h"

namespace zelk {

/// The object named "DateTime" with its thirty-one methods.
StaticObject make_datetime_object();

}  // namespace zelk
