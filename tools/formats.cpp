#include "formats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pulsor/no_beat.h"
#include "pulsor/result_json.h"
#include "text.h"

namespace pulsor::cli {
namespace {

bool Has(const Beat& beat, int32_t bit) { return (beat.flags & bit) != 0; }

std::string Int(int64_t value) { return std::to_string(value); }

// "S<n> " where section n starts (from 1), then "bar.position" (both from 1). Appended
// piece by piece: GCC 12 at -O3 misreads a literal joined in front of a string (-Wrestrict).
std::string BeatLabel(const Beat& beat) {
  // Section 1, bar 4, position 1 with the section-start flag gives "S2 5.1": section and bar are
  // stored from 0, position already from 1. Widening to 64 bits before adding 1 keeps the largest
  // 32-bit value from overflowing.
  std::string label;
  if (Has(beat, PULSOR_BEAT_SECTION_START)) label.append("S").append(Int(int64_t{beat.section} + 1)).append(" ");
  return label.append(Int(int64_t{beat.bar} + 1)).append(".").append(Int(beat.position));
}

class JsonFormat final : public OutputFormat {
 public:
  JsonFormat(bool asArray, bool oneLine) : asArray_(asArray), oneLine_(oneLine) {}

  std::string Header() const override { return asArray_ ? "[\n" : ""; }
  std::string Footer() const override { return asArray_ ? "\n]\n" : ""; }

  std::string File(const Analysed& a, bool first) const override {
    // The comma goes in front of an element because File cannot know whether another one follows.
    // The last element therefore meets the footer without a trailing comma.
    std::string out = asArray_ && !first ? ",\n" : "";
    const JsonStyle style{oneLine_ ? JsonLayout::kOneLine : JsonLayout::kPretty, asArray_ ? 2 : 0};
    AppendResultJson(out, a.result, a.display, style);
    if (!asArray_) out += "\n";
    return out;
  }

 private:
  bool asArray_;
  bool oneLine_;
};

class TableFormat final : public OutputFormat {
 public:
  std::string File(const Analysed& a, bool first) const override {
    const Result& r = a.result;
    std::string out = first ? "" : "\n";
    out += PrintableName(a.display) + "\n";
    out += "  duration  " + SecondsFromMs(r.durationMs) + " s\n";
    if (!HasTempo(r)) {
      out += std::string("  tempo     none: ") + NoBeatReason(r) + "\n";
    } else {
      out += "  tempo     " + Int(r.tempoRounded) + " BPM (" + RoundTripFloat(r.tempo);
      if (r.foldFactor > 1) {
        out += "; folded by " + Int(r.foldFactor) + " from " + RoundTripFloat(r.tempoBeforeFold);
      }
      out += ")\n";
    }
    if (r.meter > 0) out += "  meter     " + Int(r.meter) + " beats to the bar (" + MethodName(r.method) + " method)\n";
    out += "  beats     " + Int(static_cast<int64_t>(r.beats.size())) + "\n";
    out += "  bars      " + Int(static_cast<int64_t>(r.bars.size())) + "\n";
    out += "  sections  " + Int(static_cast<int64_t>(r.sections.size())) + "\n";
    if (r.beats.empty()) return out;
    out += "\n   beat    start s      end s  section    bar  pos  marks\n";
    for (const Beat& b : r.beats) {
      char line[128];
      std::snprintf(line, sizeof line, "  %5d %10s %10s  %7d %6d %4d ", b.index, SecondsFromMs(b.startMs).c_str(),
                    SecondsFromMs(b.endMs).c_str(), b.section, b.bar, b.position);
      out += line;
      if (Has(b, PULSOR_BEAT_SECTION_START)) out += " section";
      if (Has(b, PULSOR_BEAT_BAR_START)) out += " bar";
      if (Has(b, PULSOR_BEAT_LAST)) out += " last";
      if (Has(b, PULSOR_BEAT_ONSET_AT_BEAT)) out += " onset";
      if (Has(b, PULSOR_BEAT_ONSET_AT_HALF_BEAT)) out += " half-onset";
      if (b.kind == BeatKind::kInserted) out += " inserted";
      out += "\n";
    }
    return out;
  }
};

class CsvFormat final : public OutputFormat {
 public:
  std::string Header() const override {
    return "file,startMs,endMs,section,bar,beat,flags,barStart,sectionStart,last,onsetAtBeat,onsetAtHalfBeat,"
           "position,kind\n";
  }
  std::string File(const Analysed& a, bool) const override {
    std::string file;
    AppendCsvField(file, PrintableName(a.display));
    std::string out;
    for (const Beat& b : a.result.beats) {
      out += file;
      for (const int64_t value : {int64_t{b.startMs}, int64_t{b.endMs}, int64_t{b.section}, int64_t{b.bar},
                                  int64_t{b.index}, int64_t{b.flags}}) {
        out.append(",").append(Int(value));
      }
      for (const int32_t bit : {PULSOR_BEAT_BAR_START, PULSOR_BEAT_SECTION_START, PULSOR_BEAT_LAST,
                                PULSOR_BEAT_ONSET_AT_BEAT, PULSOR_BEAT_ONSET_AT_HALF_BEAT}) {
        out += Has(b, bit) ? ",1" : ",0";
      }
      out.append(",").append(Int(b.position)).append(b.kind == BeatKind::kInserted ? ",inserted\n" : ",detected\n");
    }
    return out;
  }
};

// One line per file: its name and its tempo with two decimals, or "none" without a beat.
class TempoFormat final : public OutputFormat {
 public:
  std::string File(const Analysed& a, bool) const override {
    char tempo[32] = "none";
    if (HasTempo(a.result)) std::snprintf(tempo, sizeof tempo, "%.2f", static_cast<double>(a.result.tempo));
    return PrintableName(a.display) + "\t" + tempo + "\n";
  }
};

// Audacity's label track: start, end and label, tab-separated, seconds.
class AudacityFormat final : public OutputFormat {
 public:
  std::string File(const Analysed& a, bool) const override {
    std::string out;
    for (const Beat& b : a.result.beats) {
      out += SecondsFromMs(b.startMs) + "\t" + SecondsFromMs(b.endMs) + "\t" + BeatLabel(b) + "\n";
    }
    return out;
  }
};

// A Sonic Visualiser layer file: a time-instants layer over a one-dimensional sparse model,
// one labelled point per beat, at 44 100 frames per second. Sonic Visualiser opens it
// (File, Import Annotation Layer, or as an argument after the audio file) as it stands: the
// layer is defined with the data and placed on the current pane by the display section.
class SvlFormat final : public OutputFormat {
 public:
  std::string File(const Analysed& a, bool) const override {
    constexpr double kRate = 44100.0;
    std::vector<int64_t> frames;
    // Frames come from the beat's time in seconds rather than its milliseconds, which would limit
    // them to steps of about 44 frames. 0.5 s is frame 22050, and a negative time is moved to
    // frame 0.
    for (const Beat& b : a.result.beats) frames.push_back(std::llround(std::max(0.0, b.time) * kRate));
    // The model's extent is taken from the first and last beats, so it relies on their being in
    // time order. Without beats both ends are 0.
    const std::string first = frames.empty() ? "0" : Int(frames.front());
    const std::string last = frames.empty() ? "0" : Int(frames.back());
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE sonic-visualiser>\n"
        "<sv>\n"
        "  <data>\n"
        "    <model id=\"1\" name=\"pulsor beats\" sampleRate=\"44100\" start=\"" + first + "\" end=\"" + last +
        "\" type=\"sparse\" dimensions=\"1\" resolution=\"1\" notifyOnAdd=\"true\" dataset=\"0\" />\n"
        "    <dataset id=\"0\" dimensions=\"1\">\n";
    // One frame was pushed per beat, so frames[i] and beats[i] describe the same point.
    for (size_t i = 0; i < frames.size(); ++i) {
      out += "      <point frame=\"" + Int(frames[i]) + "\" label=\"";
      AppendXmlText(out, BeatLabel(a.result.beats[i]));
      out += "\" />\n";
    }
    // The ids tie the parts together: layer 2 names model 1, and model 1 names dataset 0. Changing
    // one means changing its references too.
    out +=
        "    </dataset>\n"
        "    <layer id=\"2\" type=\"timeinstants\" name=\"pulsor beats\" model=\"1\" />\n"
        "  </data>\n"
        "  <display>\n"
        "    <layer id=\"2\" type=\"timeinstants\" name=\"pulsor beats\" model=\"1\" />\n"
        "  </display>\n"
        "</sv>\n";
    return out;
  }
};

// One line per beat: its time in seconds and its position in the bar, from 1.
class BeatsFormat final : public OutputFormat {
 public:
  std::string File(const Analysed& a, bool) const override {
    std::string out;
    for (const Beat& b : a.result.beats) out += SecondsFromMs(b.startMs) + "\t" + Int(b.position) + "\n";
    return out;
  }
};

// One line per beat: its time in seconds, nothing else (mir_eval.io.load_events reads it; so
// does Audacity, as point labels without text).
class TimesFormat final : public OutputFormat {
 public:
  std::string File(const Analysed& a, bool) const override {
    std::string out;
    for (const Beat& b : a.result.beats) out += SecondsFromMs(b.startMs) + "\n";
    return out;
  }
};

}  // namespace

std::unique_ptr<OutputFormat> MakeFormat(Format format, bool asArray) {
  switch (format) {
    case Format::Table: return std::make_unique<TableFormat>();
    case Format::Json: return std::make_unique<JsonFormat>(asArray, false);
    case Format::Jsonl: return std::make_unique<JsonFormat>(false, true);
    case Format::Csv: return std::make_unique<CsvFormat>();
    case Format::Tempo: return std::make_unique<TempoFormat>();
    case Format::Audacity: return std::make_unique<AudacityFormat>();
    case Format::Svl: return std::make_unique<SvlFormat>();
    case Format::Beats: return std::make_unique<BeatsFormat>();
    case Format::Times: return std::make_unique<TimesFormat>();
  }
  return nullptr;
}

}  // namespace pulsor::cli
