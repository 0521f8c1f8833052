// A guard for JSON texts from callers: how deeply arrays and objects nest,
// found by one scan of the text, so that a document nested too deeply for
// the recursive walks of a JSON tree (copy, serialisation, size estimates)
// can be refused before it is parsed. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane::util {

// Deepest nesting accepted by the JSON readers of the module.
inline constexpr std::size_t JSON_MAX_DEPTH = 128;

// The byte offset of the first '[' or '{' (outside strings) that opens a
// level deeper than `max_depth`; absent when the text never nests deeper.
// Works on any text, JSON or not.
std::optional<std::size_t> json_too_deep_at(std::string_view text,
                                            std::size_t max_depth = JSON_MAX_DEPTH);

}  // namespace corvane::util
