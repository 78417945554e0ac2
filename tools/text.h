// Text the tool writes: escaping for CSV, XML, URLs and shell commands, and the number forms the output
// formats share. (Names made printable, and the UTF-8 rule: pulsor/text.h, which every
// front end shares; JSON: pulsor/result_json.h.)
#ifndef PULSOR_TOOLS_TEXT_H
#define PULSOR_TOOLS_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "pulsor/text.h"

namespace pulsor::cli {

// One CSV field: quoted (with doubled quotes) when it holds a comma, quote, CR or LF. (A file
// name goes through PrintableName first, so it holds neither CR nor LF.)
void AppendCsvField(std::string& out, std::string_view text);
// XML character data or attribute value: & < > " ' as entities; control characters that XML
// cannot hold, and bytes that are not UTF-8, become U+FFFD.
void AppendXmlText(std::string& out, std::string_view text);
// A path as a URL path: every byte outside A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string PercentEncodePath(std::string_view path);
// A file name as one word of a shell command that names exactly that file, and that a page
// shows as it is: '...' (a quote as '\''), which every shell reads; or, when the name holds
// a control character (a newline, which a page shows as a space) or bytes that are no
// UTF-8, $'...' with those bytes as \xHH, which bash and zsh read. A name starting with '-'
// gets "./" before it, so that no program takes it for an option.
std::string ShellWord(std::string_view name);

// %.9g: enough digits for every float to read back to the same value.
std::string RoundTripFloat(float value);
// Whole milliseconds as seconds with three decimals, exactly ("-0.005", "12.340").
std::string SecondsFromMs(int32_t ms);

// Lower-case ASCII letters; other bytes unchanged.
std::string AsciiLower(std::string_view text);

}  // namespace pulsor::cli

#endif
