// A small well-formedness checker for the tool's SVG and HTML: one root element, matching
// start and end tags, quoted attributes without duplicates, only the five named entities
// and numeric references, no raw '<' or '&' in text (CDATA sections aside). The prolog may hold an XML
// declaration, comments and a DOCTYPE. Hands back every element with its attributes and
// the element it lies in.
#ifndef PULSOR_TESTS_CLI_XML_CHECKER_H
#define PULSOR_TESTS_CLI_XML_CHECKER_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pulsor::testing_xml {

// A recursive descent parser reads the text once and collects its elements in a flat vector,
// linked to their parents by index. CheckXml runs it: Check reads the prolog, then ElementAt reads
// the root and calls itself for each child, and after the root only whitespace and comments may
// follow. All steps share the cursor at_, which moves forward only, so a Checker serves for one
// Check. A step that fails returns false, and the callers pass that up to Check, which fills in
// the error.
struct Element {
  std::string name;
  int parent = -1;  // the index of the element it lies in; -1 for the root
  std::map<std::string, std::string> attributes;  // values with entities resolved
  std::string text;                               // character data directly inside it
};

// After a failure, elements still holds what was read before it, so look at wellFormed first. A
// parent stands before its children, since it is added before they are read.
struct Document {
  bool wellFormed = false;
  std::string error;
  std::vector<Element> elements;  // in document order

  // The elements directly inside element number parent (-1: the root), in document order.
  std::vector<const Element*> Children(int parent) const {
    // The pointers lead into elements and hold only while the Document lives and that vector is
    // unchanged.
    std::vector<const Element*> children;
    for (const Element& e : elements) {
      if (e.parent == parent) children.push_back(&e);
    }
    return children;
  }
  // The pointer must come from this document's elements, as those of Children do; the index then
  // serves as a parent number.
  int IndexOf(const Element* element) const { return static_cast<int>(element - elements.data()); }

  // Elements whose class attribute holds every word of classes (space-separated).
  size_t CountClass(std::string_view classes) const {
    size_t count = 0;
    for (const Element& e : elements) {
      const auto it = e.attributes.find("class");
      if (it == e.attributes.end()) continue;
      // Spaces around both sides make whole words match: in " beat bar " the word " bar " is
      // found, but " ba " is not. An empty classes counts each element that has a class attribute.
      const std::string have = " " + it->second + " ";
      bool all = true;
      size_t from = 0;
      while (from < classes.size()) {
        size_t to = classes.find(' ', from);
        if (to == std::string_view::npos) to = classes.size();
        std::string word(" ");
        word.append(classes.substr(from, to - from));
        word.push_back(' ');
        if (have.find(word) == std::string::npos) all = false;
        from = to + 1;
      }
      if (all) ++count;
    }
    return count;
  }
};

class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  Document Check() {
    Document document;
    if (!Prolog() || !ElementAt(document, 0, -1)) {
      // The byte position stands in when a step returned false without a message of its own.
      document.error = error_.empty() ? "malformed near byte " + std::to_string(at_) : error_;
      return document;
    }
    while (at_ < text_.size()) {
      SkipSpace();
      if (at_ >= text_.size()) break;
      if (!Comment()) {
        document.error = "content after the root element";
        return document;
      }
    }
    document.wellFormed = true;
    return document;
  }

 private:
  static bool NameChar(char c) {
    // Bytes from 0x80 up count as name characters, so UTF-8 names pass; the cast is needed where
    // char is signed.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
  }
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  // substr cuts the length at the end of the text, so a short rest simply compares unequal.
  bool Starts(std::string_view s) const { return text_.substr(at_, s.size()) == s; }
  bool SkipPast(std::string_view end) {
    const size_t found = text_.find(end, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + end.size();
    return true;
  }
  bool Comment() {
    if (!Starts("<!--")) return false;
    // Stepping over the opening first keeps its dashes from serving as the end, as in "<!-->".
    at_ += 4;
    return SkipPast("-->");
  }
  bool Prolog() {
    for (;;) {
      SkipSpace();
      if (Starts("<?xml")) {
        // Only whitespace may stand before the declaration, so one after a comment or a DOCTYPE is
        // refused.
        if (at_ != 0 && text_.substr(0, at_).find_first_not_of(" \n\r\t") != std::string_view::npos) return false;
        if (!SkipPast("?>")) return false;
      } else if (Starts("<!--")) {
        if (!Comment()) return false;
      } else if (Starts("<!DOCTYPE")) {
        if (!SkipPast(">")) return false;
      } else {
        return Starts("<");
      }
    }
  }
  std::string Name() {
    const size_t start = at_;
    while (at_ < text_.size() && NameChar(text_[at_])) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }
  // Character data up to the next '<' (or the quote that ends an attribute value).
  bool CharacterData(char stop, std::string& out) {
    while (at_ < text_.size() && text_[at_] != stop && !(stop == '<' && text_[at_] == '<')) {
      const char c = text_[at_];
      // Reached only when the stop is a quote, since in element text '<' ends the loop.
      if (c == '<') return Fail("'<' inside an attribute value");
      if (c != '&') {
        out.push_back(c);
        ++at_;
        continue;
      }
      const size_t semicolon = text_.find(';', at_);
      if (semicolon == std::string_view::npos) return Fail("unterminated entity");
      const std::string_view entity = text_.substr(at_ + 1, semicolon - at_ - 1);
      // Named entities are resolved, but a numeric reference is stored as one '?', so its
      // character cannot be compared.
      if (entity == "amp") out += '&';
      else if (entity == "lt") out += '<';
      else if (entity == "gt") out += '>';
      else if (entity == "quot") out += '"';
      else if (entity == "apos") out += '\'';
      else if (entity.size() > 1 && entity[0] == '#') out += '?';
      else return Fail("unknown entity &" + std::string(entity) + ";");
      at_ = semicolon + 1;
    }
    return true;
  }
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool ElementAt(Document& document, int depth, int parent) {
    // The depth limit bounds the recursion; the root has depth 0.
    if (depth > 64 || !Starts("<")) return false;
    ++at_;
    Element element;
    element.parent = parent;
    element.name = Name();
    if (element.name.empty()) return Fail("element without a name");
    for (;;) {
      const size_t before = at_;
      SkipSpace();
      if (Starts("/>")) {
        at_ += 2;
        document.elements.push_back(std::move(element));
        return true;
      }
      if (Starts(">")) {
        ++at_;
        break;
      }
      // The check for the tag's end comes first, as it needs no space before it. An attribute
      // does: x="1"y="2" fails here.
      if (at_ == before) return Fail("no space before an attribute of <" + element.name + ">");
      const std::string attribute = Name();
      if (attribute.empty()) return Fail("bad attribute in <" + element.name + ">");
      SkipSpace();
      if (!Starts("=")) return Fail("attribute " + attribute + " without a value");
      ++at_;
      SkipSpace();
      if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return Fail("unquoted " + attribute);
      const char quote = text_[at_++];
      std::string value;
      // CharacterData also returns true at the end of the text, so the second test catches a value
      // whose quote never closes.
      if (!CharacterData(quote, value) || at_ >= text_.size()) return false;
      ++at_;
      if (!element.attributes.emplace(attribute, value).second) return Fail("duplicate attribute " + attribute);
    }
    // An index is kept, not a reference, because adding children can move the vector's storage.
    // The element is copied because its name is needed again for the end tag.
    const size_t index = document.elements.size();
    document.elements.push_back(element);
    for (;;) {
      std::string text;
      if (!CharacterData('<', text)) return false;
      // Text around children is joined: a<b/>c leaves "ac" in the outer element.
      document.elements[index].text += text;
      if (at_ >= text_.size()) return Fail("<" + element.name + "> never closed");
      if (Starts("</")) {
        at_ += 2;
        if (Name() != element.name) return Fail("</...> does not close <" + element.name + ">");
        SkipSpace();
        if (!Starts(">")) return false;
        ++at_;
        return true;
      }
      if (Starts("<!--")) {
        if (!Comment()) return false;
        continue;
      }
      if (Starts("<![CDATA[")) {
        at_ += 9;
        const size_t close = text_.find("]]>", at_);
        if (close == std::string_view::npos) return Fail("CDATA section never closed");
        // CDATA is added as it stands, with no entities resolved.
        document.elements[index].text += std::string(text_.substr(at_, close - at_));
        at_ = close + 3;
        continue;
      }
      // End tags, comments and CDATA are ruled out by now, so what is left must be a child; other
      // markup such as "<!" fails for want of a name.
      if (!ElementAt(document, depth + 1, static_cast<int>(index))) return false;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  std::string error_;
};

// The text need only last for the call, as the Document holds its own strings.
inline Document CheckXml(std::string_view text) { return Checker(text).Check(); }

}  // namespace pulsor::testing_xml

#endif
