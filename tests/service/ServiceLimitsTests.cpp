// The stand-in against a hostile neighbour on the same machine, one without an account: heads and
// bodies far beyond any client's, and connections that are opened and then left idle or half sent.

#include "tests/service/RawSocket.h"
#include "tests/support/Memory.h"
#include "tests/support/StandIn.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
const std::string kTooLarge = R"({"status": "failure", "code": 8, "message": "The request is too large."})";

class CLimitsTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pStandIn = std::make_unique<CStandIn>(); }

    // A plain socket whose sends give up after a while.
    int fnConnect() { return fnConnectRaw(*m_pStandIn, 10); }

    // Sends what it can (a server may stop reading) and returns false once sending fails.
    static bool fnSend(int nSock, const std::string& bytes)
    {
        for (std::size_t nSent = 0; nSent < bytes.size();) {
            ssize_t n = ::send(nSock, bytes.data() + nSent, bytes.size() - nSent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            nSent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads one reply: its head and as many body bytes as it declares; whatever came when the
    // connection ends or 10 seconds pass.
    static std::string fnReadReply(int nSock)
    {
        std::string reply;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            auto nHead = reply.find("\r\n\r\n");
            if (nHead != std::string::npos) {
                auto nLength = reply.find("Content-Length: ");
                std::size_t nBody = nLength < nHead ? std::stoul(reply.substr(nLength + 16)) : 0;
                if (reply.size() >= nHead + 4 + nBody)
                    return reply;
            }
            auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())
                             .count();
            pollfd wait{nSock, POLLIN, 0};
            if (nLeft <= 0 || ::poll(&wait, 1, static_cast<int>(nLeft)) <= 0)
                return reply;
            char buffer[4096];
            ssize_t n = ::recv(nSock, buffer, sizeof buffer, 0);
            if (n <= 0)
                return reply;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string fnExchange(const std::string& request)
    {
        int nSock = fnConnect();
        fnSend(nSock, request);
        std::string reply = fnReadReply(nSock);
        ::close(nSock);
        return reply;
    }

    void fnExpectStillServing()
    {
        httplib::Client client(m_pStandIn->fnBaseUrl());
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        auto result = client.Get("/en/");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200);
    }

    std::unique_ptr<CStandIn> m_pStandIn;
};

std::string fnHeaderLines(std::size_t nLines, std::size_t nValueBytes)
{
    std::string lines;
    for (std::size_t i = 0; i < nLines; ++i)
        lines += "X-Fill-" + std::to_string(i) + ": " + std::string(nValueBytes, 'v') + "\r\n";
    return lines;
}

TEST_F(CLimitsTest, OversizedHeadsAreRefusedWith431)
{
    const std::string start = "GET /en/ HTTP/1.1\r\nHost: x\r\n";
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strRequest;
    } cases[] = {
        {"many short header lines", start + fnHeaderLines(30000, 1) + "\r\n"},
        {"few long header lines", start + fnHeaderLines(20, 8000) + "\r\n"},
        {"a request line without end", "GET /" + std::string(200000, 'a')},
        {"a header line without end", start + "X-Fill: " + std::string(200000, 'v')},
    };
    for (const auto& c : cases) {
        std::string reply = fnExchange(c.m_strRequest);
        EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << c.m_pWhat << ": " << reply.substr(0, 200);
        EXPECT_NE(reply.find("\"code\": 8"), std::string::npos) << c.m_pWhat;
    }
    // Within the limits, a browser-like head passes.
    std::string reply = fnExchange(start + fnHeaderLines(40, 400) + "Connection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply.substr(0, 200);
}

// What the server keeps of a head is bounded: heads of many megabytes, sent at once, leave its
// peak memory where it was.
TEST_F(CLimitsTest, HugeHeadsDoNotGrowTheServer)
{
    const std::string lines = fnHeaderLines(128, 8000); // 1 MB
    std::atomic<int> nRefused{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i)
        senders.emplace_back([&] {
            int nSock = fnConnect();
            bool bSending = fnSend(nSock, "GET /en/ HTTP/1.1\r\nHost: x\r\n");
            for (int nMb = 0; nMb < 64 && bSending; ++nMb)
                bSending = fnSend(nSock, lines);
            if (fnReadReply(nSock).rfind("HTTP/1.1 431 ", 0) == 0)
                ++nRefused;
            ::close(nSock);
        });
    for (auto& sender : senders)
        sender.join();
    EXPECT_EQ(nRefused, 3);

    const long nPeakKb = fnPeakResidentKb(m_pStandIn->fnPid());
    ASSERT_GT(nPeakKb, 0);
    if (kMemoryIsMeasured) {
        EXPECT_LT(nPeakKb, 64 * 1024) << "peak resident kB";
    }
    fnExpectStillServing();
}

// Only a pin brings a large body. Any other is refused from its declared size before it is read,
// or, sent in chunks, as soon as it passes the limit.
TEST_F(CLimitsTest, BodiesBeyondTheSmallLimitAreRefusedBeforeTheyAreRead)
{
    auto fnDeclared = [](const std::string& line, const std::string& type) {
        return line + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
               "\r\nContent-Length: 1073741824\r\n\r\nusername=demo&password=";
    };
    std::string chunks;
    for (int i = 0; i < 16; ++i)
        chunks += "4000\r\n" + std::string(0x4000, 'a') + "\r\n";
    auto fnChunked = [&](const std::string& line) {
        return line + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
               "Transfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n";
    };
    const std::string form = "application/x-www-form-urlencoded";
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strRequest;
    } cases[] = {
        {"sign-in form", fnDeclared("POST /oauth/", form)},
        {"token request", fnDeclared("POST /v1/oauth/token", form)},
        {"new board, before its token is looked at",
         fnDeclared("POST /v1/boards/", "multipart/form-data; boundary=b")},
        {"a page", fnDeclared("GET /en/", form)},
        {"no such address", fnDeclared("POST /nowhere", form)},
        {"sign-in form in chunks", fnChunked("POST /oauth/")},
        {"token request in chunks", fnChunked("POST /v1/oauth/token")},
    };
    for (const auto& c : cases) {
        std::string reply = fnExchange(c.m_strRequest);
        EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << c.m_pWhat << ": " << reply.substr(0, 200);
        EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << c.m_pWhat;
        EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), kTooLarge) << c.m_pWhat;
    }
    fnExpectStillServing();
}

// Connections that are opened and left idle, or left halfway through their head, must not keep
// a client that does send its request from being answered.
TEST_F(CLimitsTest, IdleAndHalfSentConnectionsDoNotKeepOthersWaiting)
{
    std::vector<int> held;
    for (int i = 0; i < 200; ++i) {
        held.push_back(fnConnect());
        if (i % 2)
            fnSend(held.back(), "GET /en/ HTTP/1.1\r\nHost: x\r\n");
    }
    fnExpectStillServing();
    for (int nSock : held)
        ::close(nSock);
}
} // namespace
