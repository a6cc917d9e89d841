#include "pricing/calc_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace zk {
namespace {

constexpr int kRtldFlags = RTLD_NOW | RTLD_LOCAL;

// The directory of the object holding this code, absolute, with a trailing
// '/'; empty when it is not known. Worked out once, when the object is
// loaded: an object found through a relative path (a relative
// LD_LIBRARY_PATH entry) lies below the directory that was current then,
// not below whatever directory the program has moved to by its first claim.
char g_own_dir[PATH_MAX];

__attribute__((constructor)) void FindOwnDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&FindOwnDirectory), &info) == 0 || info.dli_fname == nullptr)
    return;
  const char* slash = std::strrchr(info.dli_fname, '/');
  if (slash == nullptr) return;
  char dir[PATH_MAX];
  const std::size_t len = static_cast<std::size_t>(slash - info.dli_fname);
  if (len + 1 >= sizeof dir) return;
  std::memcpy(dir, info.dli_fname, len);
  dir[len] = '\0';
  char absolute[PATH_MAX];
  if (realpath(len == 0 ? "/" : dir, absolute) == nullptr) return;
  std::size_t abs_len = std::strlen(absolute);
  if (abs_len + 2 > sizeof g_own_dir) return;
  std::memcpy(g_own_dir, absolute, abs_len);
  if (absolute[abs_len - 1] != '/') g_own_dir[abs_len++] = '/';
  g_own_dir[abs_len] = '\0';
}

// Writes the text into `out` as far as it fits, always terminated.
template <typename... Args>
void Say(char* out, std::size_t out_size, fmt::format_string<Args...> format, Args&&... args) {
  if (out_size == 0) return;
  const auto end = fmt::format_to_n(out, out_size - 1, format, std::forward<Args>(args)...);
  out[std::min(end.size, out_size - 1)] = '\0';
}

std::string_view LoaderText() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

}  // namespace

Status LoadEntryByName(const char* name, CalcEntry& entry) {
  const std::size_t name_len = strnlen(name, kCalcNameLen + 1);
  if (name_len == 0 || name_len > kCalcNameLen) {
    return Status::Error(fmt::format("calculator name '{}' is not 1 to 8 characters",
                                     std::string_view(name, std::min<std::size_t>(name_len, kCalcNameLen))));
  }
  char file[kCalcNameLen + 8];
  Say(file, sizeof file, "lib{}.so", name);

  // The private directory, then the own directory, then the loader's
  // search; the reason gives the loader's words of every place that failed.
  void* handle = nullptr;
  fmt::memory_buffer failures;
  if (g_own_dir[0] != '\0') {
    for (const std::string_view sub : {std::string_view(ZK_CALCULATOR_DIR "/"), std::string_view()}) {
      char path[PATH_MAX];
      const auto end = fmt::format_to_n(path, sizeof path - 1, "{}{}{}", g_own_dir, sub, file);
      if (end.size >= sizeof path) continue;
      path[end.size] = '\0';
      handle = dlopen(path, kRtldFlags);
      if (handle != nullptr) break;
      fmt::format_to(std::back_inserter(failures), "{}; ", LoaderText());
    }
  }
  if (handle == nullptr) {
    handle = dlopen(file, kRtldFlags);
    if (handle == nullptr) {
      return Status::Error(fmt::format("cannot load calculator {}: {}{}", name,
                                       std::string_view(failures.data(), failures.size()), LoaderText()));
    }
  }
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    Status missing = Status::Error(fmt::format("calculator library {} has no entry {}: {}", file, name, LoaderText()));
    dlclose(handle);
    return missing;
  }
  static_assert(sizeof entry == sizeof symbol);
  std::memcpy(&entry, &symbol, sizeof entry);
  return Status::Ok();
}

Status LoadCalculator(int calc, CalcEntry& entry) {
  if (calc < 0 || calc >= kCalcCount) return Status::Error(fmt::format("no calculator number {}", calc));
  return LoadEntryByName(kCalcNameTable[calc], entry);
}

}  // namespace zk
