// CDgramSocket: a UDP socket whose readiness notification is a watcher on
// theEventLoop, with a receive loop that drains bursts and the send calls.
//
// Open needs theEventLoop (without it the notification cannot be set up and
// Open gives 1); the loop must outlive every open endpoint. The destructor
// removes the notification but does not close the socket: Close does, or the
// sockets session's Cleanup. The receive buffer, the sender's address and the
// re-entry flag are shared by all objects: a datagram handed to OnReceive,
// and its source, are valid only during that call.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>

class CEventLoop;

class CDgramSocket {
  public:
    static constexpr int kReceiveBufferSize = 4096;  // the largest RADIUS packet
    static constexpr int kReceiveQueueBytes = 4 * 1024 * 1024;
    static constexpr int kMaxBurst = 50;
    static constexpr int kBurstWaitSeconds = 2;
    // The notification's event word and error word, as OnWinSockEvent reads lParam.
    static constexpr uint32_t FD_READ = 1;
    static uint32_t MakeEvent(uint16_t event, uint16_t error) {
        return static_cast<uint32_t>(error) << 16 | event;
    }

    CDgramSocket();
    virtual ~CDgramSocket();
    CDgramSocket(const CDgramSocket&) = delete;
    CDgramSocket& operator=(const CDgramSocket&) = delete;

    // name: a decimal port or a service name; null opens without binding.
    // 0, 1 no event loop, 2 a sockets call failed (m_nLastError), 3 already open.
    int Open(const char* name);
    int OpenPort(int port);  // 3 when port <= 0
    int Close();             // 3 when not open

    // 0 once the send was tried; 2 when service or host did not resolve.
    int SendTo(const uint8_t* buffer, int length, const char* host, const char* service);
    int SendTo(const uint8_t* buffer, int length, const char* host, int port);
    // Always 0; a failure other than would-block stays in m_nLastError.
    int Send(int length, const uint8_t* buffer, const sockaddr_in* destination);

    int OnWinSockEvent(uint32_t wParam, uint32_t lParam);
    int ReceiveData();
    // Non-zero once data arrived (the octets pending, or 1 when the wait saw
    // the socket become readable), 0 when `seconds` passed or a quit was asked
    // for first. The event loop runs meanwhile.
    unsigned long WaitForData(int seconds);
    int PumpMessage();  // 1 when a quit has been asked for

    virtual int OnReceive(int length, const uint8_t* buffer, const sockaddr_in* source);

    bool IsOpen() const { return itsSocket != -1; }
    int Socket() const { return itsSocket; }  // -1 when not open
    bool IsBound() const { return itsBound; }
    // Port the socket is bound to, host order; 0 when unbound.
    uint16_t BoundPort() const { return ntohs(itsAddress.sin_port); }
    // The port the last Open was to bind, host order, also when it failed;
    // 0 when it got no port (the service is unknown, or no socket was made).
    uint16_t TriedPort() const { return itsTriedPort; }
    // The receive loop's wait for a following datagram (2 for the collector).
    void SetBurstWaitSeconds(int seconds) { itsWaitSeconds = seconds; }

    int16_t m_nLastError = 0;

  private:
    void Reset();
    void ResetKeepingError();
    void StopNotifications();
    void OnReadable();

    int itsSocket = -1;
    sockaddr_in itsAddress = {};
    bool itsBound = false;
    CEventLoop* itsLoop = nullptr;  // the loop holding the watcher
    int itsWatch = 0;               // 0 when none
    int itsWaitSeconds = kBurstWaitSeconds;
    uint16_t itsTriedPort = 0;
};

// Shows a start-up failure to the user (the endpoint's "service not found").
// The application installs its own; null restores the default, one line on
// standard error: "Korvalis: " and the text.
void SetMessageBoxHook(std::function<void(const std::string& text)> hook);
void ShowMessageBox(const std::string& text);
