// A strict check of JSON text before it is parsed: the grammar of RFC 8259,
// UTF-8, and every object key at most once. Its messages name the line and
// column and what was expected there, in our own words, so that an operator
// who edits board.json by hand can find the mistake.
#pragma once

#include <string>
#include <string_view>

namespace vpc {

// The text is one JSON value (a leading UTF-8 byte order mark is allowed).
// On a fault returns false and sets `error` to, for example,
// "line 3, column 14: expected ',' or '}', found '\"'".
bool CheckJsonText(std::string_view text, std::string& error);

// `text` with every control character (C0, DEL, C1) written as \u00XX, so
// that what came from a file cannot act on the operator's terminal.
std::string EscapeControls(std::string_view text);

// `text` as a message quotes it: controls escaped as above, and cut to about
// `limit` bytes with "..." when longer, so that a huge key or value cannot
// flood the operator's terminal.
std::string Excerpt(std::string_view text, size_t limit = 60);

}  // namespace vpc
