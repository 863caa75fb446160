// The command-line options of "serve" and "encode --server".
#include <gtest/gtest.h>

#include "app/cli/Command.h"
#include "app/cli/EncodeCommand.h"
#include "app/cli/ServeCommand.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

TEST(ServeArgs, OptionsAndRefusals) {
    // With no arguments the port is 2731 and the access list holds a single anonymous entry.
    const TZOLPServerOptions d = ParseServeArgs({});
    EXPECT_EQ(d.Port, 2731);
    EXPECT_EQ(d.AccessList, std::vector<std::string>({"+,anonymous,*,*"}));
    TScratchDir dir;
    // The comment line and the blank line in the file are dropped, which leaves exactly the two
    // entries, in order.
    WriteWholeFile(dir.File("access"), "# encode hosts\n+,alice,secret,10.0.*.*\n\n-,anonymous,*,*\n");
    const TZOLPServerOptions o = ParseServeArgs(
        {"--port", "5000", "--bind", "127.0.0.1", "--access", dir.File("access"), "--max-clients", "4"});
    EXPECT_EQ(o.Port, 5000);
    EXPECT_EQ(o.BindAddress, "127.0.0.1");
    EXPECT_EQ(o.AccessList, std::vector<std::string>({"+,alice,secret,10.0.*.*", "-,anonymous,*,*"}));
    EXPECT_EQ(o.MaxClients, 4);
    // A port above 65535, a missing value, zero clients and an unknown option are usage errors. A
    // missing access file raises a file-open error instead.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--port", "70000"}, {"--port"}, {"--max-clients", "0"}, {"--frobnicate"}})
        EXPECT_THROW(ParseServeArgs(bad), ECliUsageError) << bad[0];
    EXPECT_THROW(ParseServeArgs({"--access", dir.File("missing")}), EFOpenError);
}

TEST(ServeArgs, ServerAddressOfEncode) {
    std::string host;
    int port = 0;
    ParseServerAddress("encsrv", host, port);
    EXPECT_EQ(host, "encsrv");
    EXPECT_EQ(port, 2731);
    ParseServerAddress("127.0.0.1:5000", host, port);
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 5000);
    // Refused in turn: an empty address, no host, port 0, a non-numeric port and port 65536.
    for (const char* bad : {"", ":5000", "host:0", "host:x", "host:65536"})
        EXPECT_THROW(ParseServerAddress(bad, host, port), ECliUsageError) << bad;
}

} // namespace
} // namespace larkeen::test
