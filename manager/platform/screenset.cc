/*
 * Turns a JSON definition and the files beside it into a checked Screenset. LoadScreenset() checks
 * the name, reads the definition, has ParseScreenset() validate it, and only then reads the page
 * and the assets it names. ParseScreenset() does not touch the disk, so the bodies it returns are
 * empty. The checks build on one another: the block size comes before the placements inside it,
 * and the event field before the event names that must fit it. The first failure ends the work,
 * with its reason in |problem|.
 */
#include "manager/platform/screenset.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

namespace zk::dialog {
namespace {

using Json = nlohmann::json;

// A missing member and one of another type both give nullopt, so callers report them alike.
std::optional<std::string> StringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Accepts only what the parser stores as unsigned: -1, 5.0 and "5" give nullopt. The value is
// tested as 64 bits before it is narrowed, and the cap of 1048576 keeps later sums of offset and
// width from overflowing.
std::optional<std::size_t> SizeMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto value = it->get<std::uint64_t>();
  if (value > (1u << 20)) return std::nullopt;
  return static_cast<std::size_t>(value);
}

// With no slash and no leading dot, a name such as ".." is refused, and dir / name is an entry
// directly in that directory.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
  });
}

// Suffixes are matched in lower case only, and something must stand before them: ".js" alone has
// no type.
std::optional<std::string> ContentTypeOf(std::string_view name) {
  auto ends_with = [&](std::string_view suffix) {
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".js")) return "text/javascript; charset=utf-8";
  return std::nullopt;
}

bool IsFieldName(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool ReadFile(const std::filesystem::path& path, std::string& out, std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "cannot read " + path.string();
    return false;
  }
  out.clear();
  char buffer[8192];
  // The last, short read sets the stream's fail bit but still delivers bytes, hence the test of
  // gcount(). A file of 10000 bytes comes as 8192, then 1808, then 0.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    out.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Tested as the file is read, so a huge one is given up at most one buffer past the limit.
    if (out.size() > kMaxScreensetFileBytes) {
      problem = path.string() + " is larger than the limit of a screenset file";
      return false;
    }
  }
  return true;
}

// Reads "name", "offset", "width" and the checks common to every field.
bool ParsePlacement(const Json& j, std::size_t block_size, FieldDef& field, std::string& problem) {
  auto name = StringMember(j, "name");
  auto offset = SizeMember(j, "offset");
  auto width = SizeMember(j, "width");
  if (!name || !IsFieldName(*name)) {
    problem = "a field without a proper name (upper-case letters, digits and '-')";
    return false;
  }
  field.name = *name;
  // The offset is tested first, so that the unsigned subtraction cannot wrap. In a block of 100,
  // offset 90 allows a width of 10 but not 11; offset 100 leaves room for nothing and fails.
  if (!offset || !width || *width == 0 || *offset > block_size || *width > block_size - *offset) {
    problem = "field " + field.name + ": offset and width must lie inside the data block";
    return false;
  }
  field.offset = *offset;
  field.width = *width;
  return true;
}

// Fills |field| step by step and appends to its choices, so the caller passes a fresh one and
// discards it on failure. The placement goes first because the later checks use its name and
// width.
bool ParseField(const Json& j, std::size_t block_size, FieldDef& field, std::string& problem) {
  if (!j.is_object()) {
    problem = "a field that is not an object";
    return false;
  }
  if (!ParsePlacement(j, block_size, field, problem)) return false;
  auto dir = StringMember(j, "dir");
  if (!dir || (*dir != "in" && *dir != "out" && *dir != "inout")) {
    problem = "field " + field.name + ": dir must be \"in\", \"out\" or \"inout\"";
    return false;
  }
  field.typed = *dir != "out";
  auto picture_text = StringMember(j, "picture");
  auto picture = picture_text ? ParsePicture(*picture_text) : std::nullopt;
  if (!picture) {
    problem = "field " + field.name + ": no picture, or one the run time does not know";
    return false;
  }
  if (picture->width != field.width) {
    problem = "field " + field.name + ": its picture is " + std::to_string(picture->width) +
              " characters wide, the field " + std::to_string(field.width);
    return false;
  }
  field.picture = *picture;
  if (auto it = j.find("choices"); it != j.end()) {
    if (!it->is_array() || it->empty() || it->size() > kMaxChoices ||
        picture->kind != Picture::Kind::kText) {
      problem = "field " + field.name + ": choices must be a short list of texts for a text field";
      return false;
    }
    for (const Json& choice : *it) {
      // The type is tested first, as get() throws on a value that is not a string. The size is in
      // bytes.
      if (!choice.is_string() || choice.get<std::string>().size() > field.width) {
        problem = "field " + field.name + ": every choice is a text that fits the field";
        return false;
      }
      field.choices.push_back(choice.get<std::string>());
    }
  }
  return true;
}

}  // namespace

// Searches |fields| only, so the event field is not found here. The pointer holds until |fields|
// changes.
const FieldDef* Screenset::FindField(std::string_view field_name) const {
  for (const FieldDef& f : fields)
    if (f.name == field_name) return &f;
  return nullptr;
}

const EventDef* Screenset::FindEvent(std::string_view event_name) const {
  for (const EventDef& e : events)
    if (e.name == event_name) return &e;
  return nullptr;
}

const Asset* Screenset::FindAsset(std::string_view asset_name) const {
  for (const Asset& a : assets)
    if (a.name == asset_name) return &a;
  return nullptr;
}

// Allows no dot, slash or lower-case letter; LoadScreenset() relies on this when it makes a file
// name of it.
bool IsScreensetName(std::string_view name) {
  if (name.empty() || name.size() > kMaxScreensetNameChars) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

std::optional<Screenset> ParseScreenset(std::string_view definition, std::string& problem) {
  if (definition.size() > kMaxScreensetFileBytes) {
    problem = "the definition is larger than the limit of a screenset file";
    return std::nullopt;
  }
  // The last argument turns exceptions off: bad JSON gives a discarded value, tested next.
  const Json j = Json::parse(definition.begin(), definition.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    problem = "the definition is not a JSON object";
    return std::nullopt;
  }
  Screenset s;
  s.definition = std::string(definition);

  auto name = StringMember(j, "screenset");
  if (!name || !IsScreensetName(*name)) {
    problem = "\"screenset\" must name the screenset (1 to 8 upper-case letters and digits)";
    return std::nullopt;
  }
  s.name = *name;
  auto size = SizeMember(j, "data_block_size");
  auto version = SizeMember(j, "data_block_version");
  // The size has a tighter bound here than in SizeMember(). A version of 0 is accepted, a size of
  // 0 is not.
  if (!size || *size == 0 || *size > 65535 || !version) {
    problem = "\"data_block_size\" and \"data_block_version\" are required numbers";
    return std::nullopt;
  }
  s.data_block_size = *size;
  s.data_block_version = static_cast<unsigned>(*version);

  auto page = StringMember(j, "page");
  if (!page || !IsPlainFileName(*page) || ContentTypeOf(*page) != "text/html; charset=utf-8") {
    problem = "\"page\" must name an .html file beside the definition";
    return std::nullopt;
  }
  s.page.name = *page;
  s.page.content_type = *ContentTypeOf(*page);
  if (auto it = j.find("assets"); it != j.end()) {
    if (!it->is_array() || it->size() > kMaxScreensetAssets) {
      problem = "\"assets\" must be a short list of file names";
      return std::nullopt;
    }
    for (const Json& a : *it) {
      if (!a.is_string() || !IsPlainFileName(a.get<std::string>()) ||
          !ContentTypeOf(a.get<std::string>())) {
        problem = "every asset is a plain .html, .css or .js file name";
        return std::nullopt;
      }
      // The body stays empty until LoadScreenset() reads the file.
      s.assets.push_back(Asset{.name = a.get<std::string>(),
                               .content_type = *ContentTypeOf(a.get<std::string>()),
                               .body = {}});
    }
  }

  auto event_field = j.find("event_field");
  if (event_field == j.end() || !event_field->is_object() ||
      !ParsePlacement(*event_field, s.data_block_size, s.event_field, problem)) {
    // ParsePlacement() has already given its own reason if it was reached; this text is for a
    // missing member or one that is not an object. It expects |problem| to be empty when the parse
    // begins.
    if (problem.empty()) problem = "\"event_field\" is required";
    return std::nullopt;
  }
  // The definition gives the event field no direction or picture, so it is set as typed text of
  // its full width.
  s.event_field.typed = true;
  s.event_field.picture = Picture{.kind = Picture::Kind::kText, .width = s.event_field.width};

  auto events = j.find("events");
  if (events == j.end() || !events->is_array() || events->empty() ||
      events->size() > kMaxScreensetEvents) {
    problem = "\"events\" must list the form's events";
    return std::nullopt;
  }
  for (const Json& e : *events) {
    auto event_name = e.is_object() ? StringMember(e, "name") : std::nullopt;
    // FindEvent() sees the events added so far, which makes a repeated name fail on its second
    // use.
    if (!event_name || !IsFieldName(*event_name) || event_name->size() > s.event_field.width ||
        s.FindEvent(*event_name) != nullptr) {
      problem = "every event has a unique upper-case name that fits the event field";
      return std::nullopt;
    }
    auto takes = e.find("takes_fields");
    // A missing takes_fields, or one that is not a boolean, counts as false.
    s.events.push_back(EventDef{.name = *event_name,
                                .takes_fields = takes != e.end() && takes->is_boolean() &&
                                                takes->get<bool>()});
  }

  auto fields = j.find("fields");
  if (fields == j.end() || !fields->is_array() || fields->size() > kMaxScreensetFields) {
    problem = "\"fields\" must list the form's fields";
    return std::nullopt;
  }
  for (const Json& f : *fields) {
    FieldDef field;
    if (!ParseField(f, s.data_block_size, field, problem)) return std::nullopt;
    // The event field is not in s.fields, so its name is compared separately.
    if (s.FindField(field.name) != nullptr || field.name == s.event_field.name) {
      problem = "field " + field.name + " is defined twice";
      return std::nullopt;
    }
    s.fields.push_back(std::move(field));
  }

  // The run time writes typed fields and the event into the block: no two
  // of them may share a character.
  std::vector<const FieldDef*> written{&s.event_field};
  for (const FieldDef& f : s.fields)
    if (f.typed) written.push_back(&f);
  std::sort(written.begin(), written.end(),
            [](const FieldDef* a, const FieldDef* b) { return a->offset < b->offset; });
  // Comparing neighbours is enough: a field that reaches over a later one also reaches over the
  // next in order, as widths are at least 1. Offset 10 with width 5 ends at 15, so a next offset
  // of 15 passes and 14 fails.
  for (std::size_t i = 1; i < written.size(); ++i) {
    if (written[i - 1]->offset + written[i - 1]->width > written[i]->offset) {
      problem = "fields " + written[i - 1]->name + " and " + written[i]->name + " overlap";
      return std::nullopt;
    }
  }
  return s;
}

std::optional<Screenset> LoadScreenset(const std::filesystem::path& dir, std::string_view name,
                                       std::string& problem) {
  // Checked before the name becomes part of a path.
  if (!IsScreensetName(name)) {
    problem = "not a screenset name";
    return std::nullopt;
  }
  std::string definition;
  if (!ReadFile(dir / (std::string(name) + ".json"), definition, problem)) return std::nullopt;
  auto s = ParseScreenset(definition, problem);
  if (!s) return std::nullopt;
  // Keeps file name and content in step: A.json must define screenset A.
  if (s->name != name) {
    problem = "the definition names screenset " + s->name + ", not " + std::string(name);
    return std::nullopt;
  }
  // The page and asset names passed IsPlainFileName() in the parse. The size limit applies to each
  // file by itself, and one unreadable file fails the whole load.
  if (!ReadFile(dir / s->page.name, s->page.body, problem)) return std::nullopt;
  for (Asset& a : s->assets)
    if (!ReadFile(dir / a.name, a.body, problem)) return std::nullopt;
  return s;
}

}  // namespace zk::dialog
