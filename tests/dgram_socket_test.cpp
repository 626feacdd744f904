/*
 * Tests the UDP endpoint CDgramSocket against real sockets on the loopback addresses. A peer
 * socket sends datagrams, one pass of the event loop lets the endpoint read them, and a recording
 * subclass keeps what was delivered and from where. The checks then compare those records, the
 * trace lines and the replies the peer gets back. The datagrams read together form a burst, whose
 * count is traced when it ends, and many tests use that line to see where a burst stopped.
 */
#include "net/dgram_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/sockets.h"
#include "support/radius_client.h"
#include "support/test_world.h"
#include "support/trace_capture.h"

namespace {

// A plain UDP socket on 127.0.0.1 that plays the access server.
class Peer {
  public:
    // Binds to port 0, which lets the kernel choose a free port, and reads the choice back with
    // getsockname, so tests running side by side do not collide.
    Peer() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(0);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        timeval tv = {5, 0};  // a missing reply fails the test instead of hanging it
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Peer() { close(fd_); }

    static sockaddr_in Loopback(uint16_t port) {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    uint16_t Port() const { return port_; }
    int Fd() const { return fd_; }
    // The ASSERT inside returns from this function only. A failed send marks the test as failed,
    // but the caller goes on.
    void SendTo(uint16_t port, const std::vector<uint8_t>& data) {
        sockaddr_in to = Loopback(port);
        ASSERT_EQ(
            sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(data.size()));
    }
    // Returns an empty vector when the receive fails or the five seconds pass, so a comparison
    // with the expected octets fails. An empty datagram would look the same.
    std::vector<uint8_t> Receive() {
        uint8_t buf[8192];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n < 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(buf, buf + n);
    }

  private:
    int fd_;
    uint16_t port_;
};

// Fills a datagram with a pattern that depends on the seed, so a mixed-up or shortened one is
// noticed: Datagram(3, 9) is 9, 16, 23. Values wrap at 256, and different seeds differ in each
// octet.
std::vector<uint8_t> Datagram(size_t length, uint8_t seed) {
    std::vector<uint8_t> d(length);
    for (size_t i = 0; i < length; ++i) d[i] = static_cast<uint8_t>(seed + i * 7);
    return d;
}

class RecordingSocket : public CDgramSocket {
  public:
    using CDgramSocket::CDgramSocket;
    // Copies the octets and the path first, then runs the hook, so that a hook finds the current
    // datagram at the back of both vectors. The base class handles it last, as it would without
    // the recording.
    int OnReceive(int length, const uint8_t* buffer, const CPacketPath* source) override {
        received.emplace_back(buffer, buffer + length);
        sources.push_back(*source);
        if (onEach) onEach();
        return CDgramSocket::OnReceive(length, buffer, source);
    }
    std::vector<std::vector<uint8_t>> received;
    std::vector<CPacketPath> sources;
    std::function<void()> onEach;
};

class DgramSocketTest : public ::testing::Test {
  protected:
    // With a wait of 0 seconds, a burst ends as soon as the queue is empty, so its count is in the
    // trace right after the pass. Tests of the waiting set their own time.
    void SetUp() override {
        world.Set(bDebug, true);
        world.Set(bVerbose, true);
        sock.SetBurstWaitSeconds(0);
    }
    // The endpoint has to be closed explicitly, because destroying it leaves its port taken.
    // Closing one that is already closed only returns 3.
    void TearDown() override { sock.Close(); }
    // Opens `sock` on a free port and forgets the opening lines.
    uint16_t OpenOnFreePort() {
        uint16_t port = static_cast<uint16_t>(FreeUdpPort());
        EXPECT_EQ(sock.OpenPort(port), 0);
        trace.Clear();
        return port;
    }
    // Counts lines equal to the whole text, so "socket bound to 5000" does not match "socket bound
    // to 5000 on ::".
    int CountLines(const std::string& line) const {
        std::vector<std::string> lines = trace.Lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    // One notification's worth: a pass that dispatches the endpoint's watcher.
    void Notify() { ASSERT_EQ(loop.RunOnePass(5000), CEventLoop::Pass::kDispatched); }
    // Waits up to a second, as a reply may still be on its way to the peer.
    bool peerReadable() const {
        pollfd p = {peer.Fd(), POLLIN, 0};
        return poll(&p, 1, 1000) > 0;
    }
    // Whether datagrams wait on the endpoint's (first) socket.
    bool endpointQueued() const {
        // Polls with a timeout of 0, so it reports the present state without waiting.
        pollfd p = {sock.Socket(), POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

    // The order of these members matters: the references below point into the world, and the
    // endpoint is built on its loop, so the world must be built first and destroyed last.
    TestWorld world;
    TraceCapture& trace = world.trace;
    CEventLoop& loop = world.loop;
    RecordingSocket sock{loop};
    Peer peer;
};

TEST_F(DgramSocketTest, OpenWithNumericTextBindsThatPortAndTracesEachStep) {
    uint16_t port = static_cast<uint16_t>(FreeUdpPort());
    std::string name = std::to_string(port) + "x";  // only the leading digits count
    ASSERT_EQ(sock.Open(name.c_str()), 0);
    EXPECT_TRUE(sock.IsBound());
    EXPECT_EQ(sock.BoundPort(), port);
    const std::string bound = "socket bound to " + std::to_string(port);
    // Every IPv4 address, and every IPv6 one where the kernel has IPv6.
    if (sock.Ipv6Missing()) {
        EXPECT_EQ(trace.Lines(),
                  (std::vector<std::string>{"hidden window created", "socket created", bound,
                                            "WSAAsyncSelect OK "}));
    } else {
        // Both sockets are created before either is bound, and the line for IPv6 names its
        // address, while the one for IPv4 does not.
        EXPECT_EQ(trace.Lines(), (std::vector<std::string>{
                                     "hidden window created", "socket created", "socket created",
                                     bound, bound + " on ::", "WSAAsyncSelect OK "}));
        EXPECT_EQ(sock.SocketCount(), 2);
        EXPECT_EQ(sock.LocalAddress(1).Text(), "::");
    }

    trace.Clear();
    // Opening an open endpoint is refused with 3. The first binding stays as it was, and nothing
    // is traced.
    EXPECT_EQ(sock.Open("1"), 3);
    EXPECT_EQ(sock.BoundPort(), port);
    EXPECT_TRUE(trace.Lines().empty());

    EXPECT_EQ(sock.Close(), 0);
    EXPECT_FALSE(sock.IsOpen());
    // A second Close has nothing to close and says so with the same code 3.
    EXPECT_EQ(sock.Close(), 3);
}

TEST_F(DgramSocketTest, ReceiveQueueHoldsFourMebibytesWhenRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may pass the system's limit";
    ASSERT_EQ(sock.OpenPort(static_cast<uint16_t>(FreeUdpPort())), 0);
    int bytes = 0;
    socklen_t len = sizeof bytes;
    ASSERT_EQ(getsockopt(sock.Socket(), SOL_SOCKET, SO_RCVBUF, &bytes, &len), 0);
    // Linux reports twice the size that was asked for, to cover its own bookkeeping, so the test
    // asks for at least the constant and not for equality.
    EXPECT_GE(bytes, CDgramSocket::kReceiveQueueBytes);
}

TEST_F(DgramSocketTest, OpenPortRejectsPortsBelowOne) {
    // Port 0 would let the kernel choose, which is no use to senders that need a known port, so it
    // is refused together with the negative numbers. The code is 3, and no socket is left behind.
    for (int port : {0, -1, -1813}) {
        EXPECT_EQ(sock.OpenPort(port), 3) << port;
        EXPECT_FALSE(sock.IsOpen());
    }
}

TEST_F(DgramSocketTest, OpenWithoutNameLeavesTheSocketUnbound) {
    // Opening without a name succeeds, yet the endpoint does not count as bound, although the
    // trace still has its line with port 0.
    ASSERT_EQ(sock.Open(nullptr), 0);
    EXPECT_FALSE(sock.IsBound());
    EXPECT_EQ(CountLines("socket bound to 0"), 1);
}

TEST_F(DgramSocketTest, OpenWithServiceNameTakesThePortFromTheServicesFile) {
    const servent* se = getservbyname("radacct", "udp");
    if (se == nullptr) GTEST_SKIP() << "no radacct in the services file";
    // getservbyname gives the port in network byte order.
    uint16_t expected = ntohs(static_cast<uint16_t>(se->s_port));
    int rc = sock.Open("radacct");
    // The result 2 together with error 10048 means that something else on this host holds the
    // port, which says nothing about the name lookup. Other failures still fail the test.
    if (rc == 2 && sock.m_nLastError == 10048) GTEST_SKIP() << "port " << expected << " in use";
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(sock.BoundPort(), expected);
}

TEST_F(DgramSocketTest, UnknownServiceFailsWithTheMessageOnlyInQuietMode) {
    // The box is expected only with both switches off. The error lines in the trace depend on the
    // debug switch alone, so the case with verbose but not debug gives neither.
    struct Case {
        bool verbose, debug, box;
    };
    for (Case c : {Case{false, false, true}, Case{true, false, false}, Case{true, true, false}}) {
        world.Set(bVerbose, c.verbose);
        world.Set(bDebug, c.debug);
        std::vector<std::string> boxes;
        // The hook is set anew in each round, because it refers to a vector that lives for one
        // round only.
        sock.SetMessageBox([&](const std::string& text) { boxes.push_back(text); });
        trace.Clear();

        EXPECT_EQ(sock.Open("no-such-service"), 2);
        EXPECT_FALSE(sock.IsOpen());
        EXPECT_FALSE(sock.IsBound());
        EXPECT_EQ(sock.m_nLastError, 11004);
        if (c.box) {
            EXPECT_EQ(boxes,
                      std::vector<std::string>{
                          "Could not locate entry for \"no-such-service\" in services file."});
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(CountLines("m_nLastError = 11004"), c.debug ? 1 : 0);
        EXPECT_EQ(CountLines(" -->Error: Winsock error 11004: "
                             "Valid name, no data record of requested type"),
                  c.debug ? 1 : 0);
    }
}

// The first endpoint keeps the port for the whole test, so the second must fail with 2, hold no
// socket, and give the error by its Winsock number, 10048.
TEST_F(DgramSocketTest, PortHeldByAnotherSocketGivesAddressInUse) {
    uint16_t port = OpenOnFreePort();
    RecordingSocket second(loop);
    EXPECT_EQ(second.OpenPort(port), 2);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.m_nLastError, 10048);
    EXPECT_EQ(CountLines(" -->Error: Winsock error 10048: Address already in use"), 1);
}

TEST_F(DgramSocketTest, BurstArrivingTogetherIsDrainedInOneNotification) {
    uint16_t port = OpenOnFreePort();
    // All three are sent before the loop runs, so they wait in the queue together. The seeds 0, 1
    // and 2 show that they are delivered in the order sent.
    for (uint8_t i = 0; i < 3; ++i) peer.SendTo(port, Datagram(20, i));
    Notify();
    ASSERT_EQ(sock.received.size(), 3u);
    for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(sock.received[i], Datagram(20, i));
    EXPECT_EQ(CountLines("consectutive reads = 3"), 1);
    // An idle pass proves that the queue was emptied: a datagram left behind would wake the loop
    // again.
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kIdle);
}

// Fifty datagrams end a burst at once, whether or not it would wait for more.
TEST_F(DgramSocketTest, SixtyQueuedTakeTwoNotificationsOfFiftyAndTen) {
    // The limit of 50 ends the first burst under either setting. With 3600 seconds, the ten left
    // over start a burst that stays open, so its count is missing until Close ends it; with 0, the
    // count is traced at once and Close adds no second line.
    for (int wait : {0, 3600}) {
        SCOPED_TRACE(wait);
        sock.SetBurstWaitSeconds(wait);
        sock.received.clear();
        uint16_t port = OpenOnFreePort();
        for (int i = 0; i < 60; ++i) peer.SendTo(port, Datagram(30, static_cast<uint8_t>(i)));
        Notify();
        EXPECT_EQ(sock.received.size(), 50u);
        EXPECT_EQ(CountLines("consectutive reads = 50"), 1);
        Notify();
        ASSERT_EQ(sock.received.size(), 60u);
        EXPECT_EQ(sock.received[59], Datagram(30, 59));
        if (wait != 0) {
            EXPECT_EQ(CountLines("consectutive reads = 10"), 0) << "the burst waits for more";
        }
        // Closes the endpoint for the next round as well, since opening it while still open would
        // return 3.
        sock.Close();
        EXPECT_EQ(CountLines("consectutive reads = 10"), 1);
    }
}

// The wait for a following datagram runs on the loop: its timers tick, and
// what comes within the wait joins the burst, which then waits again from
// there; its count is traced once the wait passed without another.
TEST_F(DgramSocketTest, DatagramArrivingDuringTheWaitJoinsTheBurstAndTimersKeepTicking) {
    uint16_t port = OpenOnFreePort();
    sock.SetBurstWaitSeconds(1);
    int ticks = 0;
    uint8_t sent = 1;
    // Each well into the wait after the one before, the last past the
    // wait after the first.
    const int64_t start = CEventLoop::MonotonicMs();
    // With a wait of one second, the second datagram goes out at about 700 ms and the third at
    // about 1400 ms. The third is past the first wait, which ends at 1000 ms, but within the one
    // restarted at 700 ms, so a count of 3 shows that each arrival starts the wait again.
    int timer = loop.AddTimer(20, [&] {
        ++ticks;
        if (sent < 3 && CEventLoop::MonotonicMs() >= start + 700 * sent)
            peer.SendTo(port, Datagram(8, ++sent));
    });
    peer.SendTo(port, Datagram(8, 1));
    Notify();
    EXPECT_EQ(CountLines("consectutive reads = 1"), 0) << "the burst waits for more";
    // Collects each burst line whatever its count, so a burst that was split in two would show up
    // as two lines.
    auto bursts = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : trace.Lines())
            if (line.rfind("consectutive reads = ", 0) == 0) lines.push_back(line);
        return lines;
    };
    // Runs passes until a count appears. The limit on passes makes a burst that never ends fail
    // the test instead of hanging it.
    for (int i = 0; i < 1000 && bursts().empty(); ++i) loop.RunOnePass(100);
    // The timer's function refers to variables of this test, so it is removed before an ASSERT
    // below can leave the function.
    loop.RemoveTimer(timer);
    ASSERT_EQ(sock.received.size(), 3u);
    EXPECT_EQ(sock.received[2], Datagram(8, 3));
    EXPECT_GE(ticks, 1);
    EXPECT_EQ(bursts(), std::vector<std::string>{"consectutive reads = 3"});
}

TEST_F(DgramSocketTest, ClosingDuringTheWaitEndsTheBurst) {
    uint16_t port = OpenOnFreePort();
    // An hour never passes during the test, so it can only be Close that ends this burst and
    // traces its count.
    sock.SetBurstWaitSeconds(3600);
    peer.SendTo(port, Datagram(8, 1));
    Notify();
    EXPECT_EQ(sock.received.size(), 1u);
    EXPECT_EQ(CountLines("consectutive reads = 1"), 0);
    sock.Close();
    EXPECT_EQ(CountLines("consectutive reads = 1"), 1);
}

// The handler takes what is queued and returns to the loop: a datagram that
// arrives while one is handled waits for the next pass.
TEST_F(DgramSocketTest, DatagramArrivingWhileOneIsHandledWaitsForTheNextPass) {
    uint16_t port = OpenOnFreePort();
    // Sends a third datagram from inside the handling of the first. The condition holds for one
    // datagram only, so the hook does not keep feeding the queue.
    sock.onEach = [&] {
        if (sock.received.size() == 1) peer.SendTo(port, Datagram(8, 3));
    };
    peer.SendTo(port, Datagram(8, 1));
    peer.SendTo(port, Datagram(8, 2));
    Notify();
    EXPECT_EQ(sock.received.size(), 2u);
    // The burst counts the two that were queued when the pass began, although a third was waiting
    // by the time they were done.
    EXPECT_EQ(CountLines("consectutive reads = 2"), 1);
    Notify();
    ASSERT_EQ(sock.received.size(), 3u);
    EXPECT_EQ(sock.received[2], Datagram(8, 3));
    EXPECT_EQ(CountLines("consectutive reads = 1"), 1);
}

TEST_F(DgramSocketTest, ReadinessCarryingAnErrorReadsNothing) {
    uint16_t port = OpenOnFreePort();
    peer.SendTo(port, Datagram(8, 1));
    // The handler is called directly, without the loop. An error in the notification makes it
    // return before reading, and the datagram stays in the queue, which the second call without an
    // error then shows.
    sock.OnReadiness(0, ECONNREFUSED);
    EXPECT_TRUE(sock.received.empty());
    EXPECT_TRUE(trace.Lines().empty());
    sock.OnReadiness(0, 0);
    EXPECT_EQ(sock.received.size(), 1u);
}

TEST_F(DgramSocketTest, LargeDatagramArrivesWholeAndAnOversizedOneIsLostAlone) {
    uint16_t port = OpenOnFreePort();
    peer.SendTo(port, Datagram(3000, 5));
    // The sizes lie on both sides of the limit: a datagram that fills the buffer exactly is
    // delivered, and one octet more is an error. The oversized one is placed between two good ones
    // to show that reading goes on after it.
    peer.SendTo(port, Datagram(CDgramSocket::kReceiveBufferSize + 1, 6));
    peer.SendTo(port, Datagram(CDgramSocket::kReceiveBufferSize, 7));
    Notify();
    ASSERT_EQ(sock.received.size(), 2u);
    EXPECT_EQ(sock.received[0], Datagram(3000, 5));
    EXPECT_EQ(sock.received[1], Datagram(CDgramSocket::kReceiveBufferSize, 7));
    EXPECT_EQ(CountLines("Error in ReceiveData(): Error: Winsock error 10040: Message too long"),
              1);
    // The lost datagram counts as a read, so the count is 3 although two were delivered.
    EXPECT_EQ(CountLines("consectutive reads = 3"), 1);
}

TEST_F(DgramSocketTest, EmptyDatagramIsDroppedWithoutWakingTheLoop) {
    uint16_t port = OpenOnFreePort();
    peer.SendTo(port, {});
    // The result of this pass is left open. What matters is the idle pass after it: the empty
    // datagram must have been taken from the queue, or the socket would stay readable and keep
    // waking the loop.
    loop.RunOnePass(1000);
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kIdle);
    peer.SendTo(port, Datagram(4, 1));
    Notify();
    ASSERT_EQ(sock.received.size(), 1u);
    EXPECT_EQ(sock.received[0], Datagram(4, 1));
}

TEST_F(DgramSocketTest, DebugLinesNameTheSenderAndDumpTheOctets) {
    uint16_t port = OpenOnFreePort();
    peer.SendTo(port, {0x04, 0x01, 0x00, 0xab});
    Notify();
    EXPECT_EQ(CountLines("Data Received (Len = 4) from 127.0.0.1, " + std::to_string(peer.Port())),
              1);
    // The dump starts with three blanks and writes each octet as two lower-case hex digits
    // followed by a blank.
    EXPECT_EQ(CountLines("   04 01 00 ab "), 1);
}

TEST_F(DgramSocketTest, QuietModeReceivesWithoutTracing) {
    uint16_t port = OpenOnFreePort();
    // The switches are turned off after opening, so this also shows that they are consulted while
    // receiving and not just when the endpoint opens.
    world.Set(bDebug, false);
    world.Set(bVerbose, false);
    peer.SendTo(port, Datagram(4, 1));
    Notify();
    EXPECT_EQ(sock.received.size(), 1u);
    EXPECT_TRUE(trace.Lines().empty());
}

TEST_F(DgramSocketTest, RepliesReachTheSender) {
    uint16_t port = OpenOnFreePort();
    peer.SendTo(port, Datagram(4, 1));
    Notify();
    ASSERT_EQ(sock.sources.size(), 1u);
    // The recorded path of the request serves as the destination. The temporary datagram lives
    // until the end of the statement, which is long enough for Send.
    EXPECT_EQ(sock.Send(3, Datagram(3, 9).data(), &sock.sources[0]), 0);
    EXPECT_EQ(peer.Receive(), Datagram(3, 9));
}

CNetAddress Address(const char* text) {
    CNetAddress a;
    EXPECT_TRUE(CNetAddress::Parse(text, a)) << text;
    return a;
}

// Tells whether this host can use ::1 by trying to make a client on it, so a test can be skipped
// where IPv6 is turned off.
bool HaveIpv6Loopback() {
    return UdpClient("::1").Ok();
}

// A reply leaves from the address its request was sent to, through the
// socket of its family: an access server drops one from any other address
// as a stranger's.
TEST_F(DgramSocketTest, RepliesLeaveFromTheAddressTheRequestWasSentTo) {
    uint16_t port = OpenOnFreePort();
    world.Set(bDebug, false);
    const struct {
        const char* client;
        const char* to;
    } cases[] = {
        {"127.0.0.1", "127.0.0.2"},
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.5", "127.0.0.3"},
        {"::1", "::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        UdpClient client(c.client);
        // The IPv6 case is passed over only if the endpoint also found no IPv6. If just the client
        // fails, the test fails below.
        if (!client.Ok() && std::string(c.client) == "::1" && sock.Ipv6Missing()) continue;
        ASSERT_TRUE(client.Ok());
        ASSERT_TRUE(client.SendTo(c.to, port, Datagram(4, 1)));
        Notify();
        ASSERT_FALSE(sock.sources.empty());
        // Copied before the records are cleared, because Send needs the path later and the next
        // round must find its own entry at the back.
        const CPacketPath path = sock.sources.back();
        sock.sources.clear();
        EXPECT_EQ(path.remote.Text(), c.client);
        EXPECT_EQ(path.remote.Port(), client.Port());
        EXPECT_EQ(path.local.Text(), c.to);
        // The kernel numbers interfaces from 1, so 0 would mean that the receiving interface was
        // not recorded.
        EXPECT_NE(path.interfaceIndex, 0u);
        // The path remembers which of the endpoint's sockets took the request, and that socket
        // must be of the sender's family, since the reply leaves through it.
        EXPECT_EQ(sock.LocalAddress(path.socket).Family(), path.remote.Family());

        EXPECT_EQ(sock.Send(3, Datagram(3, 9).data(), &path), 0);
        std::vector<uint8_t> reply;
        std::string from;
        int fromPort = 0;
        ASSERT_TRUE(client.Receive(reply, 5000, &from, &fromPort));
        EXPECT_EQ(reply, Datagram(3, 9));
        EXPECT_EQ(from, c.to);
        EXPECT_EQ(fromPort, port);
    }
}

// Given local addresses, the endpoint takes datagrams sent to them alone,
// and one burst drains the sockets of both families.
TEST_F(DgramSocketTest, LocalAddressesLimitWhatIsReceived) {
    if (!HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address (::1) on this host";
    // The addresses are set before opening, and one socket is made for each, in the order given.
    sock.SetLocalAddresses({Address("127.0.0.2"), Address("::1")});
    uint16_t port = OpenOnFreePort();
    ASSERT_EQ(sock.SocketCount(), 2);
    EXPECT_EQ(sock.LocalAddress(0).Text(), "127.0.0.2");
    EXPECT_EQ(sock.LocalAddress(1).Text(), "::1");
    EXPECT_EQ(sock.LocalAddress(1).Port(), port);

    UdpClient v4, v6("::1");
    ASSERT_TRUE(v4.SendTo("127.0.0.1", port, Datagram(4, 1)));  // not listened on
    ASSERT_TRUE(v4.SendTo("127.0.0.2", port, Datagram(4, 2)));
    ASSERT_TRUE(v6.Send(port, Datagram(4, 3)));
    ASSERT_TRUE(v4.SendTo("127.0.0.2", port, Datagram(4, 4)));
    Notify();
    ASSERT_EQ(sock.received.size(), 3u);
    std::vector<std::vector<uint8_t>> want = {Datagram(4, 2), Datagram(4, 3), Datagram(4, 4)};
    // The sockets of the two families are read one after the other, so the order between them is
    // not that of sending. Both sides are sorted before they are compared.
    std::sort(sock.received.begin(), sock.received.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sock.received, want);
    // One count of 3 for datagrams from two sockets shows that they were read as a single burst.
    EXPECT_EQ(CountLines("consectutive reads = 3"), 1);
    EXPECT_EQ(CountLines("Data Received (Len = 4) from ::1, " + std::to_string(v6.Port())), 1);
}

TEST_F(DgramSocketTest, AnAddressThatIsNotOneOfTheHostsIsNamedInTheFailure) {
    for (auto addresses : {std::vector<CNetAddress>{Address("192.0.2.77")},
                           std::vector<CNetAddress>{Address("127.0.0.1"), Address("192.0.2.77")}}) {
        sock.SetLocalAddresses(addresses);
        uint16_t port = static_cast<uint16_t>(FreeUdpPort());
        EXPECT_EQ(sock.OpenPort(port), 2);
        EXPECT_FALSE(sock.IsOpen());
        EXPECT_EQ(sock.m_nLastError, 10049);
        EXPECT_EQ(sock.FailedAddress().Text(), "192.0.2.77");
        EXPECT_EQ(sock.FailedAddress().Port(), port);
        // What was opened before the failure is closed again.
        CDgramSocket other(loop);
        // Opens the same port on all addresses, which works only if the failed attempt left no
        // socket on it.
        EXPECT_EQ(other.OpenPort(port), 0);
        other.Close();
    }
}

// Replies from inside the receive loop wait for the rest of their batch, so
// what a reply stands for (its record) is always done before it leaves, and a
// datagram that is not answered costs the others nothing.
TEST_F(DgramSocketTest, BatchRepliesLeaveOnlyAfterTheirDatagramWasHandledAndSkipTheUnanswered) {
    uint16_t port = OpenOnFreePort();
    const uint8_t kUnanswered = 3;
    std::vector<std::string> events;
    int replies = 0;
    // Takes the replies that have reached the peer so far without waiting. MSG_DONTWAIT overrides
    // the peer's five-second receive timeout.
    auto drainReplies = [&] {
        uint8_t buf[64];
        ssize_t n;
        while ((n = recv(peer.Fd(), buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            events.push_back("reply " + std::to_string(buf[0]));
            ++replies;
        }
    };
    sock.onEach = [&] {
        // Draining before the "handled" entry is written puts a reply that left too early ahead of
        // that entry, where the check at the end finds it.
        drainReplies();
        const std::vector<uint8_t>& d = sock.received.back();
        events.push_back("handled " + std::to_string(d[0]));
        if (d[0] == kUnanswered) return;  // as a record that could not be written
        // The first octet repeats that of the request, so each reply can be matched to its
        // datagram. The other 19 octets are zero.
        const uint8_t reply[20] = {d[0]};
        sock.Send(sizeof reply, reply, &sock.sources.back());
    };
    for (uint8_t i = 1; i <= 6; ++i) peer.SendTo(port, {i, 0, 0, 4});
    Notify();
    while (replies < 5 && peerReadable()) drainReplies();

    ASSERT_EQ(sock.received.size(), 6u);
    std::vector<std::string> answered;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].rfind("reply ", 0) != 0) continue;
        std::string id = events[i].substr(6);
        answered.push_back(id);
        // If the "handled" entry is missing, find returns the end, which lies behind every reply,
        // and the comparison fails as it should.
        auto handled = std::find(events.begin(), events.end(), "handled " + id);
        EXPECT_LT(handled - events.begin(), static_cast<long>(i)) << "reply " << id;
    }
    // The replies leave in the order of their requests, and number 3 leaves a gap without holding
    // back those after it.
    EXPECT_EQ(answered, (std::vector<std::string>{"1", "2", "4", "5", "6"}));
    EXPECT_EQ(CountLines("consectutive reads = 6"), 1);
}

// A full receive queue makes the kernel drop datagrams before the collector
// sees them; the count comes with the next datagram that is queued.
TEST_F(DgramSocketTest, DatagramsTheKernelDroppedAreCounted) {
    // Tracing thousands of datagrams would only slow the test down.
    world.Set(bDebug, false);
    uint16_t port = OpenOnFreePort();
    int rcvbuf = 0;
    socklen_t len = sizeof rcvbuf;
    getsockopt(sock.Socket(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len);
    EXPECT_EQ(sock.KernelDrops(), 0u);
    // Each queued datagram takes at least its 256 octets of payload from the
    // queue's budget, so this many cannot all fit.
    const int flood = rcvbuf / 256 + 1000;
    const std::vector<uint8_t> filler = Datagram(256, 1);
    for (int i = 0; i < flood; ++i) peer.SendTo(port, filler);
    while (endpointQueued()) Notify();
    // The queue has room again after the draining, so this datagram gets in and brings the count
    // of the earlier losses with it.
    peer.SendTo(port, Datagram(8, 2));
    Notify();
    EXPECT_GT(sock.KernelDrops(), 0u);
    EXPECT_LT(sock.received.size(), static_cast<size_t>(flood) + 1);
    // Each datagram was either delivered or counted as dropped, so the two numbers add up to the
    // flood plus the last one.
    EXPECT_EQ(sock.received.size() + sock.KernelDrops(), static_cast<size_t>(flood) + 1);
}

TEST(Sockets, CloseAllReleasesTheSocketsAnEndpointLeftOpen) {
    TestWorld world;
    // The endpoint is destroyed at the end of this block while its sockets stay open, which is
    // what the next endpoint runs into.
    uint16_t port = static_cast<uint16_t>(FreeUdpPort());
    {
        // Left open on purpose: at exit the endpoint goes without Close.
        CDgramSocket endpoint(world.loop);
        ASSERT_EQ(endpoint.OpenPort(port), 0);
    }
    CDgramSocket busy(world.loop);
    EXPECT_EQ(busy.OpenPort(port), 2);
    // Closes the sockets that no endpoint object owns any more. The same port can then be opened,
    // which failed with 2 just before.
    SockCloseAll();
    CDgramSocket again(world.loop);
    EXPECT_EQ(again.OpenPort(port), 0);
    again.Close();
}

TEST(MessageBox, DefaultWritesOneLineToStandardError) {
    TestWorld world;
    // With both switches off, a failed lookup is reported through the message box. No replacement
    // is set here, so the text goes to the default one.
    world.Set(bVerbose, false);
    world.Set(bDebug, false);
    CDgramSocket sock(world.loop);
    // The capture has to start before Open, which writes the message while it fails.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sock.Open("no-such-service"), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Korvalis: Could not locate entry for \"no-such-service\" in services file.\n");
}

}  // namespace
