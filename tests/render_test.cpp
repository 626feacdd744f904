/*
 * Checks the text that RenderValue makes of an attribute's octets for each dictionary type, along
 * with BuildFormat, which turns a template into a print format, and GetLong, which reads a number
 * from the octets. Most tests hand a table of cases to ExpectRenders, which builds an attribute
 * from each and renders it through the dictionary filled by the fixture's constructor. The time
 * zone mode, TZ, the cache of broken-down times and the render width are shared by the whole
 * process, so the fixture's destructor puts them back after each test. A test of local time has to
 * set TZ, call tzset and reset the cache before it renders.
 */
#include "radius/render.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/edition.h"
#include "radius/radius_packet.h"
#include "support/test_dictionary.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr CAttributeId kUserName(1, 0);
constexpr CAttributeId kNasAddress(4, 0);
constexpr CAttributeId kStatusType(40, 0);
constexpr CAttributeId kDelay(41, 0);
constexpr CAttributeId kTimestamp(55, 0);
constexpr CAttributeId kLoginTime(60, 1);
// The fixture never adds this one to the dictionary, so it exercises rendering without an entry.
constexpr CAttributeId kUnknown(99, 0);
constexpr CAttributeId kNasIpv6(95, 0);
constexpr CAttributeId kIfid(96, 0);
constexpr CAttributeId kPrefix(97, 0);
constexpr CAttributeId kCounter64(200, 1);
constexpr CAttributeId kClass(25, 0);

// Most significant octet first, the order of integers in a RADIUS packet: 0x0a000001 becomes 0a 00
// 00 01.
Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
// Copies by length, so a NUL inside the string is kept and no terminator is added.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The year text of date1..date3, which depends on the edition.
std::string Year(int full) {
    // Edition 4.3 writes years since 1900, without padding or cutting: 1997 gives "97", 2000 gives
    // "100" and 2106 gives "206".
    return kEdition43 ? std::to_string(full - 1900) : std::to_string(full);
}

// A null format leaves the choice to the dictionary entry; any other format takes its place for
// this one rendering.
struct RenderCase {
    CAttributeId id;
    Bytes value;
    const char* format;
    std::string expected;
};

class RenderTest : public ::testing::Test {
  protected:
    // Saves the zone mode and TZ before a test can change them, then fills the dictionary.
    // User-Name, NAS-IP-Address, Acct-Delay-Time and Event-Timestamp get no format, so a null
    // format in a case shows the plain default of their types.
    RenderTest() : savedMode_(TimeZoneMode) {
        // The text is copied because a later setenv may invalidate the pointer from getenv. An
        // unset TZ leaves savedTz_ empty, which the destructor must tell apart from a TZ set to
        // "".
        if (const char* tz = getenv("TZ")) savedTz_ = tz;
        dict_.Add(kUserName, "User-Name", kTypeString);
        dict_.Add(kNasAddress, "NAS-IP-Address", kTypeIpaddr);
        // The number 4464 is 70000 - 65536. It is there to show that value names are looked up by
        // the low 16 bits: 70000 renders as "Wrapped".
        dict_.Add(kStatusType, "Acct-Status-Type", kTypeInteger, "value",
                  {{1, "Start"}, {2, "Stop"}, {4464, "Wrapped"}});
        dict_.Add(kDelay, "Acct-Delay-Time", kTypeInteger);
        dict_.Add(kTimestamp, "Event-Timestamp", kTypeDate);
        dict_.Add(kLoginTime, "Login-Time", kTypeDate, "date1");
        dict_.Add(kNasIpv6, "NAS-IPv6-Address", kTypeIpv6addr);
        dict_.Add(kIfid, "Framed-Interface-Id", kTypeIfid);
        dict_.Add(kPrefix, "Framed-IPv6-Prefix", kTypeIpv6prefix, "value");
        dict_.Add(kCounter64, "Octets-64", kTypeInteger64);
        // The template is there to be ignored: octets values render as hex without the brackets.
        dict_.Add(kClass, "Class", kTypeOctets, "[%]");
    }
    // Undoes what a test may have changed, even after a failed assertion. TZ has to be restored
    // before tzset, which reads it, and the cached times are dropped last so that none of the old
    // zone survive. A width of 30 is what the tests that set none rely on.
    ~RenderTest() override {
        TimeZoneMode = savedMode_;
        if (savedTz_)
            setenv("TZ", savedTz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        ResetTimeCache();
        SetRenderWidth(30);
    }
    // The order matters: tzset reads the TZ just set, and the reset drops times broken down in the
    // former zone. Mode 1 selects local time and stays on, so a test that then wants GMT must set
    // TimeZoneMode to 0 itself.
    void LocalZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
        ResetTimeCache();
        TimeZoneMode = 1;
    }

    // Renders each case's value through the test's dictionary.
    void ExpectRenders(const std::vector<RenderCase>& cases);

    TestDictionary dict_;
    int16_t savedMode_;
    std::optional<std::string> savedTz_;
};

void RenderTest::ExpectRenders(const std::vector<RenderCase>& cases) {
    for (const RenderCase& c : cases) {
        // The trace names the attribute, format and octets, since a failure inside this loop would
        // otherwise not say which row of the caller's table it came from.
        SCOPED_TRACE(testing::Message() << "attribute " << c.id.nAttrib << " format "
                                        << (c.format ? c.format : "(none)") << " value "
                                        << testing::PrintToString(c.value));
        CRadiusAttribute a(c.id, c.value.data(), static_cast<int>(c.value.size()));
        // A mismatch is recorded and the loop goes on, so one run shows all the wrong rows of a
        // table.
        EXPECT_EQ(a.RenderValue(dict_.Dict(), c.format), c.expected);
    }
}

TEST_F(RenderTest, StringsAndTemplates) {
    // 253 octets is the longest value a RADIUS attribute can carry: its length octet counts up to
    // 255, including the type and length octets.
    const std::string a253(253, 'a');
    // 61 characters, of which the % becomes %s and counts as two. With the limit of 51 that leaves
    // room for 49 of the 60 y's.
    const std::string longTemplate = "%" + std::string(60, 'y');
    // The first % of a template takes the value and later ones become "-", so "%%" gives "alice-".
    // Where the result is cut at 201 characters, the template's own text counts too: "[" leaves
    // room for 200 a's and the closing bracket is lost.
    ExpectRenders({
        {kUserName, Text("alice"), nullptr, "alice"},
        {kUserName, Text("alice"), "[%]", "[alice]"},
        {kUserName, Text("alice"), "%%", "alice-"},
        {kUserName, Text("alice"), "User % (%)", "User alice (-)"},
        {kUserName, Text("alice"), "no value", "no value"},
        // printf conversions in a template are plain text.
        {kUserName, Text("alice"), "%s %d %n", "alices -d -n"},
        {kUserName, {}, nullptr, ""},
        {kUserName, {}, "[%]", "[]"},
        {kUserName, Text(std::string("ab\0cd", 5)), nullptr, "ab"},
        // No dictionary entry: rendered as text, the format as its template.
        {kUnknown, Text("zz"), nullptr, "zz"},
        {kUnknown, Be32(42), "value", "value"},
        {kUnknown, Be32(42), "[%]", "[]"},
        // The print format stops at 51 characters, the conversion counting as two.
        {kUserName, Text("alice"), longTemplate.c_str(), "alice" + std::string(49, 'y')},
        // The result stops at 201 characters.
        {kUserName, Text(a253), nullptr, std::string(201, 'a')},
        {kUserName, Text(a253), "[%]", "[" + std::string(200, 'a')},
    });
}

// A name is looked up by the low 16 bits of the number, but the BAD text shows the number whole:
// 0xfffffff7 gives 4294967287. 131072 is 2 * 65536, so its low 16 bits are 0 and it renders like
// 0. A value longer than four octets is read from its first four: 12 34 56 78 gives 305419896.
TEST_F(RenderTest, Integers) {
    ExpectRenders({
        {kDelay, Be32(42), nullptr, "42"},
        {kDelay, Be32(42), "Port %", "Port 42"},
        {kDelay, Be32(42), "Port", "Port"},
        {kDelay, Be32(70000), nullptr, "70000"},
        // RADIUS integers are unsigned: counters past 2^31 stay positive.
        {kDelay, Be32(0x7fffffffu), nullptr, "2147483647"},
        {kDelay, Be32(0x80000000u), nullptr, "2147483648"},
        {kDelay, Be32(3987654321u), "% octets", "3987654321 octets"},
        {kDelay, Be32(0xffffffffu), nullptr, "4294967295"},
        {kDelay, {0x12, 0x34, 0x56, 0x78, 0x9a}, nullptr, "305419896"},
        // Short values are numbers of the octets they have.
        {kDelay, {0xff}, nullptr, "255"},
        {kDelay, {0x01, 0x00}, nullptr, "256"},
        {kDelay, {}, nullptr, "0"},
        // Named values: the dictionary's format, or one given by the caller.
        {kStatusType, Be32(2), nullptr, "Stop"},
        {kStatusType, Be32(2), "VALUE", "Stop"},
        {kDelay, Be32(1), "Value", "BAD:Acct-Delay-Time=1"},
        {kStatusType, Be32(2), "%", "2"},
        {kStatusType, Be32(70000), nullptr, "Wrapped"},
        {kStatusType, Be32(9), nullptr, "BAD:Acct-Status-Type=9"},
        {kStatusType, Be32(0xfffffff7u), nullptr, "BAD:Acct-Status-Type=4294967287"},
        // Number 0 matches any named value: the first one answers.
        {kStatusType, Be32(0), nullptr, "Start"},
        {kStatusType, Be32(131072), nullptr, "Start"},
    });
}

TEST_F(RenderTest, Addresses) {
    // As one number these octets are 0xc0a8010a, or 3232235786. Only the IPhex and IPdec formats,
    // in any case of letters, change the dotted form; a template such as "IP %" does not. A short
    // value fills the low end, so c0 a8 reads as 0.0.192.168.
    const Bytes addr = {0xc0, 0xa8, 0x01, 0x0a};
    ExpectRenders({
        {kNasAddress, addr, nullptr, "192.168.1.10"},
        {kNasAddress, addr, "IPhex", "C0A8010A"},
        {kNasAddress, addr, "iphex", "C0A8010A"},
        {kNasAddress, addr, "IPdec", "3232235786"},
        {kNasAddress, addr, "ipdot", "192.168.1.10"},
        {kNasAddress, addr, "IP %", "192.168.1.10"},
        {kNasAddress, Be32(0x0a000001), "IPhex", "0A000001"},
        {kNasAddress, Be32(0xffffffffu), "IPdec", "4294967295"},
        {kNasAddress, {0xc0, 0xa8}, nullptr, "0.0.192.168"},
        {kNasAddress, {}, "IPhex", "00000000"},
    });
}

// Returns an empty string when n is 0.
std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    while (n-- != 0) out += s;
    return out;
}

// Octets values show every octet, a NUL, TAB or CR as much as any other,
// whatever the format and however long the value; as text the same octets
// end at the NUL.
TEST_F(RenderTest, OctetsShowEveryOctetInHex) {
    // The octets include NUL, LF, CR and TAB, which would end the text or break a tab-separated
    // line if they were written raw.
    const Bytes class_ = {0x41, 0x00, 0x0a, 0x0d, 0x09, 0x42, 0xff};
    // 253 octets make 2 + 506 characters, well past the 201 at which text is cut. Octets are not
    // cut, even at the default width.
    ExpectRenders({
        {kClass, class_, nullptr, "0x41000a0d0942ff"},
        {kClass, class_, "IPhex", "0x41000a0d0942ff"},
        {kClass, {0x00}, nullptr, "0x00"},
        {kClass, {}, nullptr, "0x"},
        {kClass, Bytes(253, 0xab), nullptr, "0x" + Repeat("ab", 253)},
        {kUserName, class_, nullptr, "A"},
    });
    SetRenderWidth(253);
    ExpectRenders({{kClass, Bytes(253, 0x5c), nullptr, "0x" + Repeat("5c", 253)}});
}

// Joins a prefix's two leading octets, or an extra trailing one, to the address built by Groups.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Sixteen octets from eight groups.
Bytes Groups(std::initializer_list<uint16_t> groups) {
    // Each group goes out high octet first, so 0x0db8 becomes 0d b8. The length is twice the
    // number of groups; the address cases pass eight.
    Bytes out;
    for (uint16_t g : groups) {
        out.push_back(static_cast<uint8_t>(g >> 8));
        out.push_back(static_cast<uint8_t>(g));
    }
    return out;
}

TEST_F(RenderTest, Ipv6AddressesInTheirRfc5952Form) {
    // The address of the well-formed case. Without its last octet, or with one added, it serves as
    // the 15 and 17 octet values that must fall back to hex.
    const Bytes doc = Groups({0x2001, 0x0db8, 0, 0, 0, 0, 0, 1});
    // The hex fallback for a wrong length is cut like text, unlike an octets attribute: 253 octets
    // keep "0x" and 199 digits, which ends in the middle of an octet.
    ExpectRenders({
        {kNasIpv6, doc, nullptr, "2001:db8::1"},
        // Formats of the other types mean nothing here.
        {kNasIpv6, doc, "IPhex", "2001:db8::1"},
        {kNasIpv6, doc, "[%]", "2001:db8::1"},
        {kNasIpv6, Groups({0, 0, 0, 0, 0, 0, 0, 0}), nullptr, "::"},
        {kNasIpv6, Groups({0, 0, 0, 0, 0, 0, 0, 1}), nullptr, "::1"},
        {kNasIpv6, Groups({0xfe80, 0, 0, 0, 0, 0, 0, 0}), nullptr, "fe80::"},
        {kNasIpv6, Groups({0xABCD, 0xEF01, 0x0a, 0x00bc, 1, 2, 3, 4}), nullptr,
         "abcd:ef01:a:bc:1:2:3:4"},
        // One zero group is not shortened; of two runs the longer one is, of
        // equal runs the first.
        {kNasIpv6, Groups({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), nullptr, "2001:db8:0:1:1:1:1:1"},
        {kNasIpv6, Groups({0x2001, 0, 0, 1, 0, 0, 0, 1}), nullptr, "2001:0:0:1::1"},
        {kNasIpv6, Groups({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), nullptr, "2001:db8::1:0:0:1"},
        {kNasIpv6, Groups({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), nullptr, "::ffff:192.0.2.1"},
        // Other lengths show their octets, and only those.
        {kNasIpv6, Bytes(doc.begin(), doc.end() - 1), nullptr, "0x20010db80000000000000000000000"},
        {kNasIpv6, Concat({doc, {0x99}}), nullptr, "0x20010db800000000000000000000000199"},
        {kNasIpv6, {0xc0, 0xa8, 0x01, 0x0a}, nullptr, "0xc0a8010a"},
        {kNasIpv6, {}, nullptr, "0x"},
        {kNasIpv6, Bytes(253, 0xab), nullptr, ("0x" + Repeat("ab", 253)).substr(0, 201)},
    });
}

// A prefix value is a reserved octet, the length in bits, then up to 16 octets of address, with
// missing ones taken as zero. A length above 128, more than 16 address octets or a value under two
// octets gives hex. An interface id is four groups without the "::" shortening, so eight zero
// octets give "0:0:0:0". It and the 64-bit counter need exactly eight octets.
TEST_F(RenderTest, Ipv6PrefixesInterfaceIdsAndSixtyFourBitCounters) {
    ExpectRenders({
        {kPrefix, {0, 64, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0}, nullptr, "2001:db8::/64"},
        {kPrefix, {0, 48, 0x20, 0x01, 0x0d, 0xb8, 0, 1}, "value", "2001:db8:1::/48"},
        {kPrefix, Concat({{0, 128}, Groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})}), nullptr,
         "2001:db8::1/128"},
        {kPrefix, {0, 0}, nullptr, "::/0"},
        {kPrefix, {0}, nullptr, "0x00"},
        {kPrefix, {0, 129, 0x20, 0x01}, nullptr, "0x00812001"},
        {kPrefix, Concat({{0, 64}, Bytes(17, 0)}), nullptr, "0x0040" + std::string(34, '0')},
        {kIfid, {0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55}, nullptr, "211:22ff:fe33:4455"},
        {kIfid, Bytes(8, 0), nullptr, "0:0:0:0"},
        {kIfid, {0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44}, nullptr, "0x021122fffe3344"},
        {kCounter64, {0, 0, 0, 1, 0, 0, 0, 0}, nullptr, "4294967296"},
        {kCounter64, Bytes(8, 0xff), nullptr, "18446744073709551615"},
        {kCounter64, {0, 0, 0, 0, 0, 0, 0, 42}, "% octets", "42 octets"},
        {kCounter64, Be32(42), nullptr, "0x0000002a"},
        {kCounter64, Bytes(9, 1), nullptr, "0x010101010101010101"},
    });
}

// The result holds 201 characters, or a column of FIELD_WIDTH whole with
// whatever its template adds.
TEST_F(RenderTest, WideColumnsKeepTheirValuesWhole) {
    const std::string a253(253, 'a');
    // The template has 49 characters and its conversion counts as two, so the print format is 50
    // long and stays within the limit of 51.
    const std::string templ = std::string(30, '<') + "%" + std::string(18, '>');
    // The result may now hold 253 + 51 = 304 characters. The templated value needs 30 + 253 + 18 =
    // 301 and fits; the hex of 200 octets would need 402 and is cut to "0x" and 302 digits.
    SetRenderWidth(253);
    ExpectRenders({
        {kUserName, Text(a253), nullptr, a253},
        {kUserName, Text(a253), templ.c_str(), std::string(30, '<') + a253 + std::string(18, '>')},
        {kNasIpv6, Bytes(200, 0x11), nullptr, "0x" + std::string(302, '1')},
    });
    // 200 + 51 gives 251 characters, so two of the 253 are lost.
    SetRenderWidth(200);
    ExpectRenders({{kUserName, Text(a253), nullptr, std::string(251, 'a')}});
    // 30 + 51 is less than 201, so the limit is 201 again.
    SetRenderWidth(30);
    ExpectRenders({{kUserName, Text(a253), "[%]", "[" + std::string(200, 'a')}});
}

TEST_F(RenderTest, DatesInGmt) {
    TimeZoneMode = 0;
    // The last two are one second apart, on either side of the turn to 2000.
    const Bytes july = Be32(868021509), epoch = Be32(0), dec = Be32(946684799),
                y2k = Be32(946684800);
    // A date format has to match as a whole, though in any case of letters: "DATE1" works while
    // "date1x" and "Date" fall back to the seconds in decimal, as date5 gives them. A null format
    // uses the dictionary's, which is date1 for Login-Time and none for Event-Timestamp.
    ExpectRenders({
        {kTimestamp, july, "date1", "07/04/" + Year(1997) + " 13:05:09"},
        {kTimestamp, july, "date2", "04-07-" + Year(1997) + " 13:05:09"},
        {kTimestamp, july, "date3", Year(1997) + "0704130509"},
        {kTimestamp, july, "date4", "Fri Jul 04 13:05:09 1997"},
        {kTimestamp, july, "date5", "868021509"},
        {kTimestamp, july, "DATE1", "07/04/" + Year(1997) + " 13:05:09"},
        {kTimestamp, july, "date6", "868021509"},
        {kTimestamp, july, "date1x", "868021509"},
        {kTimestamp, july, "Date", "868021509"},
        {kTimestamp, july, nullptr, "868021509"},
        {kLoginTime, july, nullptr, "07/04/" + Year(1997) + " 13:05:09"},
        {kTimestamp, epoch, "date1", "01/01/" + Year(1970) + " 00:00:00"},
        {kTimestamp, epoch, "date3", Year(1970) + "0101000000"},
        {kTimestamp, epoch, "date4", "Thu Jan 01 00:00:00 1970"},
        {kTimestamp, epoch, "date5", "0"},
        {kTimestamp, dec, "date4", "Fri Dec 31 23:59:59 1999"},
        {kTimestamp, y2k, "date1", "01/01/" + Year(2000) + " 00:00:00"},
        {kTimestamp, y2k, "date2", "01-01-" + Year(2000) + " 00:00:00"},
        {kTimestamp, y2k, "date3", Year(2000) + "0101000000"},
        {kTimestamp, y2k, "date4", "Sat Jan 01 00:00:00 2000"},
        {kTimestamp, {0x01, 0x00}, "date5", "256"},
    });
}

TEST_F(RenderTest, YearTextOfTheEdition) {
    // Spelled out, so a wrong edition constant cannot hide behind Year().
    TimeZoneMode = 0;
    CRadiusAttribute a(kTimestamp, Be32(946684800).data(), 4);
    // The year counted from 1900 has three digits from 2000 on, so this edition's text is one
    // character longer than in the 1990s.
    EXPECT_EQ(std::string(a.RenderValue(dict_.Dict(), "date1")),
              kEdition43 ? "01/01/100 00:00:00" : "01/01/2000 00:00:00");
    CRadiusAttribute b(kTimestamp, Be32(868021509).data(), 4);
    EXPECT_EQ(std::string(b.RenderValue(dict_.Dict(), "date3")),
              kEdition43 ? "970704130509" : "19970704130509");
}

TEST_F(RenderTest, DatesInLocalTime) {
    // The zone is 8 hours behind GMT in winter and 7 in summer, so the July value moves from
    // 13:05:09 to 06:05:09 and the start of 2000 falls in 1999. date5 stays the same because it
    // prints the seconds themselves.
    LocalZone("PST8PDT");
    ExpectRenders({
        {kTimestamp, Be32(0), "date1", "12/31/" + Year(1969) + " 16:00:00"},
        {kTimestamp, Be32(0), "date4", "Wed Dec 31 16:00:00 1969"},
        {kTimestamp, Be32(868021509), "date2", "04-07-" + Year(1997) + " 06:05:09"},
        {kTimestamp, Be32(946684800), "date3", Year(1999) + "1231160000"},
        {kTimestamp, Be32(976000000), "date4", "Mon Dec 04 23:06:40 2000"},
        {kTimestamp, Be32(868021509), "date5", "868021509"},
    });
    // The same value in GMT mode ignores TZ.
    TimeZoneMode = 0;
    ExpectRenders({{kTimestamp, Be32(0), "date1", "01/01/" + Year(1970) + " 00:00:00"}});
}

// Broken-down times are reused between renderings of the same seconds; a
// change of zone must still show at once: after ResetTimeCache (LocalZone)
// also between two zones with the same names and offset, and without it once
// tzset has put a zone of other names in effect.
TEST_F(RenderTest, SameSecondsFollowEveryChangeOfZoneAndMode) {
    // The third zone has the names and standard offset of PST8PDT but keeps summer time from
    // December to January. The same second then shows as 17:00 instead of 16:00, which a cache
    // keyed on names and offset alone would miss.
    struct {
        const char* tz;
        std::string expected;
    } cases[] = {
        {"UTC0", "01/01/" + Year(2000) + " 00:00:00"},
        {"PST8PDT", "12/31/" + Year(1999) + " 16:00:00"},
        {"PST8PDT,M12.1.0,M1.1.0", "12/31/" + Year(1999) + " 17:00:00"},
        {"PST8PDT", "12/31/" + Year(1999) + " 16:00:00"},
        {"UTC0", "01/01/" + Year(2000) + " 00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        LocalZone(c.tz);
        // The second rendering can be answered from the cached time and must give the same text as
        // the first.
        for (int twice = 0; twice < 2; ++twice)
            ExpectRenders({{kTimestamp, Be32(946684800), "date1", c.expected}});
    }

    // Whether a conversion between setenv and tzset sees the new zone is the C
    // library's business; after tzset it must, even without a reset.
    LocalZone("UTC0");
    CRadiusAttribute a(kTimestamp, Be32(0).data(), 4);
    // Rendered for its effect only: it leaves the UTC time for second 0 in the cache.
    a.RenderValue(dict_.Dict(), "date1");
    setenv("TZ", "PST8PDT", 1);
    // The result is not checked, as it may show either zone. It may also leave a time in the cache
    // that the rendering after tzset must not reuse.
    a.RenderValue(dict_.Dict(), "date1");
    tzset();
    EXPECT_EQ(std::string(a.RenderValue(dict_.Dict(), "date1")),
              "12/31/" + Year(1969) + " 16:00:00");
    // A change of mode takes effect without a cache reset.
    TimeZoneMode = 0;
    EXPECT_EQ(std::string(a.RenderValue(dict_.Dict(), "date1")),
              "01/01/" + Year(1970) + " 00:00:00");
}

// Times are unsigned seconds: the last second of signed time, the first one
// after it and the last one of all, in both zone modes and every form.
TEST_F(RenderTest, DatesPast2038ThroughFebruary2106) {
    struct {
        uint32_t t;
        int16_t mode;
        std::string date1, date2, date3, date4;
    } cases[] = {
        {0x7fffffffu, 0, "01/19/" + Year(2038) + " 03:14:07", "19-01-" + Year(2038) + " 03:14:07",
         Year(2038) + "0119031407", "Tue Jan 19 03:14:07 2038"},
        {0x80000000u, 0, "01/19/" + Year(2038) + " 03:14:08", "19-01-" + Year(2038) + " 03:14:08",
         Year(2038) + "0119031408", "Tue Jan 19 03:14:08 2038"},
        {4102444800u, 0, "01/01/" + Year(2100) + " 00:00:00", "01-01-" + Year(2100) + " 00:00:00",
         Year(2100) + "0101000000", "Fri Jan 01 00:00:00 2100"},
        {0xffffffffu, 0, "02/07/" + Year(2106) + " 06:28:15", "07-02-" + Year(2106) + " 06:28:15",
         Year(2106) + "0207062815", "Sun Feb 07 06:28:15 2106"},
        {0x80000000u, 1, "01/18/" + Year(2038) + " 19:14:08", "18-01-" + Year(2038) + " 19:14:08",
         Year(2038) + "0118191408", "Mon Jan 18 19:14:08 2038"},
        {0xffffffffu, 1, "02/06/" + Year(2106) + " 22:28:15", "06-02-" + Year(2106) + " 22:28:15",
         Year(2106) + "0206222815", "Sat Feb 06 22:28:15 2106"},
    };
    // LocalZone sets the mode to 1, so the case's own mode has to be assigned after it. The GMT
    // rows thus also run with a local TZ in effect, which they must ignore.
    for (const auto& c : cases) {
        LocalZone("PST8PDT");
        TimeZoneMode = c.mode;
        const Bytes v = Be32(c.t);
        ExpectRenders({
            {kTimestamp, v, "date1", c.date1},
            {kTimestamp, v, "date2", c.date2},
            {kTimestamp, v, "date3", c.date3},
            {kTimestamp, v, "date4", c.date4},
            {kTimestamp, v, "date5", std::to_string(c.t)},
            {kTimestamp, v, "x", std::to_string(c.t)},
            {kTimestamp, v, nullptr, std::to_string(c.t)},
        });
    }
    // Spelled out for edition 4.3's years since 1900.
    TimeZoneMode = 0;
    // 2106 is 206 years after 1900, so edition 4.3 writes 206 where the others write 2106.
    CRadiusAttribute last(kTimestamp, Be32(0xffffffffu).data(), 4);
    EXPECT_STREQ(last.RenderValue(dict_.Dict(), "date3"),
                 kEdition43 ? "2060207062815" : "21060207062815");
}

TEST(BuildFormat, ReplacesPercentSigns) {
    // A null template stands for the conversion alone, while an empty one gives an empty format.
    // The first % is replaced by the conversion and later ones by "-", so no % from the template
    // reaches printf as a conversion.
    struct {
        const char* templ;
        const char* conversion;
        std::string expected;
    } cases[] = {
        {nullptr, "%s", "%s"}, {"User %", "%s", "User %s"},
        {"%%", "%ld", "%ld-"}, {"Port", "%ld", "Port"},
        {"", "%s", ""},        {"a%b%c%", "%s", "a%sb-c-"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildFormat(c.templ, c.conversion), c.expected);

    const std::string longTemplate = std::string(60, 'x');
    EXPECT_EQ(BuildFormat(longTemplate.c_str(), "%s"), std::string(51, 'x'));
    // Reaching the limit inside the conversion keeps the whole conversion.
    const std::string edge = std::string(50, 'x') + "%tail";
    // The limit falls after 50 x's and one character of "%ld". The conversion is completed to 53
    // characters and "tail" is dropped, since half a conversion would be a broken print format.
    EXPECT_EQ(BuildFormat(edge.c_str(), "%ld"), std::string(50, 'x') + "%ld");
}

TEST(GetLong, ReadsOnlyTheValue) {
    const uint8_t octets[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    CRadiusAttribute a(CAttributeId(1, 0), octets, 6);
    EXPECT_EQ(a.GetLong(), 0x11223344u);
    // Starts two octets into the value and takes the four that remain, 33 44 55 66.
    EXPECT_EQ(a.GetLong(a.Value() + 2), 0x33445566u);
    // Near the end of the value only the octets left are read.
    EXPECT_EQ(a.GetLong(a.Value() + 4), 0x5566u);
    // A pointer just past the last octet leaves nothing to read and gives 0.
    EXPECT_EQ(a.GetLong(a.Value() + 6), 0u);
    // The caller's own array is accepted as well and reads like the start of the value.
    EXPECT_EQ(a.GetLong(octets), 0x11223344u);
    // A null pointer with length 0 makes an empty attribute, whose number is 0.
    CRadiusAttribute empty(CAttributeId(1, 0), nullptr, 0);
    EXPECT_EQ(empty.GetLong(), 0u);
}

}  // namespace
