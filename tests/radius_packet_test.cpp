/*
 * Builds accounting datagrams octet by octet and checks what is decoded from them, traced about
 * them and answered to them. Small builders produce well-formed or deliberately broken octets, the
 * packet constructor decodes them at once, and the tests then walk the attributes or compare the
 * captured trace line by line. Because decoding already writes trace lines, a capture must exist
 * before the packet when those lines are to be seen, and after it when only the dump is wanted.
 * The later tests cover attribute values and names, the reply header and the first checks on a
 * received datagram.
 */
#include "radius/radius_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/edition.h"
#include "common/net_address.h"
#include "common/trace.h"
#include "radius/intake.h"
#include "support/test_dictionary.h"
#include "support/trace_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An Accounting-Request with the given attribute octets; `length` overrides
// the Length field (-1: the true length).
Bytes Request(const Bytes& attributes, int length = -1, uint8_t identifier = 1) {
    // The Length octets stay zero until the attributes are in, since the true length is only known
    // then. The 16 authenticator octets are all different, a0 to af, so a shifted or partial copy
    // shows up in a comparison.
    Bytes d = {4, identifier, 0, 0};
    for (uint8_t i = 0; i < 16; ++i) d.push_back(static_cast<uint8_t>(0xa0 + i));
    d.insert(d.end(), attributes.begin(), attributes.end());
    int field = length < 0 ? static_cast<int>(d.size()) : length;
    // High octet first, as on the wire: 300 becomes 0x01 0x2c.
    d[2] = static_cast<uint8_t>(field >> 8);
    d[3] = static_cast<uint8_t>(field);
    return d;
}

// The Length octet counts 2 octets of Type and Length, 4 of vendor and 4 of attribute number
// before the value, so "up" gives 12. A value over 245 octets would overflow it. Both numbers go
// out with the high octet first.
Bytes Vendor(uint32_t vendor, uint32_t number, const std::string& value) {
    Bytes a = {26, static_cast<uint8_t>(10 + value.size())};
    for (uint32_t v : {vendor, number})
        for (int shift = 24; shift >= 0; shift -= 8) a.push_back(static_cast<uint8_t>(v >> shift));
    a.insert(a.end(), value.begin(), value.end());
    return a;
}

// Joins the parts without checking them, so a malformed attribute can be put between good ones to
// see whether decoding goes on after it.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Every octet is followed by a space, the last one too, because expected trace lines are compared
// exactly: {4, 1} gives "04 01 ". A count beyond the data stops at its end.
std::string Hex(const Bytes& d, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < count && i < d.size(); ++i) {
        s += kDigits[d[i] >> 4];
        s += kDigits[d[i] & 0xf];
        s += ' ';
    }
    return s;
}

// An absent value and an empty one both have length 0, so hasValue says whether a null pointer is
// expected.
struct Decoded {
    CAttributeId id;
    std::string value;  // "" and no buffer when absent
    bool hasValue;
};

// The trace must match in full and in order, so an empty list means that decoding stays silent.
// The attributes are in wire order and include those kept before an error.
struct DecodeCase {
    const char* name;
    Bytes datagram;
    std::vector<std::string> trace;
    std::vector<Decoded> attributes;
};

// The second octet counts itself and the Type, so 7 stands for five letters.
const Bytes kUser = {1, 7, 'a', 'l', 'i', 'c', 'e'};
const Bytes kSession = {44, 4, '4', '2'};

// A plain attribute with a bad length ends the walk, and what came before it is kept. A
// Vendor-Specific one that cannot be decoded still has a usable Length, so it leaves an attribute
// with the null identifier and the walk goes on behind it.
std::vector<DecodeCase> DecodeCases() {
    const Bytes header = Request({});
    Bytes withTrailer = Request({});
    // Added after Request has filled in the Length field, which therefore stays at 20 while the
    // datagram has 21 octets.
    withTrailer.push_back(0x99);
    Bytes sixty = Request({}, 20);
    sixty.resize(60, 0x55);
    // Here the extra octet is passed through Request, so Length counts it: 20 + 7 + 1 = 28. The
    // length check passes and the attribute walk is what meets an octet too short to hold Type and
    // Length.
    Bytes trailingOctet = Request(Cat({kUser, {0x07}}));
    return {
        {"exactly the header", Request({}), {}, {}},
        {"one octet", {4}, {}, {}},
        {"nineteen octets", Bytes(header.begin(), header.begin() + 19), {}, {}},
        {"datagram longer than its Length field",
         withTrailer,
         {"Error: packet length - UDP(21), RADIUS(20)", "  " + Hex(withTrailer, 21)},
         {}},
        {"Length field longer than the datagram",
         Request(kUser, 40),
         {"Error: packet length - UDP(27), RADIUS(40)", "  " + Hex(Request(kUser, 40), 27)},
         {}},
        {"hex dump stops at 40 octets",
         sixty,
         {"Error: packet length - UDP(60), RADIUS(20)", "  " + Hex(sixty, 40)},
         {}},
        {"one trailing octet is ignored", trailingOctet, {}, {{{1, 0}, "alice", true}}},
        {"attribute of Length 2 has no value",
         Request(Cat({{5, 2}, kSession})),
         {},
         {{{5, 0}, "", false}, {{44, 0}, "42", true}}},
        {"third attribute of Length 0",
         Request(Cat({kUser, kSession, {8, 0}, kUser})),
         {"Error: attribute length of 0"},
         {{{1, 0}, "alice", true}, {{44, 0}, "42", true}}},
        {"attribute of Length 1",
         Request(Cat({kUser, {8, 1}, kSession})),
         {"Error: attribute length of 1"},
         {{{1, 0}, "alice", true}}},
        {"attribute runs past the end",
         Request(Cat({kUser, {8, 9, 1, 2}})),
         {"Error: Attribute truncated or incorrect length specified!"},
         {{{1, 0}, "alice", true}}},
        {"Vendor-Specific of Length 9",
         Request(Cat({{26, 9, 0, 0, 0, 9, 0, 0, 1}, kUser})),
         {"Error: Vendor-Specific attribute truncated!"},
         {{{0, 0}, "", false}, {{1, 0}, "alice", true}}},
        {"vendor attribute keeps the low 16 bits of its number",
         Request(Vendor(KepVendorId, 0x00010005, "up")),
         {},
         {{{5, 1}, "up", true}}},
        {"vendor attribute without value",
         Request(Vendor(KepVendorId, 7, "")),
         {},
         {{{7, 1}, "", false}}},
        {"unknown vendor",
         Request(Cat({Vendor(9, 5, "x"), kSession})),
         {"Error: Unknown vendor OID = 9"},
         {{{0, 0}, "", false}, {{44, 0}, "42", true}}},
        {"vendor number is shown signed",
         Request(Vendor(0xfffffffe, 5, "x")),
         {"Error: Unknown vendor OID = -2"},
         {{{0, 0}, "", false}}},
    };
}

TEST(RadiusPacketDecode, DatagramTable) {
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        // An exact-size copy, so a read past the datagram is a read past the allocation.
        std::vector<uint8_t> exact(c.datagram);
        // The constructor does the decoding, which is why the capture above is already in place.
        CRadiusPacket packet(exact.data(), static_cast<int>(exact.size()), nullptr);
        EXPECT_EQ(trace.Lines(), c.trace);
        // Fatal on a mismatch, because the loop below uses the position in the packet as an index
        // into the expected list.
        ASSERT_EQ(packet.Attributes().Count(), c.attributes.size());
        // One decoded attribute is enough to be valid, even if an error cut the walk short; a bare
        // header of 20 octets is not valid though it has a header.
        EXPECT_EQ(packet.IsValid(), !c.attributes.empty());
        EXPECT_EQ(packet.HasHeader(), exact.size() >= 20);
        size_t i = 0;
        for (CRadiusAttribute* a = packet.FirstAttribute(); a != nullptr;
             a = packet.NextAttribute(), ++i) {
            const Decoded& want = c.attributes[i];
            EXPECT_EQ(a->Id(), want.id) << "attribute " << i;
            EXPECT_EQ(a->Length(), static_cast<int16_t>(want.value.size())) << "attribute " << i;
            if (want.hasValue) {
                ASSERT_NE(a->Value(), nullptr);
                // The string is built without a length, so this also relies on the NUL after the
                // value.
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->Value())), want.value);
            } else {
                EXPECT_EQ(a->Value(), nullptr) << "attribute " << i;
            }
        }
        // The cursor must reach as many attributes as the count reports.
        EXPECT_EQ(i, c.attributes.size());
    }
}

TEST(RadiusPacketDecode, HeaderFieldsAndCursor) {
    Bytes d = Request(Cat({kUser, kSession}), -1, 0x2A);
    CRadiusPacket packet(d.data(), static_cast<int>(d.size()), nullptr);
    EXPECT_EQ(packet.Code(), 4);
    EXPECT_EQ(packet.Identifier(), 0x2A);
    EXPECT_EQ(packet.Length(), d.size());
    EXPECT_EQ(std::memcmp(packet.Header(), d.data(), 20), 0);

    // The walk can be restarted, and a walk sees what was appended after decoding.
    EXPECT_EQ(packet.FirstAttribute()->Id(), CAttributeId(1, 0));
    EXPECT_EQ(packet.NextAttribute()->Id(), CAttributeId(44, 0));
    EXPECT_EQ(packet.FirstAttribute()->Id(), CAttributeId(1, 0));
    // The cursor stands on the first attribute when this one is appended, so the walk passes the
    // second before it gets to the new one and then ends with null.
    const uint8_t stamp[4] = {1, 2, 3, 4};
    packet.AppendAttribute(std::make_unique<CRadiusAttribute>(CAttributeId(9, 0), stamp, 4));
    EXPECT_EQ(packet.NextAttribute()->Id(), CAttributeId(44, 0));
    EXPECT_EQ(packet.NextAttribute()->Id(), CAttributeId(9, 0));
    EXPECT_EQ(packet.NextAttribute(), nullptr);
}

// A Length octet of 255 less the two octets before the value leaves 253, so 253 and 254 lie on
// either side of what the wire can carry.
TEST(RadiusAttribute, ValueCopiesEndInNul) {
    // Values decoded from the wire and values too long for the wire both keep
    // every octet and a terminating NUL.
    for (int length : {1, 253, 254, 600}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> value(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i)
            value[static_cast<size_t>(i)] = static_cast<uint8_t>('a' + i % 26);
        CRadiusAttribute a(CAttributeId(1, 0), value.data(), length);
        ASSERT_NE(a.Value(), nullptr);
        EXPECT_EQ(a.Length(), length);
        EXPECT_EQ(std::memcmp(a.Value(), value.data(), value.size()), 0);
        EXPECT_EQ(a.Value()[length], 0);
    }
    // The length decides, not the pointer: a non-null source with length 0 still gives no value.
    CRadiusAttribute empty(CAttributeId(1, 0), "x", 0);
    EXPECT_EQ(empty.Value(), nullptr);
    EXPECT_EQ(empty.Length(), 0);
}

// Number 77 is known only together with 2, so the cases with 0 and 1 show that both parts of the
// identifier take part in the lookup. Without an entry, the second part picks the word in brackets
// and the number is shown as four hex digits, 200 as 0x00c8.
TEST(RadiusAttribute, NameFromDictionaryOrUnknownText) {
    TestDictionary dict;
    dict.Add({1, 0}, "User-Name", kTypeString);
    dict.Add({77, 2}, "Tacacs-Thing", kTypeString);
    struct {
        CAttributeId id;
        const char* name;
    } cases[] = {
        {{1, 0}, "User-Name"},
        {{77, 0}, "Error: Unknown Attribute (RADIUS) 0x004d"},
        {{77, 1}, "Error: Unknown Attribute (OLFKEP) 0x004d"},
        {{200, 0}, "Error: Unknown Attribute (RADIUS) 0x00c8"},
        {{0xabcd, 3}, "Error: Unknown Attribute (UNKNOWN) 0xabcd"},
        {{77, 2}, "Tacacs-Thing"},
    };
    for (const auto& c : cases) {
        CRadiusAttribute a(c.id, nullptr, 0);
        EXPECT_STREQ(a.GetName(dict.Dict()), c.name);
    }
    EXPECT_STREQ(ClientKindName(2), "UNKNOWN");
}

TEST(RadiusPacketDump, ListsEveryAttributeWithNameAndValue) {
    TestDictionary dict;
    dict.Add({1, 0}, "User-Name", kTypeString);
    dict.Add({4, 0}, "NAS-IP-Address", kTypeIpaddr);
    // The attributes take 7, 6 and 3 octets, which with the header gives the 36 in the dump.
    // Number 99 has no dictionary entry, and its value is shown as text.
    Bytes d = Request(Cat({kUser, {4, 6, 192, 168, 1, 10}, {99, 3, 'z'}}), -1, 7);
    CRadiusPacket packet(d.data(), static_cast<int>(d.size()), nullptr);
    TraceCapture trace;
    packet.Process(dict.Dict());
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{
                                 " Code = 4 PacketID = 7 Length = 36",
                                 "  Attrb: User-Name",
                                 "  Value: alice",
                                 "  Attrb: NAS-IP-Address",
                                 "  Value: 192.168.1.10",
                                 "  Attrb: Error: Unknown Attribute (RADIUS) 0x0063",
                                 "  Value: z",
                                 "",
                             }));

    // An identifier above 127 must be printed as 200, not as a negative number.
    Bytes empty = Request({}, -1, 200);
    CRadiusPacket none(empty.data(), static_cast<int>(empty.size()), nullptr);
    trace.Clear();
    none.DumpPacket(TraceOut, dict.Dict());
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{" Code = 4 PacketID = 200 Length = 20",
                                                       " No Attributes defined!"}));
}

// A Vendor-Specific attribute of another vendor, or a truncated one, has the
// null identifier; it must not borrow the name of whatever entry the
// dictionary found last. An attribute of Type 0 has that identifier too,
// but is no Vendor-Specific attribute.
TEST(RadiusPacketDump, UndecodedVendorSpecificAttributesGoByThatName) {
    TestDictionary dict;
    dict.Add({1, 0}, "User-Name", kTypeString);
    dict.Add({44, 0}, "Acct-Session-Id", kTypeString);
    Bytes d = Request(
        Cat({kUser, Vendor(9, 1, "x=y"), kSession, {26, 9, 0, 0, 0, 9, 0, 0, 1}, {0, 3, 'q'}}));
    // Placed before the packet, unlike in the test above, so the two decoding errors are captured
    // ahead of the dump.
    TraceCapture trace;
    CRadiusPacket packet(d.data(), static_cast<int>(d.size()), nullptr);
    packet.Process(dict.Dict());
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{
                                 "Error: Unknown vendor OID = 9",
                                 "Error: Vendor-Specific attribute truncated!",
                                 " Code = 4 PacketID = 1 Length = 56",
                                 "  Attrb: User-Name",
                                 "  Value: alice",
                                 "  Attrb: Vendor-Specific",
                                 "  Value: ",
                                 "  Attrb: Acct-Session-Id",
                                 "  Value: 42",
                                 "  Attrb: Vendor-Specific",
                                 "  Value: ",
                                 "  Attrb: Error: Unknown Attribute (RADIUS) 0x0000",
                                 "  Value: q",
                                 "",
                             }));
}

// The reply is a bare header: code 5, Length 0x0014 = 20 whatever the request carried, and octets
// 4 to 19 taken unchanged from the request.
TEST(RadiusReply, HeaderCopiesIdentifierAndAuthenticator) {
    for (uint8_t identifier : {uint8_t{7}, uint8_t{0x2A}}) {
        SCOPED_TRACE(static_cast<int>(identifier));
        Bytes d = Request(kUser, -1, identifier);
        uint8_t reply[20];
        BuildReplyHeader(d.data(), reply);
        Bytes want = {5, identifier, 0x00, 0x14};
        want.insert(want.end(), d.begin() + 4, d.begin() + 20);
        EXPECT_EQ(Bytes(reply, reply + 20), want);
    }
}

// A length of zero or less is dropped without a trace, even when the buffer holds a wrong code.
// From one octet on the code is judged before the size, so a single octet of 5 is reported for its
// code and not for being short.
TEST(CheckRequest, CodeCheckComesFirst) {
    CPacketPath from;
    Bytes response = Request(kUser);
    response[0] = 5;
    const Bytes empty;
    struct {
        const char* name;
        const uint8_t* data;
        int length;
        std::vector<std::string> trace;
    } cases[] = {
        {"empty datagram", empty.data(), 0, {}},
        {"negative length", response.data(), -1, {}},
        {"Accounting-Response",
         response.data(),
         static_cast<int>(response.size()),
         {"Code value of received packet in not valid!"}},
        {"one octet of another code",
         response.data(),
         1,
         {"Code value of received packet in not valid!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        CRequestOrigin origin;
        origin.source = &from;
        EXPECT_EQ(CheckRequest(c.data, c.length, origin, nullptr, CIntakeState()).kind,
                  CIntakeVerdict::kDrop);
        EXPECT_EQ(trace.Lines(), c.trace);
    }
}

}  // namespace
