// Reading JSON from callers and from remote answers without exceptions:
// parsing a text into a tree with the reader's message on failure, typed
// readers of object members that answer "absent" for a missing member or a
// member of another type, and the two ways the module writes JSON.
//
// This header names nlohmann::json through the library's forward header, so
// a header of the core can take and return JSON values by reference or
// pointer without pulling in the library; a record that holds a value as a
// member needs the full type and lives in an internal header that says so.
// JSON is text only where a value crosses into Python. Every function
// is pure apart from its arguments, never throws (short of memory running
// out) and is safe to call from several threads on different trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::util {

using Json = nlohmann::json;

// `what` of a reader exception without the library's "[json.exception.<kind>.<id>] "
// tag; any other text comes back whole. A view into `what`.
std::string_view json_error_text(std::string_view what);

// "parse error at line L, column C" for the byte count `position` read of
// `text`, counted the way the reader counts (lines from 1, the column is the
// number of bytes read on the line).
std::string json_position_text(std::string_view text, std::size_t position);

// The tree of one JSON text (strict JSON; a leading UTF-8 byte order mark is
// skipped). Fails with the reader's message without its tag; with
// "nesting deeper than 128 levels at byte N" when arrays and objects nest
// deeper than JSON_MAX_DEPTH (refused before parsing, since copying and
// writing a tree recurse once per level); or with "<position>: syntax error
// while parsing value - unexpected NUL byte; expected end of input" for a
// NUL byte after the value, which the reader would take for the end of the
// text.
[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text);

// Compact text (no white space) and indented text (two spaces per level);
// keys in sorted byte order; invalid UTF-8 in strings is written as U+FFFD.
std::string dump_compact(const Json& v);
std::string dump_indented(const Json& v);

// `v` as a non-negative integer that fits in 64 bits: an unsigned number, or
// a signed one that is >= 0. Absent for every other value (floats included).
std::optional<std::uint64_t> as_unsigned(const Json& v);

// The member `key` of `obj`; null when `obj` is not an object or has no such
// member. The pointer is into `obj` and lives as long as the member does.
const Json* member(const Json& obj, std::string_view key);
Json* member(Json& obj, std::string_view key);

// The member `key` when it is of the named kind, else null (or absent); the
// same lifetime as `member`.
const std::string* string_member(const Json& obj, std::string_view key);
std::optional<std::uint64_t> unsigned_member(const Json& obj, std::string_view key);
std::optional<bool> bool_member(const Json& obj, std::string_view key);
const Json* array_member(const Json& obj, std::string_view key);
Json* array_member(Json& obj, std::string_view key);
const Json* object_member(const Json& obj, std::string_view key);
Json* object_member(Json& obj, std::string_view key);

}  // namespace corvane::util
