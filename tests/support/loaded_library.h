// The shared library as a host loads it: dlopen (LoadLibrary on Windows), the two exported
// functions, dlclose.
#ifndef PULSOR_TESTS_SUPPORT_LOADED_LIBRARY_H
#define PULSOR_TESTS_SUPPORT_LOADED_LIBRARY_H

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#else
#include <dlfcn.h>
#endif

#include <string>

#include "pulsor/pulsor.h"

namespace pulsor::testing {

// Loads the library in the constructor, looks up its two exports and drops the handle in the
// destructor. A failure does not throw but leaves its text in error_, so check Loaded() before
// Allocate() or Release(), which call through pointers that are null after a failed load. Release
// every analyzer while this object still lives, because its code belongs to the library.
class LoadedLibrary {
 public:
#ifdef _WIN32
  // LoadLibraryW with the path as given; GetProcAddress's generic pointer copied bit for bit.
  explicit LoadedLibrary(const char* path) {
    handle_ = ::LoadLibraryA(path);
    if (handle_ == nullptr) {
      error_ = "LoadLibrary failed with error " + std::to_string(::GetLastError());
      return;
    }
    const FARPROC allocate = ::GetProcAddress(static_cast<HMODULE>(handle_), "AllocatePulsor");
    const FARPROC release = ::GetProcAddress(static_cast<HMODULE>(handle_), "ReleasePulsor");
    std::memcpy(&allocate_, &allocate, sizeof allocate_);
    std::memcpy(&release_, &release, sizeof release_);
    // An export that was not found is a null FARPROC and stays null through the copy, so it is
    // caught here.
    if (allocate_ == nullptr || release_ == nullptr) error_ = "the library does not export the two functions";
  }
  ~LoadedLibrary() {
    if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
  }
#else
  explicit LoadedLibrary(const char* path) {
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at a later call.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      error_ = dlerror();
      return;
    }
    allocate_ = reinterpret_cast<IBeatAnalyzer* (*)()>(dlsym(handle_, "AllocatePulsor"));
    release_ = reinterpret_cast<void (*)(IBeatAnalyzer*)>(dlsym(handle_, "ReleasePulsor"));
    // handle_ stays set on this failure, so the destructor still closes the library.
    if (allocate_ == nullptr || release_ == nullptr) error_ = "the library does not export the two functions";
  }
  ~LoadedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
#endif
  // A copy would close the same handle a second time.
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool Loaded() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  IBeatAnalyzer* Allocate() const { return allocate_(); }
  void Release(IBeatAnalyzer* analyzer) const { release_(analyzer); }

 private:
  void* handle_ = nullptr;
  IBeatAnalyzer*(PULSOR_CALL* allocate_)() = nullptr;
  void(PULSOR_CALL* release_)(IBeatAnalyzer*) = nullptr;
  std::string error_;
};

}  // namespace pulsor::testing

#endif
