#include "server/yaml_read.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>
#include <yaml-cpp/yaml.h>

#include <sstream>

#include "server/yaml_text.h"

namespace corvane::server::yaml_read {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string at_mark(const YAML::Mark& m) {
  if (m.is_null()) return {};
  return " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

// Keeps where the current document starts; builds nothing.
class DocumentStarts : public YAML::EventHandler {
 public:
  YAML::Mark start;
  void OnDocumentStart(const YAML::Mark& mark) override { start = mark; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// The number of documents in `text`, counting no further than `limit`. A
// malformed stream throws the parser's exception, as loading it would; so
// does a stream at which the parser stops advancing (it reads a stray ','
// as an endless run of empty documents), with "unexpected {quoted byte}"
// and the place.
std::size_t count_documents(std::string_view text, std::size_t limit) {
  std::istringstream in{std::string(text)};
  YAML::Parser parser(in);
  DocumentStarts events;
  std::size_t count = 0;
  int previous = -1;
  while (count < limit && parser.HandleNextDocument(events)) {
    // Each document starts past the one before; one that starts where the
    // last one did consumed nothing, and neither would the next.
    if (events.start.pos <= previous) {
      const auto at = static_cast<std::size_t>(events.start.pos);
      throw YAML::ParserException(
          events.start, at < text.size() ? "unexpected " + yaml_text::quoted(text.substr(at, 1))
                                         : "unexpected end");
    }
    previous = events.start.pos;
    ++count;
  }
  return count;
}

}  // namespace

Document::Document(std::string_view text)
    : text_(text), base_(text.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::optional<std::size_t> Document::offset(const YAML::Node& node) const {
  const int pos = node.Mark().pos;
  if (pos < 0) return std::nullopt;
  return base_ + static_cast<std::size_t>(pos);
}

std::expected<Document, LoadError> load(std::string_view text) {
  auto malformed = [](std::string message) {
    return std::unexpected(LoadError{LoadError::Kind::malformed, std::move(message)});
  };
  if (auto bad = yaml_text::find_forbidden_control(text))
    return malformed("control characters are not allowed at " + yaml_text::location(text, *bad));
  Document doc(text);
  try {
    // Counted first, and no further than two: the library's LoadAll never
    // returns on some malformed streams.
    const std::size_t count = count_documents(text, 2);
    if (count > 1) return std::unexpected(LoadError{LoadError::Kind::many_documents, {}});
    if (count == 1) doc.root_ = std::make_unique<YAML::Node>(YAML::Load(std::string(text)));
  } catch (const YAML::ParserException& e) {
    std::string msg = dynamic_cast<const YAML::DeepRecursion*>(&e) ? "nesting too deep" : e.msg;
    return malformed(msg + at_mark(e.mark));
  } catch (const YAML::Exception& e) {
    return malformed(e.msg);
  }
  return doc;
}

std::string at(const YAML::Node& node) { return at_mark(node.Mark()); }

}  // namespace corvane::server::yaml_read
