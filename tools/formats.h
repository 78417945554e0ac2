// The output formats of `pulsor analyze`. Each file's text is complete in itself, so that
// output can be written file by file; a header comes before the first file and a footer
// after the last (both only when some file was analysed).
#ifndef PULSOR_TOOLS_FORMATS_H
#define PULSOR_TOOLS_FORMATS_H

#include <memory>
#include <string>

#include "options.h"
#include "pulsor/engine.h"

namespace pulsor::cli {

// One analysed file: the name the user knows it by and the engine's answer (status kOk).
struct Analysed {
  std::string display;
  Result result;
};

class OutputFormat {
 public:
  virtual ~OutputFormat() = default;
  virtual std::string Header() const { return {}; }
  // first: no file was written before this one.
  virtual std::string File(const Analysed& analysed, bool first) const = 0;
  virtual std::string Footer() const { return {}; }
};

// asArray: json prints an array of objects rather than one object.
std::unique_ptr<OutputFormat> MakeFormat(Format format, bool asArray);

}  // namespace pulsor::cli

#endif
