// The `Random` static object: random numbers in ranges, picks from arrays, shuffles,
// random bytes and random strings, all drawn from the calling thread's generator.
#pragma once

#include "Builtins/Static/static_object_registry.h"

namespace zelk {

/// Most items `choices` and `bytes` build, and most characters of `randomString` and
/// `alphanumeric`: scripts ask for small random values, never bulk data.
inline constexpr int MAX_RANDOM_RESULT_SIZE = 10000;

/// The object named "Random" with its fifteen methods.
StaticObject make_random_object();

}  // namespace zelk
