#include "util/json.h"

#include <nlohmann/json.hpp>

#include "util/json_depth.h"

namespace corvane::util {

std::string_view json_error_text(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    const auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return what;
}

std::expected<Json, std::string> parse_json(std::string_view text) {
  if (const auto at = json_too_deep_at(text)) {
    return std::unexpected("nesting deeper than " + std::to_string(JSON_MAX_DEPTH) +
                           " levels at byte " + std::to_string(*at));
  }
  // The iterator form reads the whole range: a NUL byte is an error, not the
  // end of the text.
  try {
    return Json::parse(text.data(), text.data() + text.size());
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(json_error_text(e.what())));
  }
}

std::string dump_compact(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_indented(const Json& v) {
  return v.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::uint64_t> as_unsigned(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

Json* member(Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<std::uint64_t> unsigned_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v ? as_unsigned(*v) : std::nullopt;
}

std::optional<bool> bool_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

const Json* array_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_array() ? v : nullptr;
}

Json* array_member(Json& obj, std::string_view key) {
  Json* v = member(obj, key);
  return v && v->is_array() ? v : nullptr;
}

const Json* object_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_object() ? v : nullptr;
}

Json* object_member(Json& obj, std::string_view key) {
  Json* v = member(obj, key);
  return v && v->is_object() ? v : nullptr;
}

}  // namespace corvane::util
