// Text the tool writes: names that may not be UTF-8 made printable, escaping for CSV, XML
// and URLs, and the number forms the output formats share. (JSON: pulsor/result_json.h.)
#ifndef PULSOR_TOOLS_TEXT_H
#define PULSOR_TOOLS_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace pulsor::cli {

// One CSV field: quoted (with doubled quotes) when it holds a comma, quote, CR or LF.
void AppendCsvField(std::string& out, std::string_view text);
// XML character data or attribute value: & < > " ' as entities; control characters that XML
// cannot hold, and bytes that are not UTF-8, become U+FFFD.
void AppendXmlText(std::string& out, std::string_view text);
// A path as a URL path: every byte outside A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string PercentEncodePath(std::string_view path);
// A name fit for one line on a terminal: control characters as \n, \t, \xHH, and so is
// every byte that is not part of valid UTF-8 (a Latin-1 "caf\xE9.wav").
std::string PrintableName(std::string_view text);
// text with only the bytes that are not part of valid UTF-8 written as \xHH.
std::string EscapeNonUtf8(std::string_view text);
// The length of the valid UTF-8 sequence at text[i], or 0 when none starts there.
size_t Utf8SequenceLength(std::string_view text, size_t i);

// %.9g: enough digits for every float to read back to the same value.
std::string RoundTripFloat(float value);
// Whole milliseconds as seconds with three decimals, exactly ("-0.005", "12.340").
std::string SecondsFromMs(int32_t ms);

// Lower-case ASCII letters; other bytes unchanged.
std::string AsciiLower(std::string_view text);

}  // namespace pulsor::cli

#endif
