// Start-up and shutdown run in this process, with the free disk space faked
// and the message boxes recorded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/server_app.h"
#include "common/ui.h"
#include "dictionary/dictionary.h"
#include "logging/logger.h"
#include "outdef/table_def.h"
#include "platform/event_loop.h"
#include "platform/system.h"
#include "radius/clients.h"
#include "support/program_harness.h"
#include "support/radius_client.h"
#include "support/scoped_globals.h"

namespace fs = std::filesystem;

namespace {

struct Box {
    std::string text;
    bool stop;
    bool operator==(const Box& o) const { return text == o.text && stop == o.stop; }
};

class RecordingUi : public CUserInterface {
  public:
    explicit RecordingUi(std::vector<Box>& boxes) : boxes_(boxes) {}
    void MessageBox(const std::string& text, bool stopIcon) override {
        boxes_.push_back({text, stopIcon});
    }

  private:
    std::vector<Box>& boxes_;
};

class FixedDisk : public CDiskSpace {
  public:
    bool FreeBytes(const std::string&, uint64_t& bytes) override {
        bytes = free;
        return true;
    }
    uint64_t free = 0;
};

class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(config_.Path().empty());
        config_
            .Dictionary(
                "ATTRIBUTE User-Name 1 string\n"
                "ATTRIB_KEP Server_Time 1000 date\n"
                "ATTRIB_KEP Event_Id 1001 integer\n")
            .Clients("127.0.0.1 secret\n");
        const char* home = std::getenv("KORVALIS_HOME");
        hadHome_ = home != nullptr;
        if (hadHome_) savedHome_ = home;
        setenv("KORVALIS_HOME", config_.Path().c_str(), 1);
        globals_.Set(theDiskSpace, &disk_);
    }
    void TearDown() override {
        globals_.RestoreAll();
        if (hadHome_)
            setenv("KORVALIS_HOME", savedHome_.c_str(), 1);
        else
            unsetenv("KORVALIS_HOME");
        ResetOutdefSettings();
        ResetFileKinds();
    }
    // Initialize and Terminate with the given marks and free megabytes.
    bool Start(int freeMB, int low, int full, std::vector<Box>& boxes) {
        config_.Outdef("PATH " + config_.Path().string() + "\nDISK_LOW " + std::to_string(low) +
                       "\nDISK_FULL " + std::to_string(full) +
                       "\nFILE GENERIC_RADIUS\nUser-Name\n");
        disk_.free = static_cast<uint64_t>(freeMB) * 1000000 + 999999;
        CServerApp app;
        app.SetUiFactory([&](CServerApp&) -> std::unique_ptr<CUserInterface> {
            return std::make_unique<RecordingUi>(boxes);
        });
        bool ok = app.Initialize("-p" + std::to_string(FreeUdpPort()));
        int status = app.Terminate();
        if (!ok) {
            EXPECT_EQ(status, 1);
        }
        EXPECT_EQ(theDictionary, nullptr);
        EXPECT_EQ(theTableDef, nullptr);
        EXPECT_EQ(theLogger, nullptr);
        EXPECT_EQ(theClients, nullptr);
        return ok;
    }

    program::ConfigDir config_{"startup"};
    FixedDisk disk_;

  private:
    ScopedGlobals globals_;
    std::string savedHome_;
    bool hadHome_ = false;
};

TEST_F(StartupTest, FreeSpaceAtTheMarks) {
    struct Case {
        const char* name;
        int freeMB, low, full;
        bool starts;
        std::vector<Box> boxes;
    };
    const Case cases[] = {
        {"equal to full",
         5,
         10,
         5,
         false,
         {{"Diskspace (5MB) below critical level.\nApplication will terminate.", true}}},
        {"equal to low",
         10,
         10,
         5,
         true,
         {{"Warning: Diskspace (10MB) is below configured low level.", false}}},
        {"one above low", 11, 10, 5, true, {}},
        {"full mark above low mark",
         15,
         10,
         20,
         false,
         {{"Diskspace (15MB) below critical level.\nApplication will terminate.", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Box> boxes;
        EXPECT_EQ(Start(c.freeMB, c.low, c.full, boxes), c.starts);
        EXPECT_EQ(boxes, c.boxes);
    }
}

}  // namespace
