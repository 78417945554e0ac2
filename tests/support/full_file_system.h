// A small file system that fills up: a tmpfs of a few KiB mounted in a mount namespace of
// a child process of its own (so that nothing outside sees it and it goes with the child).
// Root may make one; other users where the system lets them make a user namespace.
#ifndef PULSOR_TESTS_SUPPORT_FULL_FILE_SYSTEM_H
#define PULSOR_TESTS_SUPPORT_FULL_FILE_SYSTEM_H

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace pulsor::test {

struct FullFileSystemRun {
  bool ran = false;      // false: no such file system could be made here (why says why)
  bool crashed = false;  // the child died or answered nothing: a failure, not a skip
  std::string why;
  std::string output;    // what body answered
};

// Runs body in a child process that sees a tmpfs of `bytes` bytes at mountPoint (an empty
// folder) and answers what body returned. The child is forked, so body must not rely on
// threads of this process.
inline FullFileSystemRun OnAFullFileSystem(const std::filesystem::path& mountPoint, size_t bytes,
                                           const std::function<std::string()>& body) {
  FullFileSystemRun run;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) {
    run.why = "pipe failed";
    return run;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    const auto answer = [&](const std::string& text) {
      (void)!::write(pipeEnds[1], text.data(), text.size());
      ::_exit(0);
    };
    const uid_t uid = ::geteuid();
    if (::unshare(CLONE_NEWNS) != 0 && (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || uid == 0)) {
      answer(std::string("SKIP no mount namespace: ") + std::strerror(errno));
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      answer(std::string("SKIP no tmpfs: ") + std::strerror(errno));
    }
    answer("RAN " + body());
  }
  ::close(pipeEnds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeEnds[0]);
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.crashed = true;
    run.why = "the child failed: " + text;
    return run;
  }
  if (text.rfind("SKIP ", 0) == 0) {
    run.why = text.substr(5);
  } else if (text.rfind("RAN ", 0) == 0) {
    run.ran = true;
    run.output = text.substr(4);
  } else {
    run.crashed = true;
    run.why = "the child answered nothing";
  }
  return run;
}

}  // namespace pulsor::test

#endif
