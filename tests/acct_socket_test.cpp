/*
 * Exercises CAcctSocket over real UDP on the loopback address. Each test starts a logger and a
 * collector in a LoggingWorld and opens an endpoint on a port from FreeUdpPort. The first sends a
 * reply outward and then provokes a port clash; the second sends a datagram inward and lets the
 * event loop run one pass. Captured trace lines show what the endpoint and the collector made of
 * it.
 */
#include "net/acct_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "support/logging_fixture.h"
#include "support/radius_client.h"
#include "support/test_world.h"
#include "support/trace_capture.h"

namespace {

TEST(AcctSocket, CreateOpensTheGivenPortAndSendsFromIt) {
    logtest::LoggingWorld world;
    world.StartLogger();
    CCollector& collector = world.StartCollector();
    TraceCapture& trace = world.trace;
    uint16_t port = static_cast<uint16_t>(FreeUdpPort());
    {
        CAcctSocket endpoint(world.loop, collector, world.uncounted, port);
        ASSERT_EQ(endpoint.Create(), 0);
        EXPECT_EQ(endpoint.BoundPort(), port);

        // Replies go out through the endpoint's socket, from its port.
        int peer = socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays 0, so bind picks a free one; getsockname then reads it back into `to` as
        // the destination for Send.
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        socklen_t len = sizeof to;
        getsockname(peer, reinterpret_cast<sockaddr*>(&to), &len);
        const uint8_t reply[3] = {5, 1, 0};
        CPacketPath path;
        path.remote = CNetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&to), sizeof to);
        EXPECT_EQ(endpoint.Send(3, reply, &path), 0);
        sockaddr_in from = {};
        len = sizeof from;
        // Larger than the three octets sent, so a longer datagram would show in the count instead
        // of being cut to fit.
        uint8_t got[8];
        // Without a receive timeout a lost reply would block recvfrom forever; after five seconds
        // it returns -1 and the test fails.
        timeval tv = {5, 0};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        EXPECT_EQ(recvfrom(peer, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &len), 3);
        EXPECT_EQ(ntohs(from.sin_port), port);
        close(peer);

        // A second endpoint on the same port fails, whatever the trace level.
        CAcctSocket busy(world.loop, collector, world.uncounted, port);
        // Must run while `endpoint` is still open, since its hold on the port is what makes this
        // Create fail.
        EXPECT_EQ(busy.Create(), -1);
        EXPECT_EQ(trace.Lines(),
                  (std::vector<std::string>{"Socket created (" + std::to_string(port) + ")",
                                            "Socket creation failed: nStatus = 2",
                                            "Cannot open UDP port " + std::to_string(port) +
                                                ": Address already in use"}));
        endpoint.Close();
    }
}

TEST(AcctSocket, ReceivedDatagramsGoToTheRequestIntake) {
    logtest::LoggingWorld world;
    world.StartLogger();
    CCollector& collector = world.StartCollector();
    TraceCapture& trace = world.trace;
    CEventLoop& loop = world.loop;
    uint16_t port = static_cast<uint16_t>(FreeUdpPort());
    CAcctSocket endpoint(world.loop, collector, world.uncounted, port);
    endpoint.SetBurstWaitSeconds(0);
    ASSERT_EQ(endpoint.Create(), 0);
    // Create has already traced its own line; clearing it leaves only what reception writes for
    // the comparison below.
    trace.Clear();

    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A RADIUS header start: code 1 (Access-Request), identifier 0, length 4. The code is not an
    // accounting one, so the refusal in the trace proves the datagram reached the intake.
    const uint8_t accessRequest[4] = {1, 0, 0, 4};
    ASSERT_EQ(sendto(peer, accessRequest, sizeof accessRequest, 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to),
              4);
    // The datagram is already queued at the endpoint, so the sender can go before the loop runs.
    close(peer);
    EXPECT_EQ(loop.RunOnePass(5000), CEventLoop::Pass::kDispatched);
    EXPECT_EQ(trace.Lines(),
              std::vector<std::string>{"Code value of received packet in not valid!"});
    endpoint.Close();
}

}  // namespace
