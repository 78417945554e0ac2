// The output formats of `pulsor analyze`. Each file's text is complete in itself, so that
// output can be written file by file; a header comes before the first file and a footer
// after the last (both only when some file was analysed).
#ifndef PULSOR_TOOLS_FORMATS_H
#define PULSOR_TOOLS_FORMATS_H

#include <memory>
#include <string>

#include "analysis.h"
#include "options.h"

namespace pulsor::cli {

class OutputFormat {
 public:
  virtual ~OutputFormat() = default;
  virtual std::string Header() const { return {}; }
  // first: no file was written before this one.
  virtual std::string File(const Analysis& analysis, bool first) const = 0;
  virtual std::string Footer() const { return {}; }
};

// asArray: json prints an array of objects rather than one object.
std::unique_ptr<OutputFormat> MakeFormat(Format format, bool asArray);

// Formats that describe one piece (a label track, a beat list) and take one file.
bool TakesOneFile(Format format);
const char* FormatName(Format format);

// Position of each record in its bar, from 1 (the record opens a bar when its bar index
// differs from the previous record's).
std::vector<int32_t> BarPositions(const std::vector<BeatRecord>& records);

}  // namespace pulsor::cli

#endif
