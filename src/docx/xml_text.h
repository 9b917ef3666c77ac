#pragma once
// Text put into the XML parts of a Word package. Word refuses a file whose
// XML holds a character that XML 1.0 forbids, so those are dropped: the
// controls other than tab, line feed and carriage return, and U+FFFE and
// U+FFFF. A byte that is not valid UTF-8 becomes U+FFFD. What is kept is
// escaped for its place; the apostrophe stays as it is, because every
// attribute is written between double quotes.

#include <string>
#include <string_view>

namespace docx::xml_text {

// Element content: & < > escaped; a carriage return as a character
// reference, so that a reader does not turn it into a line feed.
void append_text(std::string& out, std::string_view s);
// A double-quoted attribute value: as for content, and also the double
// quote, and tab and line feed as character references (a reader would
// otherwise read them back as spaces).
void append_attribute(std::string& out, std::string_view s);

// The text without the characters XML forbids (and with U+FFFD for bytes
// that are not UTF-8), unescaped: for texts that another writer escapes.
std::string without_forbidden(std::string_view s);

}  // namespace docx::xml_text
