/*
 * Checks how dictionary text becomes entries and how those entries answer lookups. Most tests
 * write a small file to a temporary directory, load it through the CDictionary constructor, and
 * compare the captured trace lines, the entries or the lookup results with exact expectations; a
 * few build entries directly and so bypass the parser. Loading happens in the constructor, so a
 * trace capture has to exist before the dictionary it watches. Lookups share one piece of state,
 * the last-found entry, which a hit moves and which is tried first next time, so the order of
 * calls inside a lookup test is part of what it tests.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "support/raw_trace.h"
#include "support/temp_dir.h"
#include "support/test_dictionary.h"
#include "support/trace_capture.h"

namespace {

using Lines = std::vector<std::string>;

// The number ends up in 16 bits. Larger input is accepted and keeps its low 16 bits: 70000 - 65536
// = 4464, and 0x12345 gives 0x2345. Hexadecimal input stops growing at 0x7FFFFFFF, whose low 16
// bits are 65535, which is why 0x80000000 gives 65535 and not 0. A bare "0x" counts as 0, while an
// empty text, a sign or a stray letter is refused.
TEST(DictNumber, DecimalAndHexadecimalSyntax) {
    struct {
        const char* text;
        bool valid;
        uint16_t value;
    } cases[] = {
        {"26", true, 26},
        {"0x1A", true, 26},
        {"0X1a", true, 26},
        {"0x", true, 0},
        {"0", true, 0},
        {"007", true, 7},
        {"70000", true, 4464},
        {"65536", true, 0},
        {"0xFFFF", true, 65535},
        {"0x12345", true, 0x2345},
        {"0x7FFFFFFF", true, 65535},
        {"0x80000000", true, 65535},
        {"0x1000000000", true, 65535},
        {"-1", false, 0},
        {"+5", false, 0},
        {"1e3", false, 0},
        {"0x1G", false, 0},
        {"x1", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // 12345 is the result of no valid case, so the check below also proves that a refused text
        // leaves the output untouched.
        uint16_t out = 12345;
        EXPECT_EQ(ParseDictNumber(c.text, out), c.valid);
        EXPECT_EQ(out, c.valid ? c.value : 12345);
    }
}

// Loads `text` as a dictionary file and returns the trace lines it caused.
Lines LoadLines(const std::string& text, size_t* entries = nullptr) {
    TempDir dir;
    std::string path = dir.Write("acctdict.dat", text);
    // The capture starts before the dictionary is built, because the constructor does the loading
    // and writes the trace lines.
    TraceCapture trace;
    CDictionary dict(path);
    if (entries) *entries = dict.Entries().Count();
    return trace.Lines();
}

// Each case compares the complete trace, so an extra line fails as surely as a missing one. The
// cases also fix the duplicate rules: an attribute is a duplicate only when identifier and name
// both match, with number 0 matching any identifier, while a value is a duplicate when either its
// name or its number is already in the same attribute.
TEST(DictParser, EveryRejectedOrWarnedLineIsReportedOnce) {
    const std::string longName(40, 'N');
    // What remains of the 40-character name after the cut. The warning prints the full name, while
    // a message about an unknown attribute prints this shortened form.
    const std::string cut31(31, 'N');
    const std::string elevenComments(11, '#');
    std::string comments;
    for (char c : elevenComments) comments += std::string(1, c) + " filler\n";
    struct {
        const char* what;
        std::string text;
        // In file order. A number that can't be parsed is shown as written, as in Foo(1e3), but
        // one that parsed is shown converted: 70000 appears as 4464 and 0x10 as 16.
        Lines trace;
        // Attributes kept after loading. VALUE lines never add to this count, and a cut name still
        // yields an entry, so a warning and a rejection can be told apart here.
        size_t entries;
    } cases[] = {
        {"attribute with three fields",
         "ATTRIBUTE User-Name 1\n",
         {"attribute: incomplete definition, line: 1"},
         0},
        {"long name is used after the warning",
         "ATTRIBUTE " + longName + " 1 string\n",
         {"attribute: " + longName + ": warning: name truncated to 31 characters"},
         1},
        {"bad number keeps the text as written",
         "ATTRIBUTE Foo 1e3 string\n",
         {"attribute: Foo(1e3): invalid, line: 1"},
         0},
        {"unknown type on line 12",
         comments + "ATTRIBUTE Foo 12 text\n",
         {"attribute: Foo: illegal type: text, line: 12"},
         0},
        {"type word with a capital",
         "ATTRIBUTE Foo 12 String\n",
         {"attribute: Foo: illegal type: String, line: 1"},
         0},
        {"long name warned before the bad number",
         "ATTRIBUTE " + longName + " 0x1G string\n",
         {"attribute: " + longName + ": warning: name truncated to 31 characters",
          "attribute: " + longName + "(0x1G): invalid, line: 1"},
         0},
        {"same number and name twice",
         "ATTRIBUTE A 1 string\nATTRIBUTE A 1 integer\n",
         {"attribute: A: duplicate ignored, line: 2"},
         1},
        {"number 0 is the null id, a duplicate of any A",
         "ATTRIB_KEP A 7 string\nATTRIBUTE A 0 string\n",
         {"attribute: A: duplicate ignored, line: 2"},
         1},
        {"names equal in their first 31 characters",
         "ATTRIBUTE " + cut31 + "x 5 string\nATTRIBUTE " + cut31 + "y 5 string\n",
         {"attribute: " + cut31 + "x: warning: name truncated to 31 characters",
          "attribute: " + cut31 + "y: warning: name truncated to 31 characters",
          "attribute: " + cut31 + "y: duplicate ignored, line: 2"},
         1},
        {"same number other name, same name other kind",
         "ATTRIBUTE A 1 string\nATTRIBUTE B 1 string\nATTRIB_TACACS A 1 string\n",
         {},
         3},
        {"six attribute fields, five value fields",
         "ATTRIBUTE A 1 integer value extra\nVALUE A One 1 extra\n",
         {},
         1},
        {"value with three fields", "VALUE A B\n", {"value: incomplete definition, line: 1"}, 0},
        {"long value name is used after the warning",
         "ATTRIBUTE A 1 integer\nVALUE A " + longName + " 1\n",
         {"value: " + longName + ": warning: name truncated to 31 characters"},
         1},
        {"bad value number",
         "ATTRIBUTE A 1 integer\nVALUE A Start 0x1G\n",
         {"value: Start(0x1G): invalid, line: 2"},
         1},
        {"value before its attribute shows the converted number",
         "VALUE Acct-Status-Type Start 70000\nATTRIBUTE Acct-Status-Type 40 integer\n",
         {"value: Start(4464): can't add to Acct-Status-Type, line: 1"},
         1},
        {"unknown attribute is named after cutting",
         "VALUE " + longName + " Start 0x10\n",
         {"value: Start(16): can't add to " + cut31 + ", line: 1"},
         0},
        {"value name or number again",
         "ATTRIBUTE A 1 integer\nVALUE A Start 1\nVALUE A Start 2\nVALUE A Stop 1\n",
         {"value: Start: duplicate ignored, line: 3", "value: Stop: duplicate ignored, line: 4"},
         1},
        {"value 0 only as the first value",
         "ATTRIBUTE A 1 integer\nATTRIBUTE B 2 integer\nVALUE A Zero 0\nVALUE A One 1\n"
         "VALUE B One 1\nVALUE B Zero 0\n",
         {"value: Zero: duplicate ignored, line: 6"},
         2},
        {"keywords are exact and come first",
         "attribute A 1 string\n   \n  # not a comment\nATTRIBUTES A 1 string\n\t\n",
         {"invalid keyword, line: 1", "invalid keyword, line: 2", "invalid keyword, line: 3",
          "invalid keyword, line: 4", "invalid keyword, line: 5"},
         0},
        {"comments, empty lines and TACACS_VALUE are silent",
         "# comment\n\n#\nTACACS_VALUE\nTACACS_VALUE x y z\n\r\n",
         {},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Preset to a count that no case expects, so the check can't pass unless LoadLines really
        // stored one.
        size_t entries = 99;
        EXPECT_EQ(LoadLines(c.text, &entries), c.trace);
        EXPECT_EQ(entries, c.entries);
    }
}

// A file that can't be opened is no exception to the caller: the constructor completes, the
// dictionary is empty, and the trace line is the only sign of the cause.
TEST(DictParser, MissingFileGivesOneLineAndAnEmptyDictionary) {
    TempDir dir;
    std::string path = dir.Missing("acctdict.dat");
    TraceCapture trace;
    CDictionary dict(path);
    EXPECT_FALSE(dict.HasEntries());
    EXPECT_EQ(trace.Lines(), Lines{"can't open " + path + " for reading"});
}

// The example mixes LF with CR LF endings, and spaces with tabs. A carriage return that survived
// would show up in the last field of a line, such as the format "IPdot" or the number of "Stop".
TEST(DictParser, BuildsEntriesWithValuesFromTheExampleFile) {
    TempDir dir;
    std::string path = dir.Write("acctdict.dat",
                                 "#standard attributes\n"
                                 "ATTRIBUTE      User-Name          1      string\n"
                                 "ATTRIBUTE      NAS-IP-Address     4      ipaddr    IPdot\r\n"
                                 "ATTRIBUTE      Acct-Status-Type   40     integer   value\r\n"
                                 "VALUE          Acct-Status-Type   Start  1\n"
                                 "VALUE\tAcct-Status-Type\tStop\t2\r\n"
                                 "ATTRIB_KEP     Example-Counter    0x00A0 integer\n"
                                 "ATTRIB_TACACS  Example-Text       3      string\r\n"
                                 "TACACS_VALUE   anything here is ignored\n");
    TraceCapture trace;
    CDictionary dict(path);
    EXPECT_TRUE(trace.Lines().empty());
    // Fatal on a mismatch, because the loop below indexes five entries. Only the five attribute
    // lines count; the comment, the two VALUE lines and the TACACS_VALUE line add none.
    ASSERT_EQ(dict.Entries().Count(), 5u);

    struct {
        const char* name;
        // The number, then the client kind that the keyword selects: ATTRIBUTE gives 0, ATTRIB_KEP
        // gives 1 and ATTRIB_TACACS gives 2. The number 0x00A0 is 160.
        CAttributeId id;
        uint16_t type;
        // Null means that the line had no fifth field, in which case the entry's format must be
        // absent and not merely empty.
        const char* format;
    } expected[] = {
        {"User-Name", {1, 0}, kTypeString, nullptr},
        {"NAS-IP-Address", {4, 0}, kTypeIpaddr, "IPdot"},
        {"Acct-Status-Type", {40, 0}, kTypeInteger, "value"},
        {"Example-Counter", {160, 1}, kTypeInteger, nullptr},
        {"Example-Text", {3, 2}, kTypeString, nullptr},
    };
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].name);
        const CDictEntry& e = *dict.Entries().At(i);
        EXPECT_EQ(e.itsDesc, std::string(expected[i].name));  // no CR left in a name
        EXPECT_EQ(e.itsId, expected[i].id);
        EXPECT_EQ(e.itsType, expected[i].type);
        if (expected[i].format) {
            EXPECT_EQ(e.itsFormat, std::string(expected[i].format));
        } else {
            EXPECT_FALSE(e.itsFormat.has_value());
        }
    }
    CAttributeId status(40, 0);
    EXPECT_STREQ(dict.GetszValue(status, 1), "Start");
    EXPECT_STREQ(dict.GetszValue(status, 2), "Stop");  // "Stop\t2\r\n": no CR in the value
    EXPECT_EQ(dict.GetszValue(status, 3), nullptr);
}

// A VALUE line carries only an attribute name, no client kind. With two entries named Kind, the
// value goes to the first in the file, (7, 0), and (9, 2) stays without values.
TEST(DictParser, ValueLinesAttachToTheEntryLocateNameFinds) {
    TempDir dir;
    std::string path = dir.Write("acctdict.dat",
                                 "ATTRIBUTE Kind 7 integer value\n"
                                 "ATTRIB_TACACS Kind 9 integer value\n"
                                 "VALUE Kind First 1\n"
                                 "ATTRIBUTE Long-Line 0x2 string\n");
    CDictionary dict(path);
    EXPECT_STREQ(dict.GetszValue(CAttributeId(7, 0), 1), "First");
    EXPECT_EQ(dict.GetszValue(CAttributeId(9, 2), 1), nullptr);
}

// The reported line number counts pieces, not lines of the file. A line of 600 characters is read
// as 255 + 255 + 90, so the line after it is reported as number 4.
TEST(DictParser, LongLinesAreReadInPiecesOf255Characters) {
    // A 255-character piece leaves the rest of its line to the next piece,
    // which is no comment even when the line was one.
    const std::string c253(253, 'c');
    struct {
        const char* what;
        std::string firstLine;
        Lines trace;
    } cases[] = {
        {"254 characters and LF fit", "#" + c253 + "\n", {"invalid keyword, line: 2"}},
        {"254 characters and CR LF fit like LF", "#" + c253 + "\r\n", {"invalid keyword, line: 2"}},
        {"255 characters leave the LF as an empty piece",
         "#c" + c253 + "\n",
         {"invalid keyword, line: 3"}},
        {"255 characters leave CR LF as an empty piece",
         "#c" + c253 + "\r\n",
         {"invalid keyword, line: 3"}},
        {"600 characters make three pieces",
         "#" + std::string(599, 'c') + "\n",
         {"invalid keyword, line: 2", "invalid keyword, line: 3", "invalid keyword, line: 4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LoadLines(c.firstLine + "bogus\n"), c.trace);
    }

    // The first piece is a definition on its own; its continuation is no keyword.
    std::string head = "ATTRIBUTE Long-Line 1 string ";
    // The head has 29 characters, so 271 more make a line of 300. The first piece then holds the
    // head and 226 of the format characters, and the remaining 45 become piece 2, which is read as
    // a keyword.
    std::string format(300 - head.size(), 'f');
    TempDir dir;
    std::string path = dir.Write("acctdict.dat", head + format + "\nATTRIBUTE B 2 strin\n");
    TraceCapture trace;
    CDictionary dict(path);
    EXPECT_EQ(trace.Lines(),
              (Lines{"invalid keyword, line: 2", "attribute: B: illegal type: strin, line: 3"}));
    ASSERT_EQ(dict.Entries().Count(), 1u);
    // The 226 format characters in the first piece are cut to 31. Unlike a cut name, this causes
    // no warning, as the trace above shows.
    EXPECT_EQ(dict.Entries().At(0)->itsFormat, std::string(31, 'f'));

    // A CR LF that straddles the end of a piece is still the line end.
    std::string padded = "ATTRIBUTE Padded 3 string";
    padded += std::string(254 - padded.size() - 3, ' ') + "fmt\r\n";
    TraceCapture straddle;
    CDictionary crlf(dir.Write("crlf.dat", padded + "bogus\n"));
    EXPECT_EQ(straddle.Lines(), Lines{"invalid keyword, line: 2"});
    ASSERT_EQ(crlf.Entries().Count(), 1u);
    EXPECT_EQ(crlf.Entries().At(0)->itsFormat, std::string("fmt"));
}

// Lookups of a loaded dictionary follow the last-found entry when several match.
class DictLookup : public ::testing::Test {
  protected:
    // The entries are chosen to collide: the first two share identifier (5, 0) and the last two
    // share a name under different client kinds. Only First-Name has values, and 7 stands before 3
    // so that file order and numeric order differ.
    void SetUp() override {
        std::string path = dir_.Write("acctdict.dat",
                                      "ATTRIBUTE First-Name 5 integer value\n"
                                      "ATTRIBUTE Second-Name 5 integer\n"
                                      "ATTRIBUTE Shared 6 string\n"
                                      "ATTRIB_TACACS Shared 6 string IPdot\n"
                                      "VALUE First-Name Seven 7\n"
                                      "VALUE First-Name Three 3\n");
        dict_ = std::make_unique<CDictionary>(path);
        ASSERT_EQ(dict_->Entries().Count(), 4u);
    }
    TempDir dir_;
    // Held by pointer because loading takes place in the constructor, which needs the path that
    // SetUp creates first.
    std::unique_ptr<CDictionary> dict_;
};

// Lookups by identifier can't tell the first two entries apart, so the preceding lookup by name
// decides which one answers. Callers that want a particular entry's values must look up its name
// first.
TEST_F(DictLookup, SameIdentifierFollowsTheLastFoundEntry) {
    CAttributeId five(5, 0), id;
    EXPECT_STREQ(dict_->GetszDesc(five), "First-Name");
    ASSERT_TRUE(dict_->GetId("Second-Name", id));
    EXPECT_EQ(id, five);
    EXPECT_STREQ(dict_->GetszDesc(five), "Second-Name");
    EXPECT_EQ(dict_->GetszFormat(five), nullptr);  // the second entry has no format
    // The last-found entry has no values, and the search doesn't go on to First-Name, which shares
    // the identifier and does have a value 7.
    EXPECT_EQ(dict_->GetszValue(five, 7), nullptr);
    ASSERT_TRUE(dict_->GetId("First-Name", id));
    EXPECT_STREQ(dict_->GetszValue(five, 7), "Seven");
}

TEST_F(DictLookup, SameNameUnderTwoClientKinds) {
    CAttributeId id;
    ASSERT_TRUE(dict_->GetId("Shared", id));
    EXPECT_EQ(id, CAttributeId(6, 0));
    // This lookup by identifier makes the TACACS entry the last found one, which changes the
    // answer to the next lookup by name.
    EXPECT_STREQ(dict_->GetszFormat(CAttributeId(6, 2)), "IPdot");
    ASSERT_TRUE(dict_->GetId("Shared", id));  // the current entry has the name
    EXPECT_EQ(id, CAttributeId(6, 2));
}

// The null identifier is what an undecodable Vendor-Specific attribute
// carries: it names no entry, neither the first nor the last found, and a
// lookup of it leaves the last-found entry alone.
TEST_F(DictLookup, NullIdentifierNamesNoEntry) {
    const CAttributeId null;
    uint16_t type = 77;
    // The first pass runs before the test has looked up anything successfully, the second with a
    // last-found entry in place. The null identifier must not match that entry either, although it
    // does act as a wildcard in the duplicate test of the loader.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "nothing found yet" : "after a lookup");
        EXPECT_FALSE(dict_->LocateId(null));
        EXPECT_EQ(dict_->GetszDesc(null), nullptr);
        EXPECT_EQ(dict_->GetszFormat(null), nullptr);
        EXPECT_EQ(dict_->GetszValue(null, 0), nullptr);
        EXPECT_FALSE(dict_->GetnType(null, type));
        EXPECT_EQ(type, 77);
        CAttributeId id;
        ASSERT_TRUE(dict_->GetId("Shared", id));
    }
    EXPECT_EQ(dict_->Current()->itsId, CAttributeId(6, 0));

    // An entry numbered 0 has the null identifier too: found by name only.
    TestDictionary zero;
    zero.Add(CAttributeId(), "Zero", kTypeString);
    // Preset to something that isn't null, so that the check for null proves GetId stored the
    // entry's identifier.
    CAttributeId id(1, 1);
    ASSERT_TRUE(zero.Dict().GetId("Zero", id));
    EXPECT_TRUE(id.IsNull());
    EXPECT_EQ(zero.Dict().GetszDesc(id), nullptr);
}

// Asking for value 0 returns the first value in the file, here "Seven" with number 7, while any
// other number must match exactly. This is also why a value numbered 0 counts as a duplicate once
// its attribute has a value.
TEST_F(DictLookup, ValueZeroIsAWildcard) {
    CAttributeId id;
    ASSERT_TRUE(dict_->GetId("First-Name", id));
    EXPECT_STREQ(dict_->GetszValue(id, 0), "Seven");  // the first value, whatever its number
    EXPECT_STREQ(dict_->GetszValue(id, 3), "Three");
    EXPECT_EQ(dict_->GetszValue(id, 4), nullptr);
}

// Callers may preset an output and rely on it after a failed lookup, so both outputs start with
// recognisable contents that must survive.
TEST_F(DictLookup, MissesLeaveOutputsAndTheCacheAlone) {
    CAttributeId unknown(99, 0), id(1, 1);
    uint16_t type = 77;
    EXPECT_FALSE(dict_->GetnType(unknown, type));
    EXPECT_EQ(type, 77);
    EXPECT_FALSE(dict_->GetId("Nobody", id));
    EXPECT_EQ(id, CAttributeId(1, 1));
    EXPECT_EQ(dict_->GetszFormat(unknown), nullptr);
    EXPECT_EQ(dict_->GetszDesc(unknown), nullptr);
    EXPECT_EQ(dict_->GetszValue(unknown, 0), nullptr);

    // Makes the second entry the last found one. If the failed lookup that follows cleared it, (5,
    // 0) would be answered by the first entry in the file, First-Name.
    ASSERT_TRUE(dict_->GetId("Second-Name", id));
    EXPECT_FALSE(dict_->GetId("Nobody", id));
    EXPECT_STREQ(dict_->GetszDesc(CAttributeId(5, 0)), "Second-Name");
}

// The indexes must answer exactly what a search of the entries in file order
// behind the last-found entry answers. A plain model of that search runs
// beside the dictionary through a few thousand mixed lookups of entries that
// share identifiers, names and value numbers.
TEST(DictLookupIndex, AnswersWhatTheSearchInFileOrderAnswers) {
    struct ModelEntry {
        CAttributeId id;
        std::string name;
        std::vector<std::pair<uint16_t, std::string>> values;
    };
    // Position i in the model has to be position i among the dictionary's entries, since results
    // are later compared by that index.
    std::vector<ModelEntry> model;
    TestDictionary dict;
    // The fixed seed makes a failure repeatable: the step number in the trace leads back to the
    // same lookup on the next run.
    std::mt19937 random(20261223);
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // The 300 entries draw from at most 120 identifiers and 60 names, so shared ones are certain.
    // Collisions are the point, as they are where an index and a search in file order could
    // disagree.
    for (int i = 0; i < 300; ++i) {
        ModelEntry e{CAttributeId(static_cast<uint16_t>(pick(40)), static_cast<uint16_t>(pick(3))),
                     "N" + std::to_string(pick(60)),
                     {}};
        // Zero to three values, with numbers from 0 to 4 and five possible names, so that repeated
        // numbers and a value numbered 0 can occur.
        for (int v = pick(4); v > 0; --v)
            e.values.push_back({static_cast<uint16_t>(pick(5)), "V" + std::to_string(pick(5))});
        CDictEntry& added = dict.Add(e.id, e.name.c_str(), kTypeInteger);
        for (const auto& v : e.values) added.AddValueString(v.first, v.second.c_str());
        model.push_back(e);
    }

    // Index of the model's last-found entry; -1 corresponds to a null Current() in the dictionary.
    int current = -1;
    // The reference search: the last-found entry is tried first, then the entries from the start
    // of the file. A hit becomes the new last-found entry, and a miss leaves it as it was.
    auto locate = [&](auto matches) {
        if (current >= 0 && matches(model[current])) return current;
        for (size_t i = 0; i < model.size(); ++i)
            if (matches(model[i])) return current = static_cast<int>(i);
        return -1;
    };
    // Returns the first value with number n, or simply the first value when n is 0. The pointer
    // refers to a string inside the model, which isn't changed once the lookups begin.
    auto modelValue = [](const ModelEntry& e, uint16_t n) -> const char* {
        for (const auto& v : e.values)
            if (n == 0 || v.first == n) return v.second.c_str();
        return nullptr;
    };
    // The last-found entry carries over from step to step, so the steps form one long sequence and
    // not 4000 separate checks.
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        // Often the last-found entry's own identifier or name, which another
        // entry may share, or another entry's; sometimes one of no entry.
        const int source = pick(3) == 0 ? pick(static_cast<int>(model.size())) : current;
        // Until something has been found, the source may be -1; testing that first keeps the model
        // from being indexed with it. Otherwise one step in eight, on average, draws a random
        // identifier and name.
        const bool known = source >= 0 && pick(8) != 0;
        const CAttributeId id =
            known ? model[source].id
                  : CAttributeId(static_cast<uint16_t>(pick(42)), static_cast<uint16_t>(pick(3)));
        // Entries use N0 to N59, so N60 to N63 are certain misses. In the same way, identifier
        // numbers 40 and 41 belong to no entry.
        const std::string name = known ? model[source].name : "N" + std::to_string(pick(64));
        switch (pick(4)) {
            case 0: {
                // The null identifier is kept away from the search, because an entry numbered 0
                // could match it there and become the model's last-found entry, which the
                // dictionary doesn't allow.
                int found =
                    id.IsNull() ? -1 : locate([&](const ModelEntry& e) { return e.id == id; });
                const char* desc = dict.Dict().GetszDesc(id);
                // "-" stands for a null result, since a string can't be built from a null pointer.
                // It can't be confused with a real name, as those start with N.
                EXPECT_EQ(desc ? std::string(desc) : "-", found < 0 ? "-" : model[found].name);
                break;
            }
            case 1: {
                int found = locate([&](const ModelEntry& e) { return e.name == name; });
                CAttributeId got(999, 9);
                EXPECT_EQ(dict.Dict().GetId(name.c_str(), got), found >= 0);
                if (found >= 0) {
                    EXPECT_EQ(got, model[found].id);
                }
                break;
            }
            case 2: {
                // The numbers 0 to 5 cover the wildcard, the numbers in use, and 5, which no value
                // has.
                const uint16_t n = static_cast<uint16_t>(pick(6));
                // A found entry becomes the last-found one even if it has no value n. The result
                // is then null, yet the position has moved, and the check at the end of the step
                // expects the dictionary to do the same.
                int found =
                    id.IsNull() ? -1 : locate([&](const ModelEntry& e) { return e.id == id; });
                const char* value = dict.Dict().GetszValue(id, n);
                const char* expected = found < 0 ? nullptr : modelValue(model[found], n);
                EXPECT_EQ(value ? std::string(value) : "-", expected ? expected : "-");
                break;
            }
            default: {
                // The loader's duplicate test: identifier and name together,
                // the null identifier (an entry numbered 0) for any.
                const CAttributeId any = pick(2) == 0 ? CAttributeId() : id;
                CDictEntry probe(any, name.c_str(), 0, nullptr);
                int found = locate([&](const ModelEntry& e) {
                    return (any.IsNull() || e.id == any) && e.name == name;
                });
                CDictEntry* got = dict.Dict().Locate(probe);
                EXPECT_EQ(got != nullptr, found >= 0);
                if (got != nullptr && found >= 0) {
                    // Compares addresses, because several entries can have the same identifier and
                    // name, and only one of them is the right answer.
                    EXPECT_EQ(got, dict.Dict().Entries().At(found));
                }
                break;
            }
        }
        // Checked after each step, misses included, so that a wrongly moved last-found entry is
        // reported where it happens and not at some later lookup.
        const CDictEntry* cur = dict.Dict().Current();
        EXPECT_EQ(cur, current < 0 ? nullptr : dict.Dict().Entries().At(current));
    }
}

// The loader stores only the first 31 of the 40 characters. A lookup with the full name can
// succeed only if it is cut in the same way before the comparison, while the description returned
// is the stored short form.
TEST(DictLookupLongName, LongNamesAreFoundByTheirLongForm) {
    TempDir dir;
    std::string longName = "Attribute-Name-Longer-Than-31-Characters";
    std::string path = dir.Write("acctdict.dat", "ATTRIBUTE " + longName + " 8 string\n");
    CDictionary dict(path);
    CAttributeId id;
    ASSERT_TRUE(dict.GetId(longName.c_str(), id));
    EXPECT_EQ(id, CAttributeId(8, 0));
    EXPECT_STREQ(dict.GetszDesc(id), longName.substr(0, 31).c_str());
}

// A dictionary built without a path has no entries, and its lookups report this through false or a
// null pointer.
TEST(DictLookupEmpty, EveryLookupFails) {
    CDictionary dict;
    CAttributeId id;
    uint16_t type = 0;
    EXPECT_FALSE(dict.HasEntries());
    EXPECT_FALSE(dict.GetId("User-Name", id));
    EXPECT_FALSE(dict.GetnType(id, type));
    EXPECT_EQ(dict.GetszDesc(id), nullptr);
    EXPECT_EQ(dict.GetszValue(id, 0), nullptr);
}

// In each entry line the first "Type" is the attribute number and the last is the code of its data
// type. "Again" is missing from the listing because number 1 was already taken by "Start", so the
// loader dropped it.
TEST(DictListing, ListsEntriesAndValuesInFileOrder) {
    TempDir dir;
    std::string path = dir.Write("acctdict.dat",
                                 "ATTRIBUTE User-Name 1 string\n"
                                 "ATTRIBUTE Acct-Status-Type 40 integer value\n"
                                 "VALUE Acct-Status-Type Start 1\n"
                                 "VALUE Acct-Status-Type Stop 2\n"
                                 "VALUE Acct-Status-Type Again 1\n"
                                 "ATTRIB_KEP Big 0xFFFF date\n");
    CDictionary dict(path);
    CAttributeId id;
    // Gives the listing a last-found entry that it could disturb; the final check needs one.
    ASSERT_TRUE(dict.GetId("Big", id));
    RawTrace raw;
    dict.Dump(raw.Stream());
    EXPECT_EQ(raw.Text(),
              "\n\nAttributes:\n"
              "\tClient: 0  Type: 1  Desc: User-Name  Format: None  Type: 0\n"
              "\tNo Values\n"
              "\n"
              "\tClient: 0  Type: 40  Desc: Acct-Status-Type  Format: value  Type: 2\n"
              "\tValues:\n"
              "\t\tStart  1\n"
              "\n"
              "\t\tStop  2\n"
              "\n"
              "\n"
              "\tClient: 1  Type: 65535  Desc: Big  Format: None  Type: 4\n"
              "\tNo Values\n"
              "\n");
    EXPECT_EQ(dict.Current(), dict.Entries().At(2));  // the listing moves no cache
}

// The IPv6, 64-bit and octets types get codes of their own, clear of 0, 1,
// 2, 4 and the never assigned 3; their words are exact like the others.
TEST(DictListing, Rfc8044TypesAndTheirCodes) {
    TempDir dir;
    TraceCapture trace;
    CDictionary dict(dir.Write("acctdict.dat",
                               "ATTRIBUTE A 95 ipv6addr\n"
                               "ATTRIBUTE B 97 ipv6prefix\n"
                               "ATTRIBUTE C 96 ifid\n"
                               "ATTRIBUTE D 200 integer64\n"
                               "ATTRIBUTE E 201 IPv6addr\n"
                               "ATTRIBUTE F 25 octets\n"
                               "ATTRIBUTE G 24 Octets\n"));
    EXPECT_EQ(trace.Lines(), (Lines{"attribute: E: illegal type: IPv6addr, line: 5",
                                    "attribute: G: illegal type: Octets, line: 7"}));
    RawTrace raw;
    dict.Dump(raw.Stream());
    EXPECT_EQ(raw.Text(),
              "\n\nAttributes:\n"
              "\tClient: 0  Type: 95  Desc: A  Format: None  Type: 5\n\tNo Values\n\n"
              "\tClient: 0  Type: 97  Desc: B  Format: None  Type: 6\n\tNo Values\n\n"
              "\tClient: 0  Type: 96  Desc: C  Format: None  Type: 7\n\tNo Values\n\n"
              "\tClient: 0  Type: 200  Desc: D  Format: None  Type: 8\n\tNo Values\n\n"
              "\tClient: 0  Type: 25  Desc: F  Format: None  Type: 9\n\tNo Values\n\n");
}

TEST(DictListing, EmptyDictionaryAndAbsentValueName) {
    CDictionary empty;
    RawTrace raw;
    empty.Dump(raw.Stream());
    EXPECT_EQ(raw.Text(), "\n\nNo Attributes defined\n");

    RawTrace value;
    // A value may lack a name; the listing then prints NULL in its place and still shows the
    // number.
    CDictEntryValue(3, nullptr).Dump(value.Stream());
    EXPECT_EQ(value.Text(), "\t\tNULL  3\n");
}

// Loads the dictionary from the source tree instead of a test text, so an edit to that file which
// breaks a name, number or type expected here fails this test.
TEST(ShippedDictionary, LoadsSilentlyWithTheAttributesStartupNeeds) {
    TraceCapture trace;
    CDictionary dict(std::string(KORVALIS_SOURCE_DIR) + "/config/acctdict.dat");
    // The loader reports a file it can't open as well as rejected, cut and duplicate lines, so an
    // empty trace rules these out for the shipped file.
    EXPECT_EQ(trace.Lines(), Lines{});
    CAttributeId serverTime, eventId;
    ASSERT_TRUE(dict.GetId("Server_Time", serverTime));
    ASSERT_TRUE(dict.GetId("Event_Id", eventId));
    uint16_t type = 99;
    EXPECT_TRUE(dict.GetnType(serverTime, type));
    EXPECT_EQ(type, kTypeDate);
    EXPECT_TRUE(dict.GetnType(eventId, type));
    EXPECT_EQ(type, kTypeInteger);
    EXPECT_EQ(eventId.nClient, kClientKep);
    EXPECT_NE(serverTime, eventId);
    // The collector's own stamps, clear of each other and of what the card sends.
    CAttributeId address, name;
    ASSERT_TRUE(dict.GetId("Client_Address", address));
    ASSERT_TRUE(dict.GetId("Client_Name", name));
    EXPECT_EQ(address, CAttributeId(0xFF01, kClientKep));
    EXPECT_EQ(name, CAttributeId(0xFF02, kClientKep));

    CAttributeId status;
    ASSERT_TRUE(dict.GetId("Acct-Status-Type", status));
    EXPECT_STREQ(dict.GetszValue(status, 2), "Stop");

    // What access servers send: RFC 2869 accounting and the IPv6 attributes.
    struct {
        const char* name;
        uint16_t number;
        uint16_t type;
    } expected[] = {
        // Opaque (RFC 2865): written in hex, so that no octet is lost.
        {"State", 24, kTypeOctets},
        {"Class", 25, kTypeOctets},
        {"NAS-Identifier", 32, kTypeString},
        {"Acct-Multi-Session-Id", 50, kTypeString},
        {"Acct-Input-Gigawords", 52, kTypeInteger},
        {"Acct-Output-Gigawords", 53, kTypeInteger},
        {"Event-Timestamp", 55, kTypeDate},
        {"Connect-Info", 77, kTypeString},
        {"Acct-Interim-Interval", 85, kTypeInteger},
        {"NAS-Port-Id", 87, kTypeString},
        {"NAS-IPv6-Address", 95, kTypeIpv6addr},
        {"Framed-Interface-Id", 96, kTypeIfid},
        {"Framed-IPv6-Prefix", 97, kTypeIpv6prefix},
        {"Login-IPv6-Host", 98, kTypeIpv6addr},
        {"Framed-IPv6-Route", 99, kTypeString},
        {"Framed-IPv6-Pool", 100, kTypeString},
        {"Delegated-IPv6-Prefix", 123, kTypeIpv6prefix},
        {"Framed-IPv6-Address", 168, kTypeIpv6addr},
        {"DNS-Server-IPv6-Address", 169, kTypeIpv6addr},
        {"Route-IPv6-Information", 170, kTypeIpv6prefix},
        {"Delegated-IPv6-Prefix-Pool", 171, kTypeString},
        {"Stateful-IPv6-Address-Pool", 172, kTypeString},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        CAttributeId id;
        ASSERT_TRUE(dict.GetId(e.name, id));
        EXPECT_EQ(id, CAttributeId(e.number, kClientRadius));
        // Declared anew for each row, so that the type of the previous attribute can't satisfy the
        // check.
        uint16_t type = 99;
        EXPECT_TRUE(dict.GetnType(id, type));
        EXPECT_EQ(type, e.type);
    }
}

}  // namespace
