/*
 * Turns the JSON text of a screenset definition into a checked Screenset and reads the page and
 * asset files named in it into memory. ParseScreenset works on the text alone. LoadScreenset reads
 * the definition from a directory, parses it, then fills in the file bodies. The parsing steps run
 * in a fixed order, because later ones rely on the block size and event field that earlier ones
 * stored. Both functions build a local Screenset and move it to the caller only at the end, so a
 * failure leaves the caller's object as it was.
 */
#include "manager/platform/screenset.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>

namespace zk::dialog {
namespace {

using Json = nlohmann::json;

std::optional<std::string> StringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a non-negative JSON integer counts: -1, 4.5 and "4" all give nullopt, the same as a missing
// key. The cap of 1048576 keeps later sums of an offset and a width far from overflow.
std::optional<std::size_t> SizeMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto value = it->get<std::uint64_t>();
  if (value > (1u << 20)) return std::nullopt;
  return static_cast<std::size_t>(value);
}

// With no slash and no leading dot allowed, the name can only mean an entry directly in the
// screenset's directory: "../a.html" fails on its first character, "a/b.css" on the slash.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
  });
}

// The match is case-sensitive and needs something before the suffix, so "PAGE.HTML" and ".css"
// have no type. Callers also use nullopt to refuse a file.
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

Status ReadFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error("cannot read " + path.string());
  out.clear();
  char buffer[8192];
  // The last read usually comes up short and fails, yet leaves bytes in the buffer; gcount() keeps
  // them. A file of 10000 bytes arrives as 8192, then 1808, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    out.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (out.size() > kMaxScreensetFileBytes)
      return Status::Error(path.string() + " is larger than the limit of a screenset file");
  }
  return Status::Ok();
}

// Reads "name", "offset", "width" and the checks common to every field.
Status ParsePlacement(const Json& j, std::size_t block_size, FieldDef& field) {
  auto name = StringMember(j, "name");
  auto offset = SizeMember(j, "offset");
  auto width = SizeMember(j, "width");
  if (!name || !IsFieldName(*name))
    return Status::Error("a field without a proper name (upper-case letters, digits and '-')");
  // Stored before the placement is judged, so that the messages from here on can name the field.
  field.name = *name;
  // The offset is compared first so that the unsigned subtraction cannot wrap. In a block of 100,
  // offset 90 with width 10 fits, and width 11 is refused.
  if (!offset || !width || *width == 0 || *offset > block_size || *width > block_size - *offset)
    return Status::Error("field " + field.name + ": offset and width must lie inside the data block");
  field.offset = *offset;
  field.width = *width;
  return Status::Ok();
}

// Reads "choices", the only values of a text field.
Status ParseChoices(const Json& choices, FieldDef& field) {
  // Needs the field's picture and width already set, which is why ParseField calls this last.
  if (!choices.is_array() || choices.empty() || choices.size() > kMaxChoices ||
      field.picture.kind != Picture::Kind::kText)
    return Status::Error("field " + field.name + ": choices must be a short list of texts for a text field");
  for (const Json& choice : choices) {
    if (!choice.is_string() || choice.get<std::string>().size() > field.width)
      return Status::Error("field " + field.name + ": every choice is a text that fits the field");
    field.choices.push_back(choice.get<std::string>());
  }
  return Status::Ok();
}

Status ParseField(const Json& j, std::size_t block_size, FieldDef& field) {
  if (!j.is_object()) return Status::Error("a field that is not an object");
  if (Status s = ParsePlacement(j, block_size, field); !s.ok()) return s;
  auto dir = StringMember(j, "dir");
  if (!dir || (*dir != "in" && *dir != "out" && *dir != "inout"))
    return Status::Error("field " + field.name + ": dir must be \"in\", \"out\" or \"inout\"");
  // Both "in" and "inout" count as typed. An "out" field is not, which exempts it from
  // CheckWrittenFieldsApart.
  field.typed = *dir != "out";
  auto picture_text = StringMember(j, "picture");
  // A missing picture and one that ParsePicture rejects both end as nullopt and share one message.
  auto picture = picture_text ? ParsePicture(*picture_text) : std::nullopt;
  if (!picture) return Status::Error("field " + field.name + ": no picture, or one the run time does not know");
  if (picture->width != field.width) {
    return Status::Error("field " + field.name + ": its picture is " + std::to_string(picture->width) +
                         " characters wide, the field " + std::to_string(field.width));
  }
  field.picture = *picture;
  if (auto it = j.find("choices"); it != j.end()) return ParseChoices(*it, field);
  return Status::Ok();
}

// The pieces of a definition, each read into `s` in this order.

// "screenset", "data_block_size" and "data_block_version".
Status ParseNameAndBlock(const Json& j, Screenset& s) {
  auto name = StringMember(j, "screenset");
  if (!name || !IsScreensetName(*name))
    return Status::Error("\"screenset\" must name the screenset (1 to 8 upper-case letters and digits)");
  s.name = *name;
  auto size = SizeMember(j, "data_block_size");
  auto version = SizeMember(j, "data_block_version");
  // Tighter than SizeMember's own cap: the block holds 1 to 65535 characters. The version may be 0
  // but must be present.
  if (!size || *size == 0 || *size > 65535 || !version)
    return Status::Error("\"data_block_size\" and \"data_block_version\" are required numbers");
  s.data_block_size = *size;
  s.data_block_version = static_cast<unsigned>(*version);
  return Status::Ok();
}

// "page" and "assets": the names of the page files.
Status ParsePageFiles(const Json& j, Screenset& s) {
  // A name without a known type compares unequal to the HTML type, so past this test ContentTypeOf
  // is sure to hold a value.
  auto page = StringMember(j, "page");
  if (!page || !IsPlainFileName(*page) || ContentTypeOf(*page) != "text/html; charset=utf-8")
    return Status::Error("\"page\" must name an .html file beside the definition");
  s.page.name = *page;
  s.page.content_type = *ContentTypeOf(*page);
  auto it = j.find("assets");
  if (it == j.end()) return Status::Ok();
  if (!it->is_array() || it->size() > kMaxScreensetAssets)
    return Status::Error("\"assets\" must be a short list of file names");
  for (const Json& a : *it) {
    // The type test must stay first: get<std::string>() throws on a JSON value that is not a
    // string.
    if (!a.is_string() || !IsPlainFileName(a.get<std::string>()) || !ContentTypeOf(a.get<std::string>()))
      return Status::Error("every asset is a plain .html, .css or .js file name");
    // The body stays empty here; LoadScreenset fills it.
    s.assets.push_back(
        Asset{.name = a.get<std::string>(), .content_type = *ContentTypeOf(a.get<std::string>()), .body = {}});
  }
  return Status::Ok();
}

// "event_field" and "events".
Status ParseEvents(const Json& j, Screenset& s) {
  auto event_field = j.find("event_field");
  if (event_field == j.end() || !event_field->is_object()) return Status::Error("\"event_field\" is required");
  if (Status placed = ParsePlacement(*event_field, s.data_block_size, s.event_field); !placed.ok()) return placed;
  // The definition gives the event field no direction or picture of its own, so it is set up as
  // typed text exactly as wide as its place in the block.
  s.event_field.typed = true;
  s.event_field.picture = Picture{.kind = Picture::Kind::kText, .width = s.event_field.width};

  auto events = j.find("events");
  if (events == j.end() || !events->is_array() || events->empty() || events->size() > kMaxScreensetEvents)
    return Status::Error("\"events\" must list the form's events");
  for (const Json& e : *events) {
    // An entry that is not an object becomes nullopt and is refused below, before its other
    // members are looked up. FindEvent sees the events already added, so a repeated name fails at
    // its second appearance.
    auto event_name = e.is_object() ? StringMember(e, "name") : std::nullopt;
    if (!event_name || !IsFieldName(*event_name) || event_name->size() > s.event_field.width ||
        s.FindEvent(*event_name) != nullptr)
      return Status::Error("every event has a unique upper-case name that fits the event field");
    auto takes = e.find("takes_fields");
    s.events.push_back(EventDef{.name = *event_name,
                                .takes_fields = takes != e.end() && takes->is_boolean() && takes->get<bool>()});
  }
  return Status::Ok();
}

// "fields", after the event field.
Status ParseFields(const Json& j, Screenset& s) {
  auto fields = j.find("fields");
  // Unlike the events, the list of fields may be empty, but it must be there.
  if (fields == j.end() || !fields->is_array() || fields->size() > kMaxScreensetFields)
    return Status::Error("\"fields\" must list the form's fields");
  for (const Json& f : *fields) {
    FieldDef field;
    if (Status parsed = ParseField(f, s.data_block_size, field); !parsed.ok()) return parsed;
    if (s.FindField(field.name) != nullptr || field.name == s.event_field.name)
      return Status::Error("field " + field.name + " is defined twice");
    s.fields.push_back(std::move(field));
  }
  return Status::Ok();
}

// The run time writes typed fields and the event into the block: no two
// of them may share a character.
Status CheckWrittenFieldsApart(const Screenset& s) {
  std::vector<const FieldDef*> written{&s.event_field};
  for (const FieldDef& f : s.fields)
    if (f.typed) written.push_back(&f);
  std::sort(written.begin(), written.end(),
            [](const FieldDef* a, const FieldDef* b) { return a->offset < b->offset; });
  // Comparing neighbours is enough, since the list is sorted by offset and no width is 0. A field
  // at 0 of width 8 may be followed by one at 8; one at 7 overlaps, as 0 + 8 > 7.
  for (std::size_t i = 1; i < written.size(); ++i) {
    if (written[i - 1]->offset + written[i - 1]->width > written[i]->offset)
      return Status::Error("fields " + written[i - 1]->name + " and " + written[i]->name + " overlap");
  }
  return Status::Ok();
}

}  // namespace

// The pointer leads into the fields vector and holds only until that vector changes. While
// parsing, a result other than null means a duplicate.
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

bool IsScreensetName(std::string_view name) {
  if (name.empty() || name.size() > kMaxScreensetNameChars) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

Status ParseScreenset(std::string_view definition, Screenset& screenset) {
  if (definition.size() > kMaxScreensetFileBytes)
    return Status::Error("the definition is larger than the limit of a screenset file");
  // The last argument turns exceptions off: malformed text yields a discarded value, tested next.
  const Json j = Json::parse(definition.begin(), definition.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Status::Error("the definition is not a JSON object");
  Screenset s;
  s.definition = std::string(definition);
  for (Status (*parse)(const Json&, Screenset&) : {&ParseNameAndBlock, &ParsePageFiles, &ParseEvents, &ParseFields})
    if (Status parsed = parse(j, s); !parsed.ok()) return parsed;
  if (Status apart = CheckWrittenFieldsApart(s); !apart.ok()) return apart;
  screenset = std::move(s);
  return Status::Ok();
}

Status LoadScreenset(const std::filesystem::path& dir, std::string_view name, Screenset& screenset) {
  // Checked before the name becomes part of a path; letters and digits alone cannot lead out of
  // the directory.
  if (!IsScreensetName(name)) return Status::Error("not a screenset name");
  std::string definition;
  if (Status read = ReadFile(dir / (std::string(name) + ".json"), definition); !read.ok()) return read;
  Screenset s;
  if (Status parsed = ParseScreenset(definition, s); !parsed.ok()) return parsed;
  // A file AB.json that calls itself CD is refused, so the name asked for and the name stored
  // always agree.
  if (s.name != name)
    return Status::Error("the definition names screenset " + s.name + ", not " + std::string(name));
  if (Status read = ReadFile(dir / s.page.name, s.page.body); !read.ok()) return read;
  // One unreadable asset refuses the whole screenset, so a loaded one has every body it lists.
  for (Asset& asset : s.assets)
    if (Status read = ReadFile(dir / asset.name, asset.body); !read.ok()) return read;
  screenset = std::move(s);
  return Status::Ok();
}

}  // namespace zk::dialog
