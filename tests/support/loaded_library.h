// The shared library as a host loads it: dlopen, the two exported functions, dlclose.
#ifndef PULSOR_TESTS_SUPPORT_LOADED_LIBRARY_H
#define PULSOR_TESTS_SUPPORT_LOADED_LIBRARY_H

#include <dlfcn.h>

#include <string>

#include "pulsor/pulsor.h"

namespace pulsor::testing {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* path) {
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      error_ = dlerror();
      return;
    }
    allocate_ = reinterpret_cast<IBeatAnalyzer* (*)()>(dlsym(handle_, "AllocatePulsor"));
    release_ = reinterpret_cast<void (*)(IBeatAnalyzer*)>(dlsym(handle_, "ReleasePulsor"));
    if (allocate_ == nullptr || release_ == nullptr) error_ = "the library does not export the two functions";
  }
  ~LoadedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool Loaded() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  IBeatAnalyzer* Allocate() const { return allocate_(); }
  void Release(IBeatAnalyzer* analyzer) const { release_(analyzer); }

 private:
  void* handle_ = nullptr;
  IBeatAnalyzer* (*allocate_)() = nullptr;
  void (*release_)(IBeatAnalyzer*) = nullptr;
  std::string error_;
};

}  // namespace pulsor::testing

#endif
