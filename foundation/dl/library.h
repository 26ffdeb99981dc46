#pragma once
// A shared library opened at run time (dlopen) instead of linked, for a
// library that only some calls of a program need: until it is opened, none
// of its pages, relocations or constructors cost the program anything.
#include <dlfcn.h>

#include <string>

#include <fmt/format.h>

namespace hesk::dl {

class Library {
 public:
  // Opens `name` (a soname such as "libcurl.so.4"); error() says why when it
  // could not be opened.
  explicit Library(const char* name) : handle_(::dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
      const char* why = ::dlerror();
      error_ = fmt::format("cannot load {}: {}", name, why ? why : "unknown reason");
    }
  }
  // Closes the library unless Keep() was called: whatever it handed out must
  // be gone by then.
  ~Library() {
    if (handle_ && !kept_) ::dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Empty when the library is open.
  const std::string& error() const { return error_; }
  // The library stays loaded for the rest of the program.
  void Keep() { kept_ = true; }

  // Sets `to` to the function `symbol` (also found in the library's own
  // dependencies); false when the library is not open or lacks it.
  template <class F>
  bool Resolve(const char* symbol, F& to) const {
    to = handle_ ? reinterpret_cast<F>(::dlsym(handle_, symbol)) : nullptr;
    return to != nullptr;
  }

 private:
  void* handle_;
  bool kept_ = false;
  std::string error_;
};

}  // namespace hesk::dl
