// Running the built pulsor binary from a test: WAV files made from generated drum signals,
// and a child process with its output captured.
#ifndef PULSOR_TESTS_CLI_CLI_SUPPORT_H
#define PULSOR_TESTS_CLI_CLI_SUPPORT_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/signals.h"
#include "support/temp_folder.h"
#include "support/wave_file.h"

extern char** environ;

namespace pulsor::cli_test {

namespace fs = std::filesystem;

using test::TempFolder;
using test::WriteText;

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// 16-bit stereo PCM at 44 100 Hz, scaled so that the peak sits at 0.8 of full scale.
inline void WriteWav(const fs::path& path, const signals::StereoSignal& signal) {
  const float peak = signals::Peak(signal);
  const float scale = peak > 0.0f ? 0.8f / peak : 0.0f;
  test::WaveFile wave;
  wave.formatTag = 1;  // PCM
  wave.channels = 2;
  wave.sampleRate = signals::kRate;
  wave.bitsPerSample = 16;
  wave.data = test::Pcm16Samples({signal.left, signal.right}, [scale](float v) {
    return static_cast<int16_t>(std::lround(std::clamp(v * scale, -1.0f, 1.0f) * 32767.0f));
  });
  test::WriteBytes(path, test::MakeWave(wave));
}

// Kick on 1 and 3, snare on 2 and 4, hi-hat eighths, at bpm; louder from half-way on, so
// that the analysis finds more than one section.
inline signals::StereoSignal DrumLoop(double bpm, double seconds, uint64_t seed) {
  using signals::Drum;
  signals::StereoSignal signal = signals::Silence(seconds);
  signals::Prng prng(seed);
  const double half = seconds / 2.0;
  signals::AddEvery(signal, Drum::Kick, bpm, 2.0, 0.0, 0.0, seconds, 0.9f, prng);
  signals::AddEvery(signal, Drum::Snare, bpm, 2.0, 1.0, half, seconds, 0.7f, prng);
  signals::AddEvery(signal, Drum::HiHat, bpm, 0.5, 0.0, 0.0, half, 0.2f, prng);
  signals::AddEvery(signal, Drum::HiHat, bpm, 0.5, 0.0, half, seconds, 0.45f, prng);
  return signal;
}

struct RunResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
  bool cueSeen = false;  // interruptWhen held while the tool ran
  std::optional<std::chrono::steady_clock::time_point> signalledAt{};  // when interruptSignal was sent
};

struct RunSettings {
  fs::path workingFolder;                            // empty: the test's own
  std::map<std::string, std::optional<std::string>> environment;  // set, or (nullopt) unset
  std::optional<std::chrono::milliseconds> interruptAfter;       // send interruptSignal then
  // Sends interruptSignal as soon as what the tool wrote to standard error so far satisfies
  // it; with interruptAfter too, that is the latest moment (sent then, the cue not seen).
  std::function<bool(const std::string& err)> interruptWhen;
  int interruptSignal = SIGINT;
  bool errorToTerminal = false;  // standard error on a pseudo-terminal (read back into err)
};

// Empty when a pseudo-terminal can be opened here, both of its sides; else why not (a
// container without /dev/pts has none).
inline std::string WhyNoPseudoTerminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return std::string("posix_openpt: ") + std::strerror(errno);
  std::string problem;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    problem = std::string("grantpt/unlockpt: ") + std::strerror(errno);
  } else if (const char* name = ::ptsname(master); name == nullptr) {
    problem = std::string("ptsname: ") + std::strerror(errno);
  } else if (const int slave = ::open(name, O_RDWR | O_NOCTTY); slave < 0) {
    problem = std::string("open ") + name + ": " + std::strerror(errno);
  } else {
    ::close(slave);
  }
  ::close(master);
  return problem;
}

// Runs the binary with args, standard input empty, and waits for it.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const RunSettings& settings = {}) {
  TempFolder capture;
  const fs::path outPath = capture / "out";
  const fs::path errPath = capture / "err";
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (settings.environment.count(name) == 0) environment.push_back(entry);
  }
  for (const auto& [name, value] : settings.environment) {
    if (value) environment.push_back(name + "=" + *value);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int terminal = -1;
  std::string terminalName;
  if (settings.errorToTerminal) {
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) return {};
    terminalName = ::ptsname(terminal);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = terminal >= 0 ? ::open(terminalName.c_str(), O_RDWR | O_NOCTTY)
                                  : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(127);
    if (!settings.workingFolder.empty() && ::chdir(settings.workingFolder.c_str()) != 0) _exit(127);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  RunResult result;
  if (child < 0) return result;
  // The terminal is drained while the child runs, so that it never blocks on a full one.
  std::string terminalText;
  std::mutex terminalMutex;
  std::thread drain;
  if (terminal >= 0) {
    drain = std::thread([&] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0) {
          std::lock_guard<std::mutex> lock(terminalMutex);
          terminalText.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          break;  // EIO once the child has closed its side
        }
      }
    });
  }
  const auto sendSignal = [&] {
    ::kill(child, settings.interruptSignal);
    result.signalledAt = std::chrono::steady_clock::now();
  };
  int status = 0;
  bool ended = false;
  if (settings.interruptWhen) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      if (::waitpid(child, &status, WNOHANG) == child) {
        ended = true;
        break;
      }
      std::string err;
      if (terminal >= 0) {
        std::lock_guard<std::mutex> lock(terminalMutex);
        err = terminalText;
      } else {
        err = ReadText(errPath);
      }
      if (settings.interruptWhen(err)) {
        result.cueSeen = true;
        sendSignal();
        break;
      }
      if (settings.interruptAfter && std::chrono::steady_clock::now() - start >= *settings.interruptAfter) {
        sendSignal();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } else if (settings.interruptAfter) {
    std::this_thread::sleep_for(*settings.interruptAfter);
    sendSignal();
  }
  while (!ended && ::waitpid(child, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = ReadText(outPath);
  if (terminal >= 0) {
    drain.join();
    ::close(terminal);
    result.err = terminalText;
  } else {
    result.err = ReadText(errPath);
  }
  return result;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    const size_t to = text.find(separator, from);
    fields.push_back(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
    if (to == std::string::npos) return fields;
    from = to + 1;
  }
}

// Every regular file under folder, relative to it.
inline std::vector<std::string> FilesUnder(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), folder).native());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace pulsor::cli_test

#endif
