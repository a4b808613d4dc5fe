// The JSON that glTF files hold: strings and numbers written so that every
// reader takes them, whatever the scene's names hold.
#ifndef TRISPLIT_WRITERS_JSON_HPP
#define TRISPLIT_WRITERS_JSON_HPP

#include <string>
#include <string_view>

namespace trisplit::json {

// `text` as a JSON string, quotes included. Control bytes are escaped, and
// bytes that are not UTF-8 become U+FFFD: glTF files are UTF-8.
void put_string(std::string& out, std::string_view text);

// `v` as the shortest text that reads back as the same double; JSON has no
// infinity and no NaN, so those are written as 0.
void put_number(std::string& out, double v);

// Numbers with commas between them, in brackets.
void put_numbers(std::string& out, const double* v, int count);

}  // namespace trisplit::json

#endif
