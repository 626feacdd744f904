// One received datagram through the whole intake: client check, decoding,
// classification, rendering with the shipped dictionary and output
// definition, record writing into a scratch log directory, and the reply.
//
// Most inputs would stop at the Request Authenticator check, so an input
// whose Length field matches its size gets the right authenticator for the
// client's secret first (and its Message-Authenticator, when it carries one,
// the right value), unless its authenticator field starts with 0xFF (which
// keeps the rejection paths covered). The counters and a duplicate cache in
// memory are in place, so copies among the inputs take the cache's path.
#include <arpa/inet.h>
#include <dirent.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/net_address.h"
#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "fuzz/fuzz_support.h"
#include "logging/acct_event.h"
#include "logging/collector.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "platform/system.h"
#include "radius/authenticators.h"
#include "radius/clients.h"
#include "radius/counters.h"
#include "radius/duplicate_cache.h"
#include "radius/intake.h"
#include "radius/radius_packet.h"
#include "radius/render.h"
#include "radius/reply_sender.h"

namespace {

const char kSecret[] = "fuzz-secret";

class NullSender : public CReplySender {
  public:
    int Send(int, const uint8_t*, const CPacketPath*) override { return 0; }
};

NullSender sender;
CCollector* collector = nullptr;
CDictionary* dictionary = nullptr;
CTableDef* tables = nullptr;
std::string logDir;
// Senders of both families, picked by the request's Identifier.
CPacketPath sources[3];
Logger* logger = nullptr;
CCounterSet* counters = nullptr;
CDuplicateCache* duplicates = nullptr;
CClientList* clients = nullptr;
unsigned long runs = 0;

// The day files would grow by a line per input for millions of inputs.
void RestartLogger() {
    delete collector;
    delete logger;
    if (DIR* dir = opendir(logDir.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') unlink((logDir + "/" + e->d_name).c_str());
        closedir(dir);
    }
    logger = new Logger(*tables, *dictionary, *theClock, *theFileSystem);
    collector =
        new CCollector(*logger, *dictionary, *tables, clients, *counters, duplicates, *theClock);
}

std::string WriteText(const char* name, const std::string& text) {
    return WriteFuzzInput(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    logDir = FuzzScratchDir() + "/log";
    mkdir(logDir.c_str(), 0700);
    dictionary =
        new CDictionary(WriteText("acctdict.dat", ReadRepositoryFile("config/acctdict.dat")));
    dictionary->GetId("Server_Time", idServerTime);
    dictionary->GetId("Event_Id", idEventId);
    std::string outdef = ReadRepositoryFile("config/outdef.dat") + "\nPATH " + logDir + "\n";
    tables = new CTableDef(WriteText("outdef.dat", outdef), *dictionary);
    if (!tables->Validate()) std::abort();
    TimeZoneMode = theOutdefSettings.TimeZone;
    SetRenderWidth(theOutdefSettings.FieldWidth);
    counters = new CCounterSet();
    duplicates = new CDuplicateCache(1024, 30);
    clients = new CClientList(*counters);
    clients->AddIpv4(0x7F000000u, 8, kSecret);
    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    clients->AddIpv6(v6, 32, kSecret);
    logger = new Logger(*tables, *dictionary, *theClock, *theFileSystem);
    collector =
        new CCollector(*logger, *dictionary, *tables, clients, *counters, duplicates, *theClock);
    const char* const senders[] = {"127.0.0.1", "2001:db8::7", "::ffff:127.0.0.2"};
    for (int i = 0; i < 3; ++i) {
        CNetAddress::Parse(senders[i], sources[i].remote);
        sources[i].remote.SetPort(1645);
    }
    bVerbose = true;
    bDebug = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;  // the endpoint's receive buffer
    // An exactly sized copy, so that a read past the datagram is caught.
    std::vector<uint8_t> datagram(data, data + size);
    if (size >= 20 && ((data[2] << 8) | data[3]) == int(size) && data[4] != 0xFF) {
        const bool request = data[0] != 12;  // Status-Server keeps its own authenticator
        if (request) std::memset(&datagram[4], 0, 16);
        const int at = FindMessageAuthenticator(datagram.data(), static_cast<int>(size));
        if (at >= 0 && datagram[at + 1] == 18) {
            std::memset(&datagram[at + 2], 0, 16);
            hmac_md5_ctx mac;
            hmac_md5_set_key(&mac, sizeof kSecret - 1, reinterpret_cast<const uint8_t*>(kSecret));
            hmac_md5_update(&mac, datagram.size(), datagram.data());
            hmac_md5_digest(&mac, MD5_DIGEST_SIZE, &datagram[at + 2]);
        }
        if (request) {
            md5_ctx ctx;
            md5_init(&ctx);
            md5_update(&ctx, datagram.size(), datagram.data());
            md5_update(&ctx, sizeof kSecret - 1, reinterpret_cast<const uint8_t*>(kSecret));
            md5_digest(&ctx, MD5_DIGEST_SIZE, &datagram[4]);
        }
    }
    const CPacketPath* source = &sources[size >= 2 ? data[1] % 3 : 0];
    CRequestOrigin origin;
    origin.source = source;
    origin.replies = &sender;
    collector->Handle(datagram.data(), static_cast<int>(datagram.size()), origin);
    collector->Commit();
    TraceOut.Flush();
    if (++runs % 20000 == 0) RestartLogger();
    return 0;
}
