// A screenset: the definition of one form, read from files beside the
// program. "<dir>/<NAME>.json" binds every field of the form to its place in
// the data block (offset, width, direction, picture) and names the events
// and the page files; the page files (HTML, CSS, JavaScript) lie in the same
// directory. Everything is read once, at start, and checked:
//  - offsets and widths lie inside the data block, and each width is its
//    picture's width;
//  - fields the user types into do not overlap one another or the event;
//  - names are unique; file names are plain names with a known type;
//  - sizes and counts stay below the limits below.
//
// Definition format (JSON object; other members are for the page only):
//   "screenset": name, "data_block_version": n, "data_block_size": n,
//   "page": file, "assets": [file...],
//   "event_field": {"name", "offset", "width"},
//   "events": [{"name", "takes_fields": bool}...],
//   "fields": [{"name", "offset", "width", "dir": "in"|"out"|"inout",
//               "picture", "choices": [text...]}...]
#ifndef ZK_MANAGER_PLATFORM_SCREENSET_H_
#define ZK_MANAGER_PLATFORM_SCREENSET_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "manager/platform/picture.h"

namespace zk::dialog {

inline constexpr std::size_t kMaxScreensetFields = 256;
inline constexpr std::size_t kMaxScreensetEvents = 16;
inline constexpr std::size_t kMaxScreensetAssets = 16;
inline constexpr std::size_t kMaxChoices = 16;
inline constexpr std::size_t kMaxScreensetFileBytes = 1 << 20;
inline constexpr std::size_t kMaxScreensetNameChars = 8;

struct FieldDef {
  std::string name;
  std::size_t offset = 0;
  std::size_t width = 0;
  bool typed = false;  // "in" or "inout": the user types into it
  Picture picture;
  std::vector<std::string> choices;
};

struct EventDef {
  std::string name;
  bool takes_fields = false;  // the typed fields are checked and written with it
};

struct Asset {
  std::string name;          // as the page asks for it
  std::string content_type;
  std::string body;
};

struct Screenset {
  std::string name;
  std::size_t data_block_size = 0;
  unsigned data_block_version = 0;
  std::string definition;    // the definition file as read, for the page
  Asset page;
  std::vector<Asset> assets;
  FieldDef event_field;
  std::vector<EventDef> events;
  std::vector<FieldDef> fields;

  const FieldDef* FindField(std::string_view field_name) const;
  const EventDef* FindEvent(std::string_view event_name) const;
  const Asset* FindAsset(std::string_view asset_name) const;
};

// True for a screenset name the run time accepts: 1 to 8 characters of
// upper-case letters and digits.
bool IsScreensetName(std::string_view name);

// Parses and checks a definition (its page files are not read) into
// |screenset|, which is left as it was on failure.
Status ParseScreenset(std::string_view definition, Screenset& screenset);

// Reads "<dir>/<name>.json" and the page files it names into |screenset|,
// which is left as it was on failure.
Status LoadScreenset(const std::filesystem::path& dir, std::string_view name, Screenset& screenset);

}  // namespace zk::dialog

#endif  // ZK_MANAGER_PLATFORM_SCREENSET_H_
