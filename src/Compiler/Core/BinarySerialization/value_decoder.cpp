#include "Compiler/Core/BinarySerialization/value_decoder.h"

#include <fmt/format.h>

#include <algorithm>

#include "Builtins/Core/qel_value.h"
#include "Builtins/Instance/regex_cache.h"
#include "Common/calendar.h"

namespace zelk {

ReadError out_of_range_field(std::string_view what, std::int64_t value) {
  return {BinaryErrorType::CorruptedData, fmt::format("Negative or out-of-range field: {} {}", what, value)};
}

namespace {

ReadError short_read() { return {BinaryErrorType::DeserializationFailed, std::string(kShortRead)}; }
ReadError plain(std::string message) { return {BinaryErrorType::DeserializationFailed, std::move(message)}; }

// The bytes of the smallest encoding of one element, property or item, so that a declared
// count can be checked against what is left before memory is reserved for it.
constexpr std::size_t kMinValueBytes = 1;                       // a tag
constexpr std::size_t kMinPropertyBytes = 4 + kMinValueBytes;  // key length, value

// Reads a signed 32-bit length or count; negative is corrupt.
Result<std::uint32_t, ReadError> read_count(ByteCursor& cursor, std::string_view what) {
  std::int32_t v;
  if (!cursor.i32(v)) return Err(short_read());
  if (v < 0) return Err(out_of_range_field(what, v));
  return static_cast<std::uint32_t>(v);
}

// A limited text (string value, blob, regex, enum names): the limit before the bytes.
Result<std::string_view, ReadError> read_limited_text(ByteCursor& cursor, const CodecState& state) {
  auto length = read_count(cursor, "string length");
  if (!length) return Err(std::move(length).error());
  if (*length > MAX_STRING_LENGTH)
    return Err(plain(fmt::format("String length {} exceeds maximum {} at {}", *length, MAX_STRING_LENGTH,
                                 state.path_text())));
  auto bytes = cursor.take(*length);
  if (!bytes) return Err(short_read());
  if (auto bad = utf8_error(*bytes)) return Err(plain(std::move(*bad)));
  return *bytes;
}

// Whole seconds since the epoch -> days and the second of the day.
QelDateTime date_time_of_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86'400;
  std::int64_t second_of_day = seconds - days * 86'400;
  if (second_of_day < 0) {
    --days;
    second_of_day += 86'400;
  }
  // |ticks| < 2^63 keeps |days| near 10.7 million: always a 32-bit day count.
  return QelDateTime{static_cast<std::int32_t>(days), static_cast<std::uint32_t>(second_of_day), 0};
}

// Whether the day of `ticks` lies in the years a date or timestamp value holds, so that what
// an image gives back is a value the text form takes again: a year before 0 would be written
// with a leading '-' no literal has.
bool writable_day(std::int64_t ticks, bool timestamp) {
  std::int64_t seconds = ticks / kTicksPerSecond;
  if (ticks % kTicksPerSecond < 0) --seconds;  // the second a timestamp's fraction counts from
  return is_value_day(date_time_of_seconds(timestamp ? seconds : ticks / kTicksPerSecond).days);
}

// A date's ticks: the seconds truncated toward zero, any rest dropped (the writer stores
// whole days).
std::string date_text(std::int64_t ticks) {
  std::string out;
  date_time_of_seconds(ticks / kTicksPerSecond).fmt_date(out);
  return out;
}

// A timestamp's ticks, in RFC 3339 in UTC, marked 'Z' as a source marks it; a fraction of a
// second is written with the digits it needs (".75", ".0000001"), none for whole seconds. The
// seconds are floored, so an instant before the epoch keeps a fraction that counts forward.
std::string timestamp_text(std::int64_t ticks) {
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    --seconds;
    rest += kTicksPerSecond;
  }
  const QelDateTime t = date_time_of_seconds(seconds);
  std::string out;
  t.fmt_date(out);
  fmt::format_to(std::back_inserter(out), "T{:02}:{:02}:{:02}", t.seconds_of_day / 3600, t.seconds_of_day / 60 % 60,
                 t.seconds_of_day % 60);
  if (rest != 0) {
    std::string digits = fmt::format("{:07}", rest);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  out += 'Z';
  return out;
}

std::string tag_error(BinaryErrorType kind, std::string message, const CodecState& state) {
  return BinarySerializationError{kind, std::move(message), state.path_text(), std::nullopt}.to_string();
}

}  // namespace

Result<std::string_view, ReadError> ValueDecoder::read_text(ByteCursor& cursor, std::string_view what) {
  auto length = read_count(cursor, what);
  if (!length) return Err(std::move(length).error());
  auto bytes = cursor.take(*length);
  if (!bytes) return Err(short_read());
  if (auto bad = utf8_error(*bytes)) return Err(plain(std::move(*bad)));
  return *bytes;
}

namespace {

// Reads tagged values and hands each one, as the node struct of its kind, to an `emit`
// callback that builds it where it belongs (an array slot, an object property), so no
// finished value is moved from one place to another on the way. Recursion happens only
// inside containers, after the depth check.
class TaggedReader {
 public:
  TaggedReader(ByteCursor& cursor, CodecState& state, EnumNumbers& numbers, ReadError& error)
      : cursor_(cursor), state_(state), numbers_(numbers), error_(error) {}

  template <class Emit>
  bool value(Emit&& emit) {
    using V = AstValue;
    using T = BinaryValueTag;
    std::uint8_t raw_tag;
    if (!cursor_.u8(raw_tag)) return fail(short_read());
    const auto tag = static_cast<T>(raw_tag);
    switch (tag) {
      case T::Int: {
        std::int32_t v;
        if (!cursor_.i32(v)) return fail(short_read());
        emit(V::Integer{v});
        break;
      }
      case T::Long: {
        std::int64_t v;
        if (!cursor_.i64(v)) return fail(short_read());
        emit(V::Long{v});
        break;
      }
      case T::Float: {
        float v;
        if (!cursor_.f32(v)) return fail(short_read());
        emit(V::Float{v});
        break;
      }
      case T::Double: {
        double v;
        if (!cursor_.f64(v)) return fail(short_read());
        emit(V::Double{v});
        break;
      }
      case T::String: {
        auto text = read_limited_text(cursor_, state_);
        if (!text) return fail(std::move(text).error());
        emit(V::String{std::string(*text)});
        break;
      }
      case T::Bool: {
        std::uint8_t v;
        if (!cursor_.u8(v)) return fail(short_read());
        emit(V::Boolean{v != 0});
        break;
      }
      case T::Null:
        emit(V::Null{});
        break;
      case T::Array: {
        if (auto ok = state_.enter("Array"); !ok) return fail(plain(std::move(ok).error()));
        auto count = read_count(cursor_, "array count");
        if (!count) return fail(std::move(count).error());
        if (*count > MAX_ARRAY_COUNT)
          return fail(plain(
              fmt::format("Array count {} exceeds maximum {} at {}", *count, MAX_ARRAY_COUNT, state_.path_text())));
        if (!cursor_.skip(1)) return fail(short_read());  // element tag: every element has its own
        V::Array array;
        if (!items(*count, array.values)) return false;
        state_.leave();
        emit(std::move(array));
        break;
      }
      case T::Object: {
        if (auto ok = state_.enter("Object"); !ok) return fail(plain(std::move(ok).error()));
        auto count = read_count(cursor_, "object property count");
        if (!count) return fail(std::move(count).error());
        if (*count > MAX_OBJECT_PROPERTIES)
          return fail(plain(fmt::format("Object property count {} exceeds maximum {} at {}", *count,
                                        MAX_OBJECT_PROPERTIES, state_.path_text())));
        V::Object object;
        if (!properties(*count, object.properties)) return false;
        state_.leave();
        emit(std::move(object));
        break;
      }
      case T::Date:
      case T::Timestamp: {
        std::int64_t ticks;
        if (!cursor_.i64(ticks)) return fail(short_read());
        if (!writable_day(ticks, tag == T::Timestamp)) {
          return fail(plain(tag == T::Date ? "Invalid date timestamp" : "Invalid timestamp"));
        }
        if (tag == T::Date) emit(V::Date{date_text(ticks)});
        else emit(V::Timestamp{timestamp_text(ticks)});
        break;
      }
      case T::HexColor: {
        auto rgba = cursor_.take(4);
        if (!rgba) return fail(short_read());
        const auto* b = reinterpret_cast<const unsigned char*>(rgba->data());
        // An opaque colour is written as a source writes it, without its alpha.
        emit(V::HexColor{b[3] == 0xFF ? fmt::format("#{:02X}{:02X}{:02X}", b[0], b[1], b[2])
                                      : fmt::format("#{:02X}{:02X}{:02X}{:02X}", b[0], b[1], b[2], b[3])});
        break;
      }
      case T::Tuple: {
        if (auto ok = state_.enter("Tuple"); !ok) return fail(plain(std::move(ok).error()));
        std::uint8_t count;
        if (!cursor_.u8(count)) return fail(short_read());
        if (count > 6) return fail(plain(fmt::format("Invalid tuple count: {} (must be 0-6)", count)));
        V::PrefixedConstructor tuple{"t", {}};
        if (!items(count, tuple.arguments)) return false;
        state_.leave();
        emit(std::move(tuple));
        break;
      }
      case T::Blob:
      case T::Regex: {
        if (tag == T::Blob && !cursor_.skip(1)) return fail(short_read());  // encoding: the text says it
        auto text = read_limited_text(cursor_, state_);
        if (!text) return fail(std::move(text).error());
        if (tag == T::Regex) {
          auto re = compiled_regex(*text);
          if (!re->ok()) return fail(plain(fmt::format("Invalid regex pattern: {}", re->error())));
        }
        emit(V::PrefixedConstructor{tag == T::Blob ? "b" : "r", node_list<AstValue>(V::String{std::string(*text)})});
        break;
      }
      case T::Enum: {
        auto enum_name = read_limited_text(cursor_, state_);
        if (!enum_name) return fail(std::move(enum_name).error());
        auto field = read_limited_text(cursor_, state_);
        if (!field) return fail(std::move(field).error());
        std::int32_t number;
        if (!cursor_.i32(number)) return fail(short_read());
        auto& fields = numbers_[std::string(*enum_name)];
        fields.try_emplace(std::string(*field), number);
        emit(V::EnumValue{std::string(*enum_name), std::string(*field)});
        break;
      }
      case T::InvalidType:
        return fail(plain(
            tag_error(BinaryErrorType::UnsupportedType, "Encountered InvalidType tag (0xFF) during decode", state_)));
      default:
        return fail(plain(
            tag_error(BinaryErrorType::InvalidFormat, fmt::format("Unknown type tag: 0x{:02X}", raw_tag), state_)));
    }
    state_.count(tag);
    return true;
  }

 private:
  // Not templates themselves, so the element callbacks below are one type each and the
  // recursion instantiates `value` a fixed number of times.
  bool properties(std::uint32_t count, std::vector<ObjectProperty>& out) {
    out.reserve(std::min<std::size_t>(count, cursor_.remaining() / kMinPropertyBytes));
    for (std::uint32_t i = 0; i < count; ++i) {
      auto key = ValueDecoder::read_text(cursor_, "object key length");
      if (!key) return fail(std::move(key).error());
      const bool ok = value([&](auto&& node) {
        // The value is built in its slot (brace-initialising the property would move it).
        out.push_back(ObjectProperty{std::string(*key), AstValue::Null{}, Position{}});
        out.back().value.node.template emplace<std::decay_t<decltype(node)>>(std::forward<decltype(node)>(node));
      });
      if (!ok) return false;
    }
    return true;
  }
  bool items(std::uint32_t count, std::vector<AstValue>& out) {
    out.reserve(std::min<std::size_t>(count, cursor_.remaining() / kMinValueBytes));
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!value([&](auto&& node) { out.emplace_back(std::forward<decltype(node)>(node)); })) return false;
    }
    return true;
  }
  bool fail(ReadError error) {
    error_ = std::move(error);
    return false;
  }

  ByteCursor& cursor_;
  CodecState& state_;
  EnumNumbers& numbers_;
  ReadError& error_;
};

}  // namespace

Result<AstValue, ReadError> ValueDecoder::decode_value(ByteCursor& cursor, CodecState& state) const {
  ReadError error;
  std::optional<AstValue> result;
  TaggedReader reader(cursor, state, numbers_, error);
  if (!reader.value([&](auto&& node) { result.emplace(std::forward<decltype(node)>(node)); }))
    return Err(std::move(error));
  return std::move(*result);
}

bool ValueDecoder::decode_into(ByteCursor& cursor, CodecState& state, AstValue& slot, ReadError& error) const {
  TaggedReader reader(cursor, state, numbers_, error);
  return reader.value([&](auto&& node) {
    slot.node.template emplace<std::decay_t<decltype(node)>>(std::forward<decltype(node)>(node));
  });
}

}  // namespace zelk
