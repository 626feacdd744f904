/*
 * Turns a datagram into a header and a list of attribute objects, and lays out the
 * Accounting-Response to it. The constructor runs Parse, which copies the header, compares the
 * lengths and walks the attributes, appending each through CreateAttribute. When the walk fails
 * midway, the attributes decoded so far stay in the list. Replies are built from the raw datagram,
 * not from the decoded list. Attribute memory comes from a free list shared by all packets and
 * kept without a lock, so attributes must be created and destroyed on one thread.
 */
#include "radius/radius_packet.h"

#include <cstring>
#include <new>

#include "common/edition.h"
#include "common/trace.h"
#include "dictionary/dictionary.h"

namespace {

constexpr int kHeaderLength = 20;
constexpr uint8_t kVendorSpecific = 26;
// 1 + 1 + 4 + 4 octets: the value starts at offset 10, and a Length of exactly 10 leaves it empty.
constexpr int kVendorHeader = 10;  // Type, Length, Vendor-Id, vendor attribute number

// Freed attributes, linked through their first octets. Under AddressSanitizer
// blocks go straight back to the heap, so a use after free stays visible.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycle = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif
#else
constexpr bool kRecycle = true;
#endif
// Beyond this many free blocks memory goes back to the heap, so one burst of large requests does
// not keep its memory for good.
constexpr size_t kKeptBlocks = 256;

struct FreeBlock {
    FreeBlock* next;
};
FreeBlock* freeBlocks = nullptr;
size_t freeCount = 0;

// Null means the caller must allocate. The size test keeps a derived class, which would need a
// larger block, away from the list.
void* TakeBlock(size_t size) {
    if (!kRecycle || size != sizeof(CRadiusAttribute) || freeBlocks == nullptr) return nullptr;
    FreeBlock* block = freeBlocks;
    freeBlocks = block->next;
    --freeCount;
    return block;
}

uint32_t ReadBig32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

}  // namespace

// ---- CRadiusAttribute ----

void* CRadiusAttribute::operator new(size_t size) {
    if (void* block = TakeBlock(size)) return block;
    return ::operator new(size);
}

void* CRadiusAttribute::operator new(size_t size, const std::nothrow_t&) noexcept {
    if (void* block = TakeBlock(size)) return block;
    return ::operator new(size, std::nothrow);
}

void CRadiusAttribute::operator delete(void* p, size_t size) noexcept {
    if (p == nullptr) return;
    // Listed blocks and heap blocks are interchangeable, because each block of this size was first
    // obtained from ::operator new. The size passed is that of the real object, as the destructor
    // is virtual.
    if (kRecycle && size == sizeof(CRadiusAttribute) && freeCount < kKeptBlocks) {
        freeBlocks = new (p) FreeBlock{freeBlocks};
        ++freeCount;
        return;
    }
    ::operator delete(p);
}

// The language calls this when a constructor throws after the nothrow new. No size is given, so
// the block goes to the heap, which is valid for a recycled one too.
void CRadiusAttribute::operator delete(void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}

CRadiusAttribute::CRadiusAttribute(const uint8_t* p, int L) {
    if (L < 2) return;
    if (p[0] != kVendorSpecific) {
        itsId = CAttributeId(p[0], kClientRadius);
        // Length counts the Type and Length octets: a Length of 6 carries a value of 4.
        SetValue(p + 2, L - 2);
        return;
    }
    if (static_cast<unsigned>(L) < kVendorHeader) {
        TraceOut << "Error: Vendor-Specific attribute truncated!" << endl;
        // The attribute is still appended to the packet, without a value, and a dump shows it as
        // "Vendor-Specific".
        itsUndecodedVendor = true;
        return;
    }
    uint32_t vendor = ReadBig32(p + 2);
    if (vendor != KepVendorId) {
        TraceOut << "Error: Unknown vendor OID = " << static_cast<int32_t>(vendor) << endl;
        itsUndecodedVendor = true;
        return;
    }
    // The number takes four octets on the wire but only its low 16 bits are kept: 0x00010005
    // becomes 5.
    itsId = CAttributeId(static_cast<uint16_t>(ReadBig32(p + 6) & 0xFFFF), kClientKep);
    SetValue(p + kVendorHeader, L - kVendorHeader);
}

CRadiusAttribute::CRadiusAttribute(CAttributeId id, const void* value, int length) : itsId(id) {
    SetValue(value, length);
}

CRadiusAttribute::~CRadiusAttribute() {
    if (itsValue != itsInline) delete[] itsValue;
}

// Does not release an earlier value, so it may run only once per object, from a constructor. A
// length of 0 leaves the value null.
void CRadiusAttribute::SetValue(const void* value, int length) {
    if (length <= 0) return;
    // Room for the closing NUL decides the limit: 253 octets plus NUL fill the 254 inline ones,
    // while 254 octets take a heap block of 255.
    itsValue = length < kInlineValue ? itsInline : new uint8_t[length + 1];
    std::memcpy(itsValue, value, static_cast<size_t>(length));
    itsValue[length] = 0;
    itsLength = static_cast<int16_t>(length);
}

const char* ClientKindName(uint16_t nClient) {
    switch (nClient) {
        case kClientRadius:
            return "RADIUS";
        case kClientKep:
            return "OLFKEP";
        default:
            return "UNKNOWN";
    }
}

const char* CRadiusAttribute::GetName(CDictionary& dict) const {
    static char name[64];
    if (itsUndecodedVendor) return "Vendor-Specific";
    const char* desc = dict.GetszDesc(itsId);
    if (desc != nullptr) {
        size_t n = std::strlen(desc);
        // Longer descriptions are cut to 63 characters. The text for unknown attributes needs at
        // most 42 octets with its NUL, so it is written without a check.
        if (n >= sizeof name) n = sizeof name - 1;
        std::memcpy(name, desc, n);
        name[n] = '\0';
        return name;
    }
    static const char kDigits[] = "0123456789abcdef";
    char* out = name;
    auto put = [&out](const char* text) {
        size_t n = std::strlen(text);
        std::memcpy(out, text, n);
        out += n;
    };
    put("Error: Unknown Attribute (");
    put(ClientKindName(itsId.nClient));
    put(") 0x");
    // Takes four bits at a time from the top, so there are always four digits: 26 gives 001a.
    for (int shift = 12; shift >= 0; shift -= 4) *out++ = kDigits[(itsId.nAttrib >> shift) & 0xF];
    *out = '\0';
    return name;
}

void CRadiusAttribute::DumpAttribute(CTraceStream& out, CDictionary& dict) const {
    out << "  Attrb: " << Printable(GetName(dict)) << endl;
    out << "  Value: " << Printable(RenderValue(dict, nullptr)) << endl;
}

// ---- CRadiusPacket ----

CRadiusPacket::CRadiusPacket(const uint8_t* buffer, int length, const CPacketPath* source)
    : itsCursor(itsAttributes), itsSource(source), itsDatagram(buffer), itsDatagramLength(length) {
    // The result is not kept; HasHeader and the attribute list show how far decoding came.
    Parse(buffer, length);
}

CRadiusPacket::~CRadiusPacket() = default;

void CRadiusPacket::Process(CDictionary& dict) {
    DumpPacket(TraceOut, dict) << endl;
}

int CRadiusPacket::Parse(const uint8_t* buffer, int length) {
    if (static_cast<unsigned>(length) < kHeaderLength) return -1;
    // Copied before the lengths are compared, so a datagram with a wrong Length field still has
    // its Code and Identifier in the dump.
    std::memcpy(itsHeader, buffer, kHeaderLength);
    itsHasHeader = true;
    if (!PacketLengthAgrees(buffer, length)) return -1;
    const int remaining = length - kHeaderLength;
    const uint8_t* p = buffer + kHeaderLength;
    // One allocation for the list, with room for the event's time stamp and
    // the sender's address and name.
    size_t count = 3;
    // Only sizes the list; the loop below does the checking. Attributes of 6 and 12 octets give 3
    // + 2 = 5. Testing for two octets first keeps the read of the Length inside the datagram, and
    // stops the count when a Length points past the end.
    for (int at = 0; remaining - at >= 2 && p[at + 1] >= 2; at += p[at + 1]) ++count;
    itsAttributes.Reserve(count);
    int consumed = 0;
    // A single octet left over cannot hold Type and Length, so it ends the walk without an error.
    while (remaining - consumed >= 2) {
        int L = p[1];
        if (L == 0) {
            TraceOut << "Error: attribute length of 0" << endl;
            return -1;
        }
        // A Length of 1 does not even cover the Type and Length octets.
        if (L == 1) {
            TraceOut << "Error: attribute length of 1" << endl;
            return -1;
        }
        // Added before the test, so no attribute is created from octets beyond the datagram: with
        // 10 remaining and two Lengths of 6, the second makes 12 and decoding stops with the first
        // one kept.
        consumed += L;
        if (consumed > remaining) {
            TraceOut << "Error: Attribute truncated or incorrect length specified!" << endl;
            return -1;
        }
        CreateAttribute(p, L);
        p += L;
    }
    return 0;
}

int CRadiusPacket::CreateAttribute(const uint8_t* p, int L) {
    // The nothrow form makes a failed allocation return null, which is reported as 1 instead of an
    // exception.
    std::unique_ptr<CRadiusAttribute> attribute(new (std::nothrow) CRadiusAttribute(p, L));
    if (!attribute) {
        TraceOut << "Error:  Failed to create attribute" << endl;
        return 1;
    }
    itsAttributes.Append(std::move(attribute));
    return 0;
}

void CRadiusPacket::AppendAttribute(std::unique_ptr<CRadiusAttribute> attribute) {
    itsAttributes.Append(std::move(attribute));
}

CRadiusAttribute* CRadiusPacket::FirstAttribute() {
    // The packet has a single cursor, so a second walk started inside the first moves both.
    // Attributes() can be iterated independently.
    itsCursor.Reset();
    return itsCursor.Next();
}

CRadiusAttribute* CRadiusPacket::NextAttribute() {
    return itsCursor.Next();
}

CTraceStream& CRadiusPacket::DumpPacket(CTraceStream& out, CDictionary& dict) const {
    out << " Code = " << static_cast<uint16_t>(Code())
        << " PacketID = " << static_cast<uint16_t>(Identifier()) << " Length = " << Length()
        << endl;
    if (itsAttributes.IsEmpty()) {
        out << " No Attributes defined!" << endl;
        return out;
    }
    for (const CRadiusAttribute& a : itsAttributes) a.DumpAttribute(out, dict);
    return out;
}

bool PacketLengthAgrees(const uint8_t* buffer, int length) {
    const uint16_t field = static_cast<uint16_t>(buffer[2] << 8 | buffer[3]);
    if (length == field) return true;
    TraceOut << "Error: packet length - UDP(" << static_cast<int32_t>(length) << "), RADIUS("
             << field << ")" << endl;
    TraceOut << "  " << HexDump(buffer, length) << endl;
    return false;
}

int CRadiusPacket::BuildReply(uint8_t* reply) const {
    // Without a full header in the datagram the reply is just the 20 octets made from the stored
    // header, with no Proxy-State.
    if (itsDatagram == nullptr || itsDatagramLength < kHeaderLength) {
        BuildReplyHeader(itsHeader, reply);
        return kHeaderLength;
    }
    return BuildAccountingResponse(itsDatagram, itsDatagramLength, reply);
}

int BuildAccountingResponse(const uint8_t* request, int length, uint8_t* reply) {
    // A proxy finds its own state in the reply to route it back: RFC 2865
    // section 5.33, RFC 2866 section 4.2.
    constexpr uint8_t kProxyState = 33;
    BuildReplyHeader(request, reply);
    int size = kHeaderLength;
    // Walked as decoding walks them, so a reply holds the Proxy-State
    // attributes its request was decoded with.
    for (int at = kHeaderLength; length - at >= 2;) {
        const int L = request[at + 1];
        // A Length under 2 would keep the walk from advancing properly, and one past the end would
        // read outside the request. Proxy-State copied up to that point stays in the reply.
        if (L < 2 || L > length - at) break;
        if (request[at] == kProxyState) {
            // Stops at a whole attribute rather than cutting it. The reply never outgrows its
            // request, so only a request of more than 4096 octets gets here.
            if (size + L > CRadiusPacket::kMaxReply) break;
            std::memcpy(reply + size, request + at, static_cast<size_t>(L));
            size += L;
        }
        at += L;
    }
    // Replaces the 20 set by BuildReplyHeader, high octet first: a size of 300 is written as 1 and
    // 44.
    reply[2] = static_cast<uint8_t>(size >> 8);
    reply[3] = static_cast<uint8_t>(size);
    return size;
}

void BuildReplyHeader(const uint8_t requestHeader[20], uint8_t reply[20]) {
    std::memcpy(reply, requestHeader, kHeaderLength);
    reply[0] = 5;
    reply[2] = 0;
    reply[3] = kHeaderLength;
}
