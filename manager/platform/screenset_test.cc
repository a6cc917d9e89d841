/*
 * Checks the definition loader from two sides: the real ZELKGUI files against the layout the
 * compiler gives FormDataBlock, and small made-up definitions against the parser's rules. The
 * first side loads from ZK_SCREENSET_DIR and compares offset, width and direction field by field
 * with a table built by offsetof and sizeof, so a change to the struct or to the JSON alone makes
 * a test fail. The second side builds its JSON text through one helper and passes it straight to
 * ParseScreenset, without files. The tests share no state, as each fills its own Screenset.
 */
#include "manager/platform/screenset.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "manager/form_block.h"

namespace zk::dialog {
namespace {

// Where the form block puts each field the screenset binds.
struct Binding {
  // The name as the JSON spells it, which is the key FindField is asked for.
  const char* name;
  std::size_t offset;
  std::size_t width;
  // True for a field the user types into, "in" or "inout" in the JSON; the table does not tell
  // those two apart.
  bool typed;
};

// Takes offset and width from the struct itself, so a member that moves or grows changes the
// expected values without an edit here.
#define ZK_BIND(name, member, typed) \
  Binding { name, offsetof(FormDataBlock, member), sizeof(FormDataBlock::member), typed }
// Binds one element of an array member. k counts from 0 while the field names count from 1:
// FORM-MSA-AMOUNT-2 is msa_amount[1], one element width past the start of the array.
#define ZK_BIND_AT(name, member, k, typed) \
  Binding { name, offsetof(FormDataBlock, member) + (k) * sizeof(FormDataBlock::member[0]), \
            sizeof(FormDataBlock::member[0]), typed }

// A new field needs a row here as well as in the JSON, since the number of rows is compared too.
// The order of rows is free, because fields are looked up by name. The ten rows marked true are
// the fields the user types into.
const Binding kBindings[] = {
    ZK_BIND("FORM-PROVIDER-TYPE", provider_type, true),
    ZK_BIND("FORM-MSA-CODE", msa_code, true),
    ZK_BIND("FORM-CBSA-CODE", cbsa_code, true),
    ZK_BIND("FORM-PATIENT-ID", patient_id, true),
    ZK_BIND("FORM-BIRTH-DATE", birth_date, true),
    ZK_BIND("FORM-HEIGHT", height, true),
    ZK_BIND("FORM-WEIGHT", weight, true),
    ZK_BIND("FORM-THRU-DATE", thru_date, true),
    ZK_BIND("FORM-REV-CODE", rev_code, true),
    ZK_BIND("FORM-COND-CODE", cond_code, true),
    ZK_BIND("FORM-MSG-FILE", msg_file, false),
    ZK_BIND("FORM-MSG-CODE", msg_code, false),
    ZK_BIND("FORM-MSG-TEXT", msg_text, false),
    ZK_BIND("FORM-MSG-FLAG", msg_flag, false),
    ZK_BIND("FORM-LOW-DATE", low_date, false),
    ZK_BIND("FORM-HIGH-DATE", high_date, false),
    ZK_BIND("FORM-VERSION-LABEL", version_label, false),
    ZK_BIND("FORM-MSA-SHARE", msa_share, false),
    ZK_BIND("FORM-CBSA-SHARE", cbsa_share, false),
    ZK_BIND("FORM-THRU-DATE-TEXT", thru_date_text, false),
    ZK_BIND("FORM-TRAINING-TEXT", training_text, false),
    ZK_BIND("FORM-NOTE-1", note_1, false),
    ZK_BIND("FORM-NOTE-2", note_2, false),
    ZK_BIND("FORM-NOTE-3", note_3, false),
    ZK_BIND("FORM-ADDON-AMOUNT", addon_amount, false),
    ZK_BIND_AT("FORM-MSA-AMOUNT-1", msa_amount, 0, false),
    ZK_BIND_AT("FORM-MSA-AMOUNT-2", msa_amount, 1, false),
    ZK_BIND_AT("FORM-MSA-AMOUNT-3", msa_amount, 2, false),
    ZK_BIND_AT("FORM-MSA-AMOUNT-4", msa_amount, 3, false),
    ZK_BIND_AT("FORM-MSA-TEXT-1", msa_text, 0, false),
    ZK_BIND_AT("FORM-MSA-TEXT-2", msa_text, 1, false),
    ZK_BIND_AT("FORM-MSA-TEXT-3", msa_text, 2, false),
    ZK_BIND_AT("FORM-MSA-TEXT-4", msa_text, 3, false),
    ZK_BIND_AT("FORM-MSA-TEXT-5", msa_text, 4, false),
    ZK_BIND_AT("FORM-CBSA-TEXT-1", cbsa_text, 0, false),
    ZK_BIND_AT("FORM-CBSA-TEXT-2", cbsa_text, 1, false),
    ZK_BIND_AT("FORM-CBSA-TEXT-3", cbsa_text, 2, false),
    ZK_BIND_AT("FORM-CBSA-TEXT-4", cbsa_text, 3, false),
    ZK_BIND_AT("FORM-CBSA-TEXT-5", cbsa_text, 4, false),
    ZK_BIND_AT("FORM-CBSA-TEXT-6", cbsa_text, 5, false),
    ZK_BIND("FORM-DRUG-FACTOR", drug_factor, false),
    ZK_BIND("FORM-MSA-WAGE-AMOUNT", msa_wage_amount, false),
    ZK_BIND("FORM-CBSA-WAGE-AMOUNT", cbsa_wage_amount, false),
    ZK_BIND("FORM-CASE-MIX-RATE", case_mix_rate, false),
    ZK_BIND("FORM-CBSA-BASE-RATE", cbsa_base_rate, false),
    ZK_BIND("FORM-RTC", rtc, false),
    ZK_BIND("FORM-WAGE-ADJ-RATE", wage_adj_rate, false),
    ZK_BIND("FORM-COMPOSITE-RATE", composite_rate, false),
    ZK_BIND("FORM-CALC-VERSION", calc_version, false),
    ZK_BIND("FORM-MSA-BASE-RATE", msa_base_rate, false),
    ZK_BIND("FORM-WAGE-INDEX", wage_index, false),
    ZK_BIND("FORM-LABOR-SHARE", labor_share, false),
    ZK_BIND("FORM-NONLABOR-SHARE", nonlabor_share, false),
    ZK_BIND("FORM-AGE-FACTOR", age_factor, false),
    ZK_BIND("FORM-BSA-FACTOR", bsa_factor, false),
    ZK_BIND("FORM-BMI-FACTOR", bmi_factor, false),
    ZK_BIND("FORM-BN-FACTOR", bn_factor, false),
};

#undef ZK_BIND
#undef ZK_BIND_AT

TEST(ZelkguiScreenset, BindsEveryFieldWhereTheFormBlockHasIt) {
  Screenset loaded;
  const Status status = LoadScreenset(ZK_SCREENSET_DIR, "ZELKGUI", loaded);
  // ASSERT ends the test here: a failed load leaves the screenset empty, and the checks below
  // would report that instead of the cause.
  ASSERT_TRUE(status.ok()) << status.reason();
  const Screenset* s = &loaded;
  EXPECT_EQ(s->data_block_size, kFormDataBlockSize);
  EXPECT_EQ(s->data_block_version, kDataBlockVersion);
  EXPECT_EQ(s->event_field.offset, offsetof(FormDataBlock, event));
  EXPECT_EQ(s->event_field.width, sizeof(FormDataBlock::event));
  // Works together with the loop below. The loop finds a row that the JSON lacks; the equal count
  // finds a JSON field that has no row.
  EXPECT_EQ(s->fields.size(), std::size(kBindings));
  for (const Binding& b : kBindings) {
    const FieldDef* f = s->FindField(b.name);
    // Stops before the null pointer is used in the next lines.
    ASSERT_NE(f, nullptr) << b.name;
    EXPECT_EQ(f->offset, b.offset) << b.name;
    EXPECT_EQ(f->width, b.width) << b.name;
    EXPECT_EQ(f->typed, b.typed) << b.name;
  }
  for (const char* event : {"CLAIM", "PRINT", "HELP", "EXIT"}) EXPECT_NE(s->FindEvent(event), nullptr);
  // CLAIM and PRINT work on what was typed, so the fields must be checked and written with them.
  // EXIT must not carry the fields, so that leaving does not depend on what was typed.
  EXPECT_TRUE(s->FindEvent("CLAIM")->takes_fields);
  EXPECT_TRUE(s->FindEvent("PRINT")->takes_fields);
  EXPECT_FALSE(s->FindEvent("EXIT")->takes_fields);
  EXPECT_FALSE(s->page.body.empty());
  EXPECT_NE(s->FindAsset("ZELKGUI.js"), nullptr);
  EXPECT_NE(s->FindAsset("ZELKGUI.css"), nullptr);
}

TEST(ZelkguiScreenset, ProviderTypeOffersTheTwoTexts) {
  Screenset s;
  const Status status = LoadScreenset(ZK_SCREENSET_DIR, "ZELKGUI", s);
  ASSERT_TRUE(status.ok()) << status.reason();
  const FieldDef* f = s.FindField("FORM-PROVIDER-TYPE");
  ASSERT_NE(f, nullptr);
  // Compares the whole list, so spelling, order and number of choices must all match.
  EXPECT_EQ(f->choices, (std::vector<std::string>{"Hospital Based", "Independent"}));
}

TEST(LoadScreenset, RefusesNamesThatCouldBePaths) {
  // Each name breaks the rule of 1 to 8 upper-case letters and digits: a dot or slash, lower case,
  // no characters at all, or 11 characters in TOOLONGNAME, which is made of allowed letters.
  for (const char* name : {"../ZELKGUI", "zelkgui", "", "ZELKGUI.json", "TOOLONGNAME", "A/B"}) {
    Screenset s;
    EXPECT_FALSE(LoadScreenset(ZK_SCREENSET_DIR, name, s).ok()) << name;
  }
}

// A minimal valid definition with one typed field, and variants of it.
std::string Definition(const std::string& fields, const std::string& extra = "") {
  // The text in extra lands between two members, so it must bring its own trailing comma. The text
  // in fields lands inside the array brackets: one object, several joined by commas, or nothing.
  // The event takes bytes 0 to 7 of a block of 100.
  return R"j({"screenset": "T", "data_block_version": 1, "data_block_size": 100, "page": "t.html",)j" + extra +
         R"j( "event_field": {"name": "EV", "offset": 0, "width": 8},
             "events": [{"name": "GO", "takes_fields": true}],
             "fields": [)j" + fields + "]}";
}

// Field A takes bytes 10 to 13, clear of the event and inside the block, and X(4) is 4 wide like
// its width. The refused definitions below vary this one.
TEST(ParseScreenset, AcceptsAMinimalDefinition) {
  Screenset s;
  const Status status = ParseScreenset(
      Definition(R"j({"name": "A", "offset": 10, "width": 4, "dir": "in", "picture": "X(4)"})j"), s);
  ASSERT_TRUE(status.ok()) << status.reason();
  EXPECT_EQ(s.fields.at(0).offset, 10u);
}

TEST(ParseScreenset, RefusesBrokenDefinitions) {
  // The numbers behind some cases: 98 + 4 = 102 runs past 100; offset 4 with width 4 covers bytes
  // 4 to 7, which belong to the event; A at 10 to 13 and B at 12 to 15 share bytes 12 and 13; the
  // five digits of 999V99 do not fit a width of 4.
  const std::string broken[] = {
      "not json",
      "[]",
      R"j({"screenset": "T"})j",
      Definition(R"j({"name": "A", "offset": 98, "width": 4, "dir": "in", "picture": "X(4)"})j"),  // past the end
      Definition(R"j({"name": "A", "offset": 10, "width": 5, "dir": "in", "picture": "X(4)"})j"),  // width
      Definition(R"j({"name": "A", "offset": 10, "width": 4, "dir": "in", "picture": "Q(4)"})j"),  // picture
      Definition(R"j({"name": "A", "offset": 10, "width": 4, "dir": "up", "picture": "X(4)"})j"),  // dir
      Definition(R"j({"name": "A", "offset": 4, "width": 4, "dir": "in", "picture": "X(4)"})j"),   // over the event
      Definition(R"j({"name": "A", "offset": 10, "width": 4, "dir": "in", "picture": "X(4)"},
                    {"name": "B", "offset": 12, "width": 4, "dir": "in", "picture": "X(4)"})j"),  // overlap
      Definition(R"j({"name": "A", "offset": 10, "width": 4, "dir": "in", "picture": "X(4)"},
                    {"name": "A", "offset": 20, "width": 4, "dir": "in", "picture": "X(4)"})j"),  // twice
      Definition(R"j({"name": "a b", "offset": 10, "width": 4, "dir": "in", "picture": "X(4)"})j"),
      Definition(R"j({"name": "A", "offset": -1, "width": 4, "dir": "in", "picture": "X(4)"})j"),
      Definition(R"j({"name": "A", "offset": 10, "width": 4, "dir": "in", "picture": "999V99"})j"),
      Definition(R"j({"name": "A", "offset": 10, "width": 4, "dir": "in", "picture": "9(4)", "choices": ["1"]})j"),
      Definition("", R"j( "assets": ["../etc/passwd"],)j"),
      Definition("", R"j( "assets": ["x.exe"],)j"),
  };
  for (const std::string& d : broken) {
    Screenset s;
    const Status status = ParseScreenset(d, s);
    EXPECT_FALSE(status.ok()) << d;
    // A refusal must also say why, as the reason is what a failed load has to show.
    EXPECT_FALSE(status.reason().empty()) << d;
  }
}

// The same byte ranges as the overlap refused above, 10 to 13 and 12 to 15, but with direction
// "out". Overlap matters for typed fields, where writing one would change the other.
TEST(ParseScreenset, OutputFieldsMayOverlap) {
  Screenset s;
  const Status status = ParseScreenset(
      Definition(R"j({"name": "A", "offset": 10, "width": 4, "dir": "out", "picture": "X(4)"},
                    {"name": "B", "offset": 12, "width": 4, "dir": "out", "picture": "X(4)"})j"),
      s);
  EXPECT_TRUE(status.ok()) << status.reason();
}

}  // namespace
}  // namespace zk::dialog
