#include "tests/support/FaultServer.h"
#include "tests/support/FlowTestSupport.h"
#include "tests/support/StandIn.h"

#include <algorithm>
#include <gtest/gtest.h>

// The Share command against a service that fails in one way at a time: what the user is told,
// that the window stays, and what the board holds once the fault is gone and Share is pressed
// again. Requests that no rule breaks pass on to the real stand-in.

namespace {
const std::string kPins = "POST /v1/pins/";
const std::string kBoardGet = "GET /v1/boards/";
const std::string kBoardPost = "POST /v1/boards/";

class CShareFaultFixture : public CSignedInShareTest
{
protected:
    CShareFaultFixture() : CSignedInShareTest(fnShortLimits()) {}

    void fnUse(const std::string& baseUrl) { m_rig.fnPointAt(baseUrl); }

    // Photos of distinct bytes, and the list naming them.
    std::string fnPhotoList(const std::vector<std::size_t>& sizes)
    {
        std::string list = "[Photos]\nPhotoNumber=" + std::to_string(sizes.size()) + "\n";
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            m_photos.push_back(m_files.fnWritePhoto("photo" + std::to_string(i) + ".tif", sizes[i],
                                                    static_cast<unsigned>(i + 1)));
            list += "PhotoFileName" + std::to_string(i) + "=" + m_photos.back() + "\n";
        }
        return CSignedInShareTest::fnPhotoList(list);
    }

    std::vector<std::string> fnPhotoHashes() const { return fnSortedFileHashes(m_photos); }

    // One message per Share command, the window kept, the batch window closed again.
    void fnExpectFailedShare(std::size_t nMessages, const std::string& part)
    {
        ASSERT_EQ(m_view.m_messages.size(), nMessages);
        EXPECT_NE(m_view.m_messages.back().find(part), std::string::npos) << m_view.m_messages.back();
        EXPECT_TRUE(m_view.m_endResults.empty());
        EXPECT_TRUE(m_view.m_openedUrls.empty());
        EXPECT_EQ(m_view.m_nBatchesEnded, static_cast<int>(m_view.m_batchSizes.size()));
    }

    // Share again with the service well: every photo on the board exactly once, byte for byte.
    void fnExpectRecovery(std::size_t nMessagesBefore)
    {
        m_pController->fnOnShare();
        EXPECT_EQ(m_view.m_messages.size(), nMessagesBefore) << fnLastMessage();
        EXPECT_EQ(m_view.m_endResults, std::vector<int>{8});
        EXPECT_EQ(fnStoredHashes(), fnPhotoHashes());
        for (const CStoredPin& pin : m_standIn.fnPins())
            EXPECT_EQ(pin.m_strBoardSlug, "brevan-quillo");
        EXPECT_EQ(m_standIn.fnBoards().size(), 1u);
    }

    std::vector<std::string> m_photos;
};

// One way for the service to fail, for as many requests as it takes.
struct CFaultCase
{
    const char* m_pszName;
    std::vector<CFaultRule> m_rules;
    std::vector<std::size_t> m_photoSizes;
    std::string m_strMessagePart;
    std::size_t m_nPinnedBeforeRecovery; // photos the faulty run still got onto the board
};
// Test names and failure output show the case by its name.
void PrintTo(const CFaultCase& value, std::ostream* os)
{
    *os << value.m_pszName;
}

class CShareFaultTest : public CShareFaultFixture, public testing::WithParamInterface<CFaultCase>
{
};

TEST_P(CShareFaultTest, OneMessageWindowKeptThenShareAgainPinsEachPhotoOnce)
{
    const CFaultCase& fault = GetParam();
    CFaultServer server(fault.m_rules, m_standIn.fnPort());
    fnUse(server.fnBaseUrl());
    fnCommand(fnPhotoList(fault.m_photoSizes)).fnOnShare();

    fnExpectFailedShare(1, fault.m_strMessagePart);
    EXPECT_EQ(m_standIn.fnPins().size(), fault.m_nPinnedBeforeRecovery);
    fnExpectRecovery(1);
}

const std::string kJson500 = "{\"message\": \"Internal failure.\", \"code\": 1}";
const std::string kHtml500 = "<html><body>Internal Server Error</body></html>";
const std::string kPinJson = "{\"data\": {\"id\": \"4711\", \"note\": \"x\"}}";
constexpr std::size_t kSmall = 70000;
constexpr std::size_t kLarge = 16u * 1024 * 1024; // well past every socket buffer on the way
const std::vector<CFaultRule> kPinReplyNeverComes = {{kPins, EFault::StallBeforeReply, 0, "", 1}};
const std::vector<CFaultRule> kPinReplyStallsHalfway = {{kPins, EFault::StallInReply, 201, kPinJson, 1}};
const std::vector<CFaultRule> kPinUploadStalls = {{kPins, EFault::StallInUpload, 0, "", 1}};

INSTANTIATE_TEST_SUITE_P(
    Faults, CShareFaultTest,
    testing::Values(
        // The board cannot be made sure of: stop before any photo.
        CFaultCase{"BoardLookupStalls",
                   {{kBoardGet, EFault::StallBeforeReply, 0, "", 1}, {kBoardPost, EFault::Garbage, 0, "", 1}},
                   {kSmall},
                   "could not be found or created",
                   0},
        CFaultCase{
            "BoardReplies500",
            {{kBoardGet, EFault::Reply, 500, kJson500, 1}, {kBoardPost, EFault::Reply, 500, kJson500, 1}},
            {kSmall},
            "HTTP status 500",
            0},
        CFaultCase{"BoardRepliesGarbage",
                   {{kBoardGet, EFault::Garbage, 0, "", 1}, {kBoardPost, EFault::Garbage, 0, "", 1}},
                   {kSmall},
                   "could not be found or created",
                   0},
        CFaultCase{"BoardRepliesManyMiB",
                   {{kBoardGet, EFault::Huge, 0, "", 1}, {kBoardPost, EFault::Huge, 0, "", 1}},
                   {kSmall},
                   "larger than",
                   0},
        // Photos fail one by one; the batch goes on and one message lists them.
        // A stall is cut by the low-speed limit; the words that name it are checked below.
        CFaultCase{"PinReplyNeverComes", kPinReplyNeverComes, {kSmall}, "photo0.tif", 0},
        CFaultCase{"PinReplyStallsHalfway", kPinReplyStallsHalfway, {kSmall}, "photo0.tif", 0},
        CFaultCase{"PinUploadStalls", kPinUploadStalls, {kLarge, kSmall}, "photo0.tif", 1},
        CFaultCase{"PinReplies500WithJson",
                   {{kPins, EFault::Reply, 500, kJson500, 2}},
                   {kSmall, kSmall},
                   "(HTTP 500): Internal failure.",
                   0},
        CFaultCase{"PinReplies500WithoutJson",
                   {{kPins, EFault::Reply, 500, kHtml500, 2}},
                   {kSmall, kSmall},
                   "(HTTP 500).",
                   0},
        CFaultCase{"PinRepliesWithoutId",
                   {{kPins, EFault::Reply, 201, "{\"data\": {}}", 1}},
                   {kSmall, kSmall},
                   "carried no pin id",
                   1},
        CFaultCase{"PinRepliesGarbage", {{kPins, EFault::Garbage, 0, "", 2}}, {kSmall, kSmall}, "failed", 0},
        CFaultCase{"PinRepliesManyMiB",
                   {{kPins, EFault::Huge, 0, "", 1}},
                   {kSmall, kSmall},
                   "larger than 64 KiB",
                   1}),
    [](const auto& info) { return std::string(info.param.m_pszName); });

// A peer that stalls on a connection kept from an earlier request stopped responding; it is not
// a failure to connect.
INSTANTIATE_TEST_SUITE_P(
    StallWording, CShareFaultTest,
    testing::Values(
        CFaultCase{"PinReplyNeverComes", kPinReplyNeverComes, {kSmall}, "stopped responding", 0},
        CFaultCase{"PinReplyStallsHalfway", kPinReplyStallsHalfway, {kSmall}, "stopped responding", 0},
        CFaultCase{"PinUploadStalls", kPinUploadStalls, {kLarge, kSmall}, "stopped responding", 1}),
    [](const auto& info) { return std::string(info.param.m_pszName); });

TEST_F(CShareFaultFixture, RefusedConnectionStopsBeforeTheBatch)
{
    fnUse("http://127.0.0.1:" + std::to_string(fnClosedPort()));
    fnCommand(fnPhotoList({kSmall, kSmall})).fnOnShare();
    fnExpectFailedShare(1, "Could not connect to 127.0.0.1");
    EXPECT_TRUE(m_view.m_batchSizes.empty());
    fnUse(m_standIn.fnBaseUrl());
    fnExpectRecovery(1);
}

// The stand-in dies between two photos and comes back; the photos after the first fail
// (connection refused), then a second Share sends exactly those.
TEST_F(CShareFaultFixture, ServiceKilledBetweenPhotosThenShareAgain)
{
    // The service is pulled away as the batch reaches its first photo.
    m_view.m_positionHook = [this](int position) {
        if (position == 1)
            m_standIn.fnKill();
    };
    fnCommand(fnPhotoList({kSmall, kSmall + 1, kSmall + 2})).fnOnShare();
    fnExpectFailedShare(1, "Could not connect");
    EXPECT_NE(m_view.m_messages.back().find(m_photos[1]), std::string::npos);
    EXPECT_NE(m_view.m_messages.back().find(m_photos[2]), std::string::npos);
    EXPECT_EQ(m_view.m_messages.back().find(m_photos[0]), std::string::npos);
    m_view.m_positionHook = nullptr;
    m_standIn.fnStart();
    EXPECT_EQ(fnStoredHashes(), std::vector<std::string>{fnSha256File(m_photos[0])});
    fnExpectRecovery(1);
}

// The stand-in dies while a photo's body is half sent: nothing of it may be stored.
TEST_F(CShareFaultFixture, ServiceKilledInTheMiddleOfAnUploadStoresNothingPartial)
{
    bool bKilled = false;
    m_rig.m_http.fnSetProgress([&](std::uint64_t sent, std::uint64_t total) {
        if (!bKilled && total > kLarge && sent > total / 2) {
            m_standIn.fnKill();
            bKilled = true;
        }
        return true;
    });
    fnCommand(fnPhotoList({kSmall, kLarge, kSmall + 1})).fnOnShare();
    ASSERT_TRUE(bKilled);
    fnExpectFailedShare(1, m_photos[1]);
    m_standIn.fnStart();
    EXPECT_EQ(fnStoredHashes(), std::vector<std::string>{fnSha256File(m_photos[0])});
    fnExpectRecovery(1);
}

// The service stores the pin, but the connection closes before its reply. The upload is not sent
// again behind the user's back (libcurl would, on a reused connection): the photo is pinned once
// and the user is told that it may have arrived. Share again cannot know and sends it again.
TEST_F(CShareFaultFixture, LostReplyIsToldAndNotSentTwiceSilently)
{
    CFaultServer server({{kPins, EFault::ForwardDropReply, 0, "", 1}}, m_standIn.fnPort());
    fnUse(server.fnBaseUrl());
    fnCommand(fnPhotoList({kSmall, kSmall + 1})).fnOnShare();
    fnExpectFailedShare(1, m_photos[0]);
    EXPECT_NE(m_view.m_messages.back().find("may have received it"), std::string::npos)
        << m_view.m_messages.back();
    std::vector<std::string> expected = fnPhotoHashes();
    EXPECT_EQ(fnStoredHashes(), expected); // each photo once: the second went through normally
}

// Every Share of a failing batch is one message, not one per photo.
TEST_F(CShareFaultFixture, EachShareGivesOneMessageOnly)
{
    CFaultServer server({{kPins, EFault::Reply, 503, kJson500, 6}}, m_standIn.fnPort());
    fnUse(server.fnBaseUrl());
    CShareController& command = fnCommand(fnPhotoList({kSmall, kSmall, kSmall}));
    command.fnOnShare();
    command.fnOnShare();
    fnExpectFailedShare(2, "(HTTP 503)");
    EXPECT_TRUE(m_standIn.fnPins().empty());
    fnExpectRecovery(2);
}
} // namespace
