// The one YAML reading layer of the manifest and skill readers: loading a
// text of at most one document with the same refusals and parser messages
// for both, the places of nodes in that text (yaml-cpp does not count a
// leading byte-order mark in its marks; the offsets here do), and the
// " at line L column C" suffix of messages. Each reader keeps its own rules
// for what a node means. `load` may run on several threads at once; one
// Document is used by one thread at a time.
//
// An internal header of core/src/server: the readers walk yaml-cpp's node
// tree in their .cc files, so it names yaml-cpp's node type, by a forward
// declaration; the yaml-cpp headers stay in the .cc files, and the
// component's public headers keep to plain values.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace YAML {
class Node;
}

namespace corvane::server::yaml_read {

// Why a text did not load.
struct LoadError {
  enum class Kind {
    malformed,       // `message` says why: a control character or a parser error
    many_documents,  // more than one document; `message` is empty
  };
  Kind kind;
  std::string message;
};

// A loaded text and its one document, if it has one.
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document's root node, or nullptr when the text holds no document
  // (empty, blank or comments only). Owned by the Document.
  const YAML::Node* root() const { return root_.get(); }

  // The text as given to `load`; it must outlive the Document.
  std::string_view text() const { return text_; }

  // Offset in `text()` at which `node` begins (its properties, if any, else
  // its value), or nullopt for a node the parser did not place. Not checked
  // against the length of the text.
  std::optional<std::size_t> offset(const YAML::Node& node) const;

 private:
  friend std::expected<Document, LoadError> load(std::string_view text);
  explicit Document(std::string_view text);

  std::string_view text_;
  std::size_t base_ = 0;  // bytes of a leading byte-order mark
  std::unique_ptr<YAML::Node> root_;
};

// Loads `text`, which must outlive the result. Fails as `malformed` with
// "control characters are not allowed at line L column C" for the first C0
// control (other than tab, LF, CR) or DEL, with the parser's message and
// " at line L column C" when the parser places it ("nesting too deep" for
// yaml-cpp's depth guard), or with the bare message of any other yaml-cpp
// exception; as `many_documents` for a stream of two or more documents,
// before any of them is built.
[[nodiscard]] std::expected<Document, LoadError> load(std::string_view text);

// " at line L column C" (1-based) for where `node` begins, or "" for a node
// the parser did not place. As yaml-cpp counts, a leading byte-order mark
// takes no column.
std::string at(const YAML::Node& node);

}  // namespace corvane::server::yaml_read
