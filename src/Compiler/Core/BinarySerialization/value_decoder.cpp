#include "Compiler/Core/BinarySerialization/value_decoder.h"

#include <fmt/format.h>

#include <algorithm>

#include "Builtins/Core/qel_value.h"
#include "Builtins/Instance/regex_cache.h"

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

// Ticks of 100 ns since the epoch -> days and the second of the day; the fraction of a
// second is dropped, as the writer never stores one.
QelDateTime date_time_of(std::int64_t ticks) {
  const std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t days = seconds / 86'400;
  std::int64_t second_of_day = seconds - days * 86'400;
  if (second_of_day < 0) {
    --days;
    second_of_day += 86'400;
  }
  // |ticks| < 2^63 keeps |days| near 10.7 million: always a 32-bit day count.
  return QelDateTime{static_cast<std::int32_t>(days), static_cast<std::uint32_t>(second_of_day), 0};
}

std::string date_text(std::int64_t ticks) {
  std::string out;
  date_time_of(ticks).fmt_date(out);
  return out;
}

std::string timestamp_text(std::int64_t ticks) {
  const QelDateTime t = date_time_of(ticks);
  std::string out;
  t.fmt_date(out);
  fmt::format_to(std::back_inserter(out), "T{:02}:{:02}:{:02}+00:00", t.seconds_of_day / 3600,
                 t.seconds_of_day / 60 % 60, t.seconds_of_day % 60);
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

Result<AstValue, ReadError> ValueDecoder::decode_value(ByteCursor& cursor, CodecState& state) const {
  using V = AstValue;
  using T = BinaryValueTag;
  std::uint8_t raw_tag;
  if (!cursor.u8(raw_tag)) return Err(short_read());
  const auto tag = static_cast<T>(raw_tag);
  std::optional<AstValue> result;
  switch (tag) {
    case T::Int: {
      std::int32_t v;
      if (!cursor.i32(v)) return Err(short_read());
      result.emplace(V::Integer{v});
      break;
    }
    case T::Long: {
      std::int64_t v;
      if (!cursor.i64(v)) return Err(short_read());
      result.emplace(V::Long{v});
      break;
    }
    case T::Float: {
      float v;
      if (!cursor.f32(v)) return Err(short_read());
      result.emplace(V::Float{v});
      break;
    }
    case T::Double: {
      double v;
      if (!cursor.f64(v)) return Err(short_read());
      result.emplace(V::Double{v});
      break;
    }
    case T::String: {
      auto text = read_limited_text(cursor, state);
      if (!text) return Err(std::move(text).error());
      result.emplace(V::String{std::string(*text)});
      break;
    }
    case T::Bool: {
      std::uint8_t v;
      if (!cursor.u8(v)) return Err(short_read());
      result.emplace(V::Boolean{v != 0});
      break;
    }
    case T::Null:
      result.emplace(V::Null{});
      break;
    case T::Array: {
      if (auto ok = state.enter("Array"); !ok) return Err(plain(std::move(ok).error()));
      auto count = read_count(cursor, "array count");
      if (!count) return Err(std::move(count).error());
      if (*count > MAX_ARRAY_COUNT)
        return Err(plain(
            fmt::format("Array count {} exceeds maximum {} at {}", *count, MAX_ARRAY_COUNT, state.path_text())));
      if (!cursor.skip(1)) return Err(short_read());  // element tag: every element has its own
      std::vector<AstValue> items;
      items.reserve(std::min<std::size_t>(*count, cursor.remaining() / kMinValueBytes));
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto item = decode_value(cursor, state);
        if (!item) return item;
        items.push_back(std::move(item).value());
      }
      state.leave();
      result.emplace(V::Array{std::move(items)});
      break;
    }
    case T::Object: {
      if (auto ok = state.enter("Object"); !ok) return Err(plain(std::move(ok).error()));
      auto count = read_count(cursor, "object property count");
      if (!count) return Err(std::move(count).error());
      if (*count > MAX_OBJECT_PROPERTIES)
        return Err(plain(fmt::format("Object property count {} exceeds maximum {} at {}", *count,
                                     MAX_OBJECT_PROPERTIES, state.path_text())));
      std::vector<ObjectProperty> properties;
      properties.reserve(std::min<std::size_t>(*count, cursor.remaining() / kMinPropertyBytes));
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto key = read_text(cursor, "object key length");
        if (!key) return Err(std::move(key).error());
        auto item = decode_value(cursor, state);
        if (!item) return item;
        properties.push_back(ObjectProperty{std::string(*key), std::move(item).value(), {}});
      }
      state.leave();
      result.emplace(V::Object{std::move(properties)});
      break;
    }
    case T::Date:
    case T::Timestamp: {
      std::int64_t ticks;
      if (!cursor.i64(ticks)) return Err(short_read());
      if (tag == T::Date) result.emplace(V::Date{date_text(ticks)});
      else result.emplace(V::Timestamp{timestamp_text(ticks)});
      break;
    }
    case T::HexColor: {
      auto rgba = cursor.take(4);
      if (!rgba) return Err(short_read());
      const auto* b = reinterpret_cast<const unsigned char*>(rgba->data());
      result.emplace(V::HexColor{fmt::format("#{:02X}{:02X}{:02X}{:02X}", b[0], b[1], b[2], b[3])});
      break;
    }
    case T::Tuple: {
      if (auto ok = state.enter("Tuple"); !ok) return Err(plain(std::move(ok).error()));
      std::uint8_t count;
      if (!cursor.u8(count)) return Err(short_read());
      if (count < 1 || count > 6) return Err(plain(fmt::format("Invalid tuple count: {} (must be 1-6)", count)));
      std::vector<AstValue> items;
      items.reserve(count);
      for (std::uint8_t i = 0; i < count; ++i) {
        auto item = decode_value(cursor, state);
        if (!item) return item;
        items.push_back(std::move(item).value());
      }
      state.leave();
      result.emplace(V::PrefixedConstructor{"t", std::move(items)});
      break;
    }
    case T::Blob:
    case T::Regex: {
      if (tag == T::Blob && !cursor.skip(1)) return Err(short_read());  // encoding: the text says it
      auto text = read_limited_text(cursor, state);
      if (!text) return Err(std::move(text).error());
      if (tag == T::Regex) {
        auto re = compiled_regex(*text);
        if (!re->ok()) return Err(plain(fmt::format("Invalid regex pattern: {}", re->error())));
      }
      result.emplace(V::PrefixedConstructor{tag == T::Blob ? "b" : "r",
                                            node_list<AstValue>(V::String{std::string(*text)})});
      break;
    }
    case T::Enum: {
      auto enum_name = read_limited_text(cursor, state);
      if (!enum_name) return Err(std::move(enum_name).error());
      auto field = read_limited_text(cursor, state);
      if (!field) return Err(std::move(field).error());
      std::int32_t number;
      if (!cursor.i32(number)) return Err(short_read());
      auto& fields = numbers_[std::string(*enum_name)];
      fields.try_emplace(std::string(*field), number);
      result.emplace(V::EnumValue{std::string(*enum_name), std::string(*field)});
      break;
    }
    case T::InvalidType:
      return Err(plain(tag_error(BinaryErrorType::UnsupportedType,
                                 "Encountered InvalidType tag (0xFF) during decode", state)));
    default:
      return Err(plain(tag_error(BinaryErrorType::InvalidFormat, fmt::format("Unknown type tag: 0x{:02X}", raw_tag),
                                 state)));
  }
  state.count(tag);
  return std::move(*result);
}

}  // namespace zelk
