// RADIUS Accounting-Request intake and decoding.
//
// A CRadiusPacket lives only while one datagram is handled. It owns its
// attributes; `source` is not copied and must outlive the packet (it is the
// endpoint's receive-address record). Decoding never reads outside the
// datagram it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "common/attribute_id.h"
#include "common/collectable.h"

class CDictEntry;
class CDictionary;
class CTraceStream;
struct CClient;
struct CPacketPath;

class CRadiusAttribute : public CCollectable {
  public:
    // From wire octets: p points at the Type octet, L is the attribute Length (>= 2).
    CRadiusAttribute(const uint8_t* p, int L);
    // From an identifier and a value of 0 to 32767 octets; length 0 gives no value.
    CRadiusAttribute(CAttributeId id, const void* value, int length);
    ~CRadiusAttribute() override;
    CRadiusAttribute(const CRadiusAttribute&) = delete;
    CRadiusAttribute& operator=(const CRadiusAttribute&) = delete;

    // Attributes come and go with every datagram; their memory is recycled
    // (single-threaded) instead of going back to the heap each time.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p, size_t size) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;

    CAttributeId Id() const { return itsId; }
    const uint8_t* Value() const { return itsValue; }  // NUL-terminated copy, or null
    int16_t Length() const { return itsLength; }

    // The name `dict` gives it or "Error: Unknown Attribute (...) 0x....";
    // "Vendor-Specific" for a Vendor-Specific attribute that could not be
    // decoded. Shared buffer.
    const char* GetName(CDictionary& dict) const;
    // Text form by the type and format `dict` gives it (format null: the
    // dictionary's); shared buffer.
    const char* RenderValue(CDictionary& dict, const char* format) const;
    // The value (or p) read as a big-endian number of at most four octets; a
    // shorter value, or p near its end, gives the number of the octets there are.
    uint32_t GetLong(const uint8_t* p = nullptr) const;
    void DumpAttribute(CTraceStream& out, CDictionary& dict) const;

  private:
    void SetValue(const void* value, int length);
    // The per-type steps of RenderValue; each fills the shared result buffer.
    void RenderText(const char* format) const;
    void RenderInteger(const char* format, const CDictEntry* entry) const;
    void RenderAddress(const char* format) const;
    void RenderDate(const char* format) const;
    void RenderIpv6(uint16_t type) const;
    void RenderInteger64(const char* format) const;

    // Wire values (at most 253 octets) live inline and need no allocation of
    // their own; only longer values made in code go to the heap.
    static constexpr int kInlineValue = 254;

    CAttributeId itsId;
    // A Vendor-Specific attribute of another vendor, or too short: it keeps
    // the null identifier, which no dictionary entry or column answers to.
    bool itsUndecodedVendor = false;
    uint8_t* itsValue = nullptr;
    int16_t itsLength = 0;
    uint8_t itsInline[kInlineValue];
};

class CRadiusPacket {
  public:
    CRadiusPacket(const uint8_t* buffer, int length, const CPacketPath* source);
    virtual ~CRadiusPacket();
    CRadiusPacket(const CRadiusPacket&) = delete;
    CRadiusPacket& operator=(const CRadiusPacket&) = delete;

    virtual void Process(CDictionary& dict);  // writes DumpPacket and an end of line
    virtual bool IsValid() const { return !itsAttributes.IsEmpty(); }

    int Parse(const uint8_t* buffer, int length);  // 0 whole datagram decoded, -1 error
    int CreateAttribute(const uint8_t* p, int L);  // 0 appended, 1 not
    void AppendAttribute(std::unique_ptr<CRadiusAttribute> attribute);
    CRadiusAttribute* FirstAttribute();
    CRadiusAttribute* NextAttribute();
    CTraceStream& DumpPacket(CTraceStream& out, CDictionary& dict) const;

    // The largest reply BuildReply makes: no larger than any request.
    static constexpr int kMaxReply = 4096;
    // The Accounting-Response layout for this request into `reply`
    // (kMaxReply octets): the header of BuildReplyHeader, then every
    // Proxy-State attribute of the request, unchanged and in order, with the
    // Length counting them. Its length; the authenticator field still holds
    // the request's.
    int BuildReply(uint8_t* reply) const;

    bool HasHeader() const { return itsHasHeader; }
    const uint8_t* Header() const { return itsHeader; }  // 20 octets, zero when not filled
    uint8_t Code() const { return itsHeader[0]; }
    uint8_t Identifier() const { return itsHeader[1]; }
    uint16_t Length() const { return static_cast<uint16_t>(itsHeader[2] << 8 | itsHeader[3]); }
    const CPacketPath* Source() const { return itsSource; }
    // The datagram the packet was made of; like the source, valid only while
    // it is handled.
    const uint8_t* Datagram() const { return itsDatagram; }
    int DatagramLength() const { return itsDatagramLength; }
    const COrderedList<CRadiusAttribute>& Attributes() const { return itsAttributes; }

  private:
    uint8_t itsHeader[20] = {};
    bool itsHasHeader = false;
    COrderedList<CRadiusAttribute> itsAttributes;
    COrderedListIterator<CRadiusAttribute> itsCursor;
    const CPacketPath* itsSource;
    const uint8_t* itsDatagram;
    int itsDatagramLength;
};

// The Accounting-Response to the request of `length` octets (its Length
// field agreeing) into `reply` (CRadiusPacket::kMaxReply octets), as
// CRadiusPacket::BuildReply makes it: one copy of a request gets the same
// octets as the next. Its length.
int BuildAccountingResponse(const uint8_t* request, int length, uint8_t* reply);

// True when the Length field of a datagram of at least 20 octets equals its
// length; otherwise writes the two trace lines of decoding that say so.
bool PacketLengthAgrees(const uint8_t* buffer, int length);

// "RADIUS", "OLFKEP" or "UNKNOWN".
const char* ClientKindName(uint16_t nClient);

// The 20-octet Accounting-Response layout: the request header with Code 5 and
// Length 20 (the authenticator field is then replaced by the caller's digest).
void BuildReplyHeader(const uint8_t requestHeader[20], uint8_t reply[20]);
