/*
 * Puts nlohmann::json behind functions that return a value, a message or "absent" in place of the
 * library's exceptions. Parsing checks nesting depth first, then builds the tree, then looks for a
 * stray NUL byte. The typed member readers share one lookup and test the kind before they read, so
 * a wrong type looks the same as a missing member.
 */
#include "util/json.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/json_depth.h"

namespace corvane::util {

std::string_view json_error_text(std::string_view what) {
  // "[json.exception.parse_error.101] parse error at ..." becomes "parse error at ...". A tag with
  // no closing "] " is left in place.
  if (what.starts_with("[json.exception.")) {
    const auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return what;
}

std::string json_position_text(std::string_view text, std::size_t position) {
  const std::string_view seen = text.substr(0, std::min(position, text.size()));
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " +
         std::to_string(seen.size() - line_start);
}

std::expected<Json, std::string> parse_json(std::string_view text) {
  if (const auto at = json_too_deep_at(text)) {
    return std::unexpected("nesting deeper than " + std::to_string(JSON_MAX_DEPTH) +
                           " levels at byte " + std::to_string(*at));
  }
  Json v;
  try {
    // The pointer pair gives the length, since a string_view need not end in NUL.
    v = Json::parse(text.data(), text.data() + text.size());
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(json_error_text(e.what())));
  }
  // The reader ends its input at a NUL byte, so a value followed by one (and
  // anything after it) would pass. A NUL inside a string is refused by the
  // reader itself, so one found here lies after the value.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    // Adding 1 counts the NUL itself as read: a NUL right after "1" is reported at column 2.
    return std::unexpected(json_position_text(text, nul + 1) +
                           ": syntax error while parsing value - unexpected NUL byte; expected "
                           "end of input");
  }
  return v;
}

std::string dump_compact(const Json& v) {
  // An indent of -1 keeps all on one line. The replace handler matters: the default one throws on
  // invalid UTF-8.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_indented(const Json& v) {
  return v.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::uint64_t> as_unsigned(const Json& v) {
  // Must come first, because is_number_integer also holds for unsigned numbers, and one above the
  // int64 range would turn negative in the read below.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

namespace {

// `member` for a const or a mutable tree.
template <class J>
J* find_member(J& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  // A member whose value is JSON null still gives a non-null pointer; only a missing key gives
  // nullptr.
  return it == obj.end() ? nullptr : &*it;
}

// The member when `is_kind` holds for it.
template <class J>
J* member_of_kind(J& obj, std::string_view key, bool (Json::*is_kind)() const noexcept) {
  J* v = find_member(obj, key);
  return v && (v->*is_kind)() ? v : nullptr;
}

}  // namespace

const Json* member(const Json& obj, std::string_view key) { return find_member(obj, key); }

Json* member(Json& obj, std::string_view key) { return find_member(obj, key); }

const std::string* string_member(const Json& obj, std::string_view key) {
  const Json* v = member_of_kind(obj, key, &Json::is_string);
  // Refers to the string inside the tree without copying; get_ref would throw on another type,
  // which the kind test has ruled out.
  return v ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<std::uint64_t> unsigned_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v ? as_unsigned(*v) : std::nullopt;
}

std::optional<bool> bool_member(const Json& obj, std::string_view key) {
  const Json* v = member_of_kind(obj, key, &Json::is_boolean);
  // A member that is false gives an optional holding false, distinct from absent.
  return v ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}

const Json* array_member(const Json& obj, std::string_view key) {
  return member_of_kind(obj, key, &Json::is_array);
}

Json* array_member(Json& obj, std::string_view key) {
  return member_of_kind(obj, key, &Json::is_array);
}

const Json* object_member(const Json& obj, std::string_view key) {
  return member_of_kind(obj, key, &Json::is_object);
}

Json* object_member(Json& obj, std::string_view key) {
  return member_of_kind(obj, key, &Json::is_object);
}

}  // namespace corvane::util
