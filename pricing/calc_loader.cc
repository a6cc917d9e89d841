#include "pricing/calc_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>

namespace zk {
namespace {

constexpr int kRtldFlags = RTLD_NOW | RTLD_LOCAL;
constexpr std::size_t kLoaderTextSize = 256;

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

void CopyLoaderText(char* out, std::size_t out_size) {
  const char* text = dlerror();
  std::snprintf(out, out_size, "%s", text != nullptr ? text : "unknown loader error");
}

}  // namespace

CalcEntry LoadEntryByName(const char* name, char* why, std::size_t why_size) {
  const std::size_t name_len = strnlen(name, kCalcNameLen + 1);
  if (name_len == 0 || name_len > kCalcNameLen) {
    std::snprintf(why, why_size, "calculator name '%.8s' is not 1 to 8 characters", name);
    return nullptr;
  }
  char file[kCalcNameLen + 8];
  std::snprintf(file, sizeof file, "lib%s.so", name);

  void* handle = nullptr;
  char own_text[kLoaderTextSize] = "";
  char path[PATH_MAX];
  if (g_own_dir[0] != '\0' && std::strlen(g_own_dir) + sizeof file <= sizeof path) {
    std::snprintf(path, sizeof path, "%s%s", g_own_dir, file);
    handle = dlopen(path, kRtldFlags);
    if (handle == nullptr) CopyLoaderText(own_text, sizeof own_text);
  }
  if (handle == nullptr) {
    handle = dlopen(file, kRtldFlags);
    if (handle == nullptr) {
      char search_text[kLoaderTextSize];
      CopyLoaderText(search_text, sizeof search_text);
      if (own_text[0] != '\0') {
        std::snprintf(why, why_size, "cannot load calculator %s: %s; %s", name, own_text, search_text);
      } else {
        std::snprintf(why, why_size, "cannot load calculator %s: %s", name, search_text);
      }
      return nullptr;
    }
  }
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    char text[kLoaderTextSize];
    CopyLoaderText(text, sizeof text);
    std::snprintf(why, why_size, "calculator library %s has no entry %s: %s", file, name, text);
    dlclose(handle);
    return nullptr;
  }
  CalcEntry entry;
  static_assert(sizeof entry == sizeof symbol);
  std::memcpy(&entry, &symbol, sizeof entry);
  return entry;
}

CalcEntry LoadCalculator(int calc, char* why, std::size_t why_size) {
  if (calc < 0 || calc >= kCalcCount) {
    std::snprintf(why, why_size, "no calculator number %d", calc);
    return nullptr;
  }
  return LoadEntryByName(kCalcNameTable[calc], why, why_size);
}

}  // namespace zk
