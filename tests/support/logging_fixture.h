// A small logging world for one test: the TestWorld (clock at 21 March 1997
// 14:02:07 local time), a scratch log directory, a dictionary and an output
// definition built in code and handed to what the test makes, a Logger with
// its collector and a recording reply sender.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/edition.h"
#include "common/net_address.h"
#include "dictionary/dictionary.h"
#include "logging/acct_event.h"
#include "logging/collector.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "radius/counters.h"
#include "radius/radius_packet.h"
#include "radius/render.h"
#include "radius/reply_sender.h"
#include "support/temp_dir.h"
#include "support/test_world.h"

namespace logtest {

// The second number is the client kind: 0 travels as a plain attribute, 1 inside a Vendor-Specific
// one. kUserName and kEventId share the number 1 and differ in the kind alone.
constexpr CAttributeId kUserName(1, 0);
constexpr CAttributeId kNasIp(4, 0);
constexpr CAttributeId kStatusType(40, 0);
constexpr CAttributeId kSessionTime(46, 0);
constexpr CAttributeId kEventId(1, 1);
constexpr CAttributeId kChassisId(2, 1);
constexpr CAttributeId kEventText(5, 1);
constexpr CAttributeId kServerTime(0xFF00, 1);

// One attribute on the wire.
struct WireAttr {
    CAttributeId id;
    std::string value;
};

inline WireAttr Text(CAttributeId id, const std::string& text) {
    return {id, text};
}
inline WireAttr Number(CAttributeId id, uint32_t v) {
    // High octet first: 300 becomes 00 00 01 2C. The braces give a string of exactly four chars,
    // zeros included.
    return {id, std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}};
}

// An Accounting-Request; vendor attributes (client kind 1) as Vendor-Specific.
inline std::vector<uint8_t> Request(uint8_t identifier, const std::vector<WireAttr>& attrs) {
    // The two Length octets stay zero until the full size is known at the end.
    std::vector<uint8_t> d = {4, identifier, 0, 0};
    // The authenticator is the fixed pattern A0 to AF, not a computed digest.
    for (int i = 0; i < 16; ++i) d.push_back(static_cast<uint8_t>(0xA0 + i));
    for (const WireAttr& a : attrs) {
        if (a.id.nClient == 0) {
            d.push_back(static_cast<uint8_t>(a.id.nAttrib));
            // The length counts the type and length octets too, so "bob" gives 5. A value over 253
            // octets would overflow it.
            d.push_back(static_cast<uint8_t>(a.value.size() + 2));
        } else {
            const uint32_t vendor = KepVendorId;
            // Ten octets precede the value: type, length, four of vendor id and four of attribute
            // number, high octet first. kServerTime is numbered 00 00 FF 00, and its 4-octet value
            // gives a length of 14. The longest value that fits is 245 octets.
            d.insert(d.end(),
                     {26, static_cast<uint8_t>(a.value.size() + 10),
                      static_cast<uint8_t>(vendor >> 24), static_cast<uint8_t>(vendor >> 16),
                      static_cast<uint8_t>(vendor >> 8), static_cast<uint8_t>(vendor), 0, 0,
                      static_cast<uint8_t>(a.id.nAttrib >> 8), static_cast<uint8_t>(a.id.nAttrib)});
        }
        d.insert(d.end(), a.value.begin(), a.value.end());
    }
    // Covers the 20 header octets as well: a request with just the User-Name "bob" is 25 long,
    // stored as 00 19.
    d[2] = static_cast<uint8_t>(d.size() >> 8);
    d[3] = static_cast<uint8_t>(d.size());
    return d;
}

// Keeps replies in memory in the order sent. The octets are copied, but the destination is stored
// as a pointer and is valid only while that path exists.
class RecordingSender : public CReplySender {
  public:
    struct Reply {
        std::vector<uint8_t> bytes;
        const CPacketPath* destination;
    };
    int Send(int length, const uint8_t* buffer, const CPacketPath* destination) override {
        replies.push_back({std::vector<uint8_t>(buffer, buffer + length), destination});
        return length;
    }
    std::vector<Reply> replies;
};

class LoggingWorld : public TestWorld {
  public:
    LoggingWorld() {
        sys.clock.Set(LocalTime(1997, 3, 21, 14, 2, 7));
        theOutdefSettings.LogFilePath = dir.Path();

        auto add = [&](CAttributeId id, const char* name, uint16_t type, const char* format) {
            auto e = std::make_unique<CDictEntry>(id, name, type, format);
            CDictEntry* raw = e.get();
            dict.Append(std::move(e));
            return raw;
        };
        add(kUserName, "User-Name", kTypeString, nullptr);
        add(kNasIp, "NAS-IP-Address", kTypeIpaddr, "IPdot");
        CDictEntry* status = add(kStatusType, "Acct-Status-Type", kTypeInteger, "value");
        status->AddValueString(1, "Start");
        status->AddValueString(2, "Stop");
        add(kSessionTime, "Acct-Session-Time", kTypeInteger, nullptr);
        add(kEventId, "Event_Id", kTypeInteger, nullptr);
        add(kChassisId, "KEP-Chassis-Id", kTypeString, nullptr);
        add(kEventText, "KEP-Event-Text", kTypeString, nullptr);
        add(kServerTime, "Server_Time", kTypeDate, nullptr);

        Set(idServerTime, kServerTime);
        Set(idEventId, kEventId);
        const uint8_t loopback[4] = {127, 0, 0, 1};
        source.remote = CNetAddress::Ipv4(loopback, 40001);
    }
    LoggingWorld(const LoggingWorld&) = delete;
    LoggingWorld& operator=(const LoggingWorld&) = delete;
    ~LoggingWorld() {
        RestoreAll();
        collector.reset();
        logger.reset();
        ResetOutdefSettings();
        ResetFileKinds();
        SetRenderWidth(kDefaultFieldWidth);
    }

    // A table of `kind` ("FILE" line text) with columns of (id, format).
    CTable* AddTable(const char* fileLine,
                     const std::vector<std::pair<CAttributeId, const char*>>& columns) {
        CTable* t = def.AddCTable(fileLine);
        for (const auto& c : columns)
            t->itsEntries.Append(std::make_unique<CTableEntry>(c.first, ++t->itsColumns, c.second));
        if (t->itsColumns > theOutdefSettings.MaxColumns)
            theOutdefSettings.MaxColumns = t->itsColumns;
        return t;
    }
    // The Logger is sized from the tables, so it comes after them.
    Logger& StartLogger() {
        logger = std::make_unique<Logger>(def, dict, sys.clock, *loggerFiles);
        return *logger;
    }
    void StopLogger() {
        collector.reset();
        logger.reset();
    }
    // A collector over the started logger and the given parts (no
    // `counters`: it counts into uncounted); it goes with the logger.
    CCollector& StartCollector(const CClientList* clients = nullptr,
                               CCounterSet* counters = nullptr,
                               CDuplicateCache* duplicates = nullptr,
                               CCollector::RecordingCheck canRecord = {}) {
        collector = std::make_unique<CCollector>(*logger, dict, def, clients,
                                                 counters != nullptr ? *counters : uncounted,
                                                 duplicates, sys.clock, std::move(canRecord));
        return *collector;
    }
    // Decodes, logs and answers one checked request of `client` (null: the
    // reply carries the request's authenticator), a batch of its own,
    // through `replies`; the event's kind.
    int16_t Handle(const std::vector<uint8_t>& datagram, const CClient* client = nullptr,
                   std::string_view clientName = {}) {
        CCollector alone(*logger, dict, def, nullptr, uncounted, nullptr, sys.clock);
        CRequestOrigin origin;
        origin.source = &source;
        origin.client = client;
        origin.replies = replies;
        origin.clientName = clientName;
        const int16_t kind =
            alone.Record(datagram.data(), static_cast<int>(datagram.size()), origin);
        alone.Commit();
        return kind;
    }
    std::string Now() const { return std::to_string(sys.clock.Time()); }
    std::string Stamp() const { return kEdition43 ? "970321" : "19970321"; }
    std::string LogFile(const char* suffix) const { return Stamp() + "." + suffix; }

    TempDir dir;
    CDictionary dict;
    CTableDef def;
    RecordingSender sender;
    CReplySender* replies = &sender;  // where Handle's replies go
    CPacketPath source;
    // What StartLogger's logger writes through.
    CFileSystem* loggerFiles = &sys.files;
    // The counts of whatever the test does not hand counters of its own.
    CCounterSet uncounted;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<CCollector> collector;
};

// GoogleTest makes a new object for each test, so every test starts with its own directory,
// dictionary and recorded replies.
class LoggingTest : public ::testing::Test, public LoggingWorld {};

}  // namespace logtest
