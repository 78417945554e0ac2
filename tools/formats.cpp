#include "formats.h"

#include <cstdio>

#include "text.h"

namespace pulsor::cli {
namespace {

int32_t CountChanges(const std::vector<BeatRecord>& records, int32_t BeatRecord::*field) {
  int32_t count = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i == 0 || records[i].*field != records[i - 1].*field) ++count;
  }
  return count;
}

bool Has(const BeatRecord& record, int32_t bit) { return (record.flags & bit) != 0; }

std::string Int(int64_t value) { return std::to_string(value); }

class JsonFormat final : public OutputFormat {
 public:
  JsonFormat(bool asArray, bool oneLine) : asArray_(asArray), oneLine_(oneLine) {}

  std::string Header() const override { return asArray_ ? "[\n" : ""; }
  std::string Footer() const override { return asArray_ ? "\n]\n" : ""; }

  // Pretty: two-space indents and one beat per line; or the whole object on one line.
  std::string File(const Analysis& a, bool first) const override {
    const std::string base = asArray_ && !oneLine_ ? "  " : "";
    const std::string newline = oneLine_ ? "" : "\n";
    const std::string indent = oneLine_ ? "" : base + "  ";
    const std::string beatIndent = oneLine_ ? "" : base + "    ";
    const std::string separator = oneLine_ ? ", " : ",\n";
    std::string out;
    if (asArray_ && !first) out += ",\n";
    out += base + "{" + newline;
    out += indent + "\"file\": ";
    AppendJsonString(out, a.display);
    out += separator;
    out += indent + "\"durationMs\": " + Int(a.durationMs) + separator;
    out += indent + "\"tempo\": " + Int(a.tempo) + separator;
    out += indent + "\"tempoBpm\": " + JsonFloat(a.tempoBpm) + separator;
    out += indent + "\"fold\": " + Int(a.fold) + separator;
    out += indent + "\"tempoBeforeFoldBpm\": " + JsonFloat(a.tempoBeforeFold) + separator;
    out += indent + "\"beats\": [";
    if (!a.records.empty()) out += newline;
    for (size_t i = 0; i < a.records.size(); ++i) {
      const BeatRecord& r = a.records[i];
      out += beatIndent + "{\"startMs\": " + Int(r.startMs) + ", \"endMs\": " + Int(r.endMs) +
             ", \"section\": " + Int(r.sectionIndex) + ", \"bar\": " + Int(r.barIndex) +
             ", \"beat\": " + Int(r.beatIndex) + ", \"flags\": " + Int(r.flags) +
             ", \"barStart\": " + Bool(Has(r, PULSOR_BEAT_BAR_START)) +
             ", \"sectionStart\": " + Bool(Has(r, PULSOR_BEAT_SECTION_START)) +
             ", \"last\": " + Bool(Has(r, PULSOR_BEAT_LAST)) +
             ", \"onsetAtBeat\": " + Bool(Has(r, PULSOR_BEAT_ONSET_AT_BEAT)) +
             ", \"onsetAtHalfBeat\": " + Bool(Has(r, PULSOR_BEAT_ONSET_AT_HALF_BEAT)) + "}";
      out += i + 1 < a.records.size() ? separator : newline;
    }
    if (!a.records.empty()) out += indent;
    out += "]" + newline + base + "}";
    if (!asArray_) out += "\n";
    return out;
  }

 private:
  static const char* Bool(bool value) { return value ? "true" : "false"; }

  bool asArray_;
  bool oneLine_;
};

class TableFormat final : public OutputFormat {
 public:
  std::string File(const Analysis& a, bool first) const override {
    std::string out = first ? "" : "\n";
    out += PrintableName(a.display) + "\n";
    out += "  duration  " + SecondsFromMs(a.durationMs) + " s\n";
    out += "  tempo     " + Int(a.tempo) + " BPM (" + RoundTripFloat(a.tempoBpm);
    if (a.fold > 1) {
      out += "; folded by " + Int(a.fold) + " from " + RoundTripFloat(a.tempoBeforeFold);
    }
    out += ")\n";
    out += "  beats     " + Int(static_cast<int64_t>(a.records.size())) + "\n";
    out += "  bars      " + Int(CountChanges(a.records, &BeatRecord::barIndex)) + "\n";
    out += "  sections  " + Int(CountChanges(a.records, &BeatRecord::sectionIndex)) + "\n";
    if (a.records.empty()) return out;
    out += "\n   beat    start s      end s  section    bar  pos  marks\n";
    const std::vector<int32_t> positions = BarPositions(a.records);
    for (size_t i = 0; i < a.records.size(); ++i) {
      const BeatRecord& r = a.records[i];
      char line[128];
      std::snprintf(line, sizeof line, "  %5d %10s %10s  %7d %6d %4d ", r.beatIndex, SecondsFromMs(r.startMs).c_str(),
                    SecondsFromMs(r.endMs).c_str(), r.sectionIndex, r.barIndex, positions[i]);
      out += line;
      if (Has(r, PULSOR_BEAT_SECTION_START)) out += " section";
      if (Has(r, PULSOR_BEAT_BAR_START)) out += " bar";
      if (Has(r, PULSOR_BEAT_LAST)) out += " last";
      if (Has(r, PULSOR_BEAT_ONSET_AT_BEAT)) out += " onset";
      if (Has(r, PULSOR_BEAT_ONSET_AT_HALF_BEAT)) out += " half-onset";
      out += "\n";
    }
    return out;
  }
};

class CsvFormat final : public OutputFormat {
 public:
  std::string Header() const override {
    return "file,startMs,endMs,section,bar,beat,flags,barStart,sectionStart,last,onsetAtBeat,onsetAtHalfBeat\n";
  }
  std::string File(const Analysis& a, bool) const override {
    std::string file;
    AppendCsvField(file, a.display);
    std::string out;
    for (const BeatRecord& r : a.records) {
      out += file;
      for (const int64_t value : {int64_t{r.startMs}, int64_t{r.endMs}, int64_t{r.sectionIndex}, int64_t{r.barIndex},
                                  int64_t{r.beatIndex}, int64_t{r.flags}}) {
        out += ',';
        out += Int(value);
      }
      for (const int32_t bit : {PULSOR_BEAT_BAR_START, PULSOR_BEAT_SECTION_START, PULSOR_BEAT_LAST,
                                PULSOR_BEAT_ONSET_AT_BEAT, PULSOR_BEAT_ONSET_AT_HALF_BEAT}) {
        out += Has(r, bit) ? ",1" : ",0";
      }
      out += "\n";
    }
    return out;
  }
};

// Audacity's label track: start, end and label, tab-separated, seconds. A label reads
// "bar.position", with "S<n> " before it where section n starts (both from 1).
class AudacityFormat final : public OutputFormat {
 public:
  std::string File(const Analysis& a, bool) const override {
    const std::vector<int32_t> positions = BarPositions(a.records);
    std::string out;
    for (size_t i = 0; i < a.records.size(); ++i) {
      const BeatRecord& r = a.records[i];
      out += SecondsFromMs(r.startMs) + "\t" + SecondsFromMs(r.endMs) + "\t";
      if (Has(r, PULSOR_BEAT_SECTION_START)) {
        out += 'S';
        out += Int(int64_t{r.sectionIndex} + 1);
        out += ' ';
      }
      out += Int(int64_t{r.barIndex} + 1) + "." + Int(positions[i]) + "\n";
    }
    return out;
  }
};

// One line per beat: its time in seconds and its position in the bar, from 1.
class BeatsFormat final : public OutputFormat {
 public:
  std::string File(const Analysis& a, bool) const override {
    const std::vector<int32_t> positions = BarPositions(a.records);
    std::string out;
    for (size_t i = 0; i < a.records.size(); ++i) {
      out += SecondsFromMs(a.records[i].startMs) + "\t" + Int(positions[i]) + "\n";
    }
    return out;
  }
};

}  // namespace

std::vector<int32_t> BarPositions(const std::vector<BeatRecord>& records) {
  std::vector<int32_t> positions(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    positions[i] = i > 0 && records[i].barIndex == records[i - 1].barIndex ? positions[i - 1] + 1 : 1;
  }
  return positions;
}

std::unique_ptr<OutputFormat> MakeFormat(Format format, bool asArray) {
  switch (format) {
    case Format::Table: return std::make_unique<TableFormat>();
    case Format::Json: return std::make_unique<JsonFormat>(asArray, false);
    case Format::Jsonl: return std::make_unique<JsonFormat>(false, true);
    case Format::Csv: return std::make_unique<CsvFormat>();
    case Format::Audacity: return std::make_unique<AudacityFormat>();
    case Format::Beats: return std::make_unique<BeatsFormat>();
  }
  return nullptr;
}

bool TakesOneFile(Format format) { return format == Format::Audacity || format == Format::Beats; }

const char* FormatName(Format format) {
  switch (format) {
    case Format::Table: return "table";
    case Format::Json: return "json";
    case Format::Jsonl: return "jsonl";
    case Format::Csv: return "csv";
    case Format::Audacity: return "audacity";
    case Format::Beats: return "beats";
  }
  return "";
}

}  // namespace pulsor::cli
