#pragma once

#include "tests/support/StandIn.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

// A plain socket to the stand-in, for requests a client library would not send. With
// nSendTimeoutSeconds, its sends (and the connect) give up after that long, so no test waits on a
// server that has stopped reading.
inline int fnConnectRaw(const CStandIn& standIn, int nSendTimeoutSeconds = 0)
{
    int nSock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (nSendTimeoutSeconds > 0) {
        timeval timeout{nSendTimeoutSeconds, 0};
        ::setsockopt(nSock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(standIn.fnBaseUrl().substr(17))));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(nSock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return nSock;
}
