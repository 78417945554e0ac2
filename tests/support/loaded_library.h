// The shared library as a host loads it: dlopen, the two exported functions, dlclose.
//
// The libraries it pulls in (FFmpeg and what FFmpeg links) stay loaded after dlclose. Some
// of them allocate when they are loaded and free nothing when they are unloaded, which
// LeakSanitizer then reports as leaks of an unknown module. Keeping them loaded leaves
// those allocations reachable; the library itself is still unloaded, so anything it leaves
// behind is still reported.
#ifndef PULSOR_TESTS_SUPPORT_LOADED_LIBRARY_H
#define PULSOR_TESTS_SUPPORT_LOADED_LIBRARY_H

#include <dlfcn.h>
#include <link.h>

#include <string>

#include "pulsor/pulsor.h"

namespace pulsor::testing {

// Marks every object loaded in the process but the one of handle as never to be unloaded.
inline void KeepOtherLoadedObjects(void* handle) {
  link_map* own = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr) return;
  link_map* first = own;
  while (first->l_prev != nullptr) first = first->l_prev;
  for (link_map* object = first; object != nullptr; object = object->l_next) {
    if (object == own || object->l_name == nullptr || object->l_name[0] == '\0') continue;
    if (void* again = dlopen(object->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(again);
  }
}

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* path) {
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      error_ = dlerror();
      return;
    }
    KeepOtherLoadedObjects(handle_);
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
  void* Handle() const { return handle_; }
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
