#include "tests/support/FlowTestSupport.h"
#include "tests/support/StandIn.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// The note that the board description and every pin are expected to carry.
const std::string& kNote = kScannerNote;

// The Share command of a signed-in user, on a fresh stand-in.
class CShareFixture : public CSignedInShareTest
{
protected:
    // The rig's share state, under a shorter name; clearing its token below is what makes the
    // command find no sign-in.
    CShareState& m_state = m_rig.m_state;
};

TEST_F(CShareFixture, PinsEveryPhotoThenOpensTheBoardAndEnds)
{
    // Three sizes, one of them odd and one of them empty, with an upper-case extension in between,
    // so an empty file and the extension's case are both sent like any other photo.
    const std::string jpeg = m_files.fnWritePhoto("a.jpg", 200000, 1);
    const std::string tiff = m_files.fnWritePhoto("b.TIF", 300001, 2);
    const std::string png = m_files.fnWritePhoto("c.png", 0, 3);
    fnCommand(fnPhotoList("[Photos]\nPhotoNumber=3\nPhotoFileName0=" + jpeg + "\nPhotoFileName1=" + tiff +
                          "\nPhotoFileName2=" + png + "\n"))
        .fnOnShare();

    // No message at all: a fully sent batch reports nothing and goes straight to the board page.
    ASSERT_TRUE(m_view.m_messages.empty()) << fnLastMessage();
    ASSERT_EQ(m_standIn.fnBoards().size(), 1u);
    EXPECT_EQ(m_standIn.fnBoards()[0].m_strName, "Brevan Quillo");
    EXPECT_EQ(m_standIn.fnBoards()[0].m_strDescription, kNote);
    const std::vector<CStoredPin> pins = m_standIn.fnPins();
    ASSERT_EQ(pins.size(), 3u);
    // Pins are compared in list order, so pin i must come from PhotoFileName i, with the same path
    // and the same SHA-256 of its bytes.
    const std::string paths[] = {jpeg, tiff, png};
    for (std::size_t i = 0; i < pins.size(); ++i) {
        EXPECT_EQ(pins[i].m_strFileName, paths[i]);
        EXPECT_EQ(pins[i].m_strSha256, fnSha256File(paths[i]));
        EXPECT_EQ(pins[i].m_strNote, kNote);
        EXPECT_EQ(pins[i].m_strBoardSlug, "brevan-quillo");
    }
    // One batch of three photos; positions count from 1, one per photo sent, so they run 1, 2, 3.
    EXPECT_EQ(m_view.m_batchSizes, std::vector<int>{3});
    EXPECT_EQ(m_view.m_positions, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(m_view.m_nBatchesEnded, 1);
    // The board page is the web base, then the user name, then the board's slug, with a trailing
    // slash.
    EXPECT_EQ(m_view.m_openedUrls, std::vector<std::string>{m_standIn.fnBaseUrl() + "/demo/brevan-quillo/"});
    // The dialog is ended exactly once, and only after a batch has gone through whole.
    EXPECT_EQ(m_view.m_endResults, std::vector<int>{8});
}

TEST_F(CShareFixture, NotSignedInAsksForTheLogInAndSendsNothing)
{
    // Without a token, the command must stop before it touches any board.
    m_state.m_strAccessToken.clear();
    fnCommand(fnPhotoList("[Photos]\nPhotoNumber=1\nPhotoFileName0=/dev/null\n")).fnOnShare();
    EXPECT_EQ(m_view.m_messages, std::vector<std::string>{"Log In, Please."});
    // Looking for the boards route in the log shows that no board request was made at all.
    EXPECT_EQ(m_standIn.fnRequestLog().find("/v1/boards/"), std::string::npos);
}

TEST_F(CShareFixture, ExistingBoardIsUsedNotCreatedAgain)
{
    const std::string photo = m_files.fnWritePhoto("a.jpg", 1000, 1);
    const std::string list = fnPhotoList("[Photos]\nPhotoNumber=1\nPhotoFileName0=" + photo + "\n");
    fnCommand(list).fnOnShare();
    // A second command over the same list finds the board already there instead of making a second
    // one.
    fnCommand(list).fnOnShare();
    EXPECT_EQ(m_standIn.fnBoards().size(), 1u);
    EXPECT_EQ(m_standIn.fnPins().size(), 2u); // a second run pins again, into the same board
    EXPECT_EQ(m_view.m_endResults, (std::vector<int>{8, 8}));
}

// A photo list that yields no photo, or stops at one it cannot send: a message, the window
// stays, nothing pinned that should not be.
struct CListCase
{
    // The case's name, used for the test's name and in failure output.
    const char* m_pszName;
    std::string m_strList; // "%PHOTO%" stands for a readable photo, "%DIR%" for the test's folder
    // Text that the last message must contain.
    std::string m_strMessagePart;
    std::size_t m_nPins;
    // Whether a batch was begun and ended, which happens only once the list yields a photo count.
    bool m_bBatchShown;
};
// Test names and failure output show the case by its name.
void PrintTo(const CListCase& value, std::ostream* os)
{
    *os << value.m_pszName;
}

class CPhotoListTest : public CShareFixture, public testing::WithParamInterface<CListCase>
{
};

TEST_P(CPhotoListTest, EndsWithAClearMessageAndKeepsTheWindow)
{
    const std::string photo = m_files.fnWritePhoto("p.jpg", 5000, 7);
    std::string list = GetParam().m_strList;
    // Each placeholder is replaced at every place it appears, the photo's path first and then the
    // folder's path.
    for (auto [token, value] :
         {std::pair<std::string, std::string>{"%PHOTO%", photo}, {"%DIR%", m_files.fnPath("")}})
        for (std::size_t at; (at = list.find(token)) != std::string::npos;)
            list.replace(at, token.size(), value);
    fnCommand(fnPhotoList(list)).fnOnShare();

    // Every case must end with a message, and no board page or dialog result may follow it.
    EXPECT_NE(fnLastMessage().find(GetParam().m_strMessagePart), std::string::npos) << fnLastMessage();
    EXPECT_EQ(m_standIn.fnPins().size(), GetParam().m_nPins);
    EXPECT_EQ(m_view.m_batchSizes.size(), GetParam().m_bBatchShown ? 1u : 0u);
    EXPECT_EQ(m_view.m_nBatchesEnded, GetParam().m_bBatchShown ? 1 : 0);
    EXPECT_TRUE(m_view.m_endResults.empty());
    EXPECT_TRUE(m_view.m_openedUrls.empty());
}

// No count, zero or text reads as "no photos", while a negative count is refused as invalid.
// 4294967297 is 2^32 + 1, which cut to 32 bits would become 1 and look like a valid count. The
// maximum int count is accepted and the batch runs until the first key that is missing. The same
// goes for a count above the number of keys. The keys count from 0, and a folder in first place
// stops the batch before the readable photo that follows it.
INSTANTIATE_TEST_SUITE_P(
    Lists, CPhotoListTest,
    testing::Values(
        CListCase{"CountMissing", "[Photos]\nPhotoFileName0=%PHOTO%\n", "names no photos", 0, false},
        CListCase{"CountZero", "[Photos]\nPhotoNumber=0\nPhotoFileName0=%PHOTO%\n", "names no photos", 0,
                  false},
        CListCase{"CountNotANumber", "[Photos]\nPhotoNumber=many\nPhotoFileName0=%PHOTO%\n",
                  "names no photos", 0, false},
        CListCase{"CountNegative", "[Photos]\nPhotoNumber=-2\nPhotoFileName0=%PHOTO%\n",
                  "invalid PhotoNumber", 0, false},
        CListCase{"CountBeyond32Bits", "[Photos]\nPhotoNumber=4294967297\nPhotoFileName0=%PHOTO%\n",
                  "invalid PhotoNumber", 0, false},
        CListCase{"CountLargerThanKeys",
                  "[Photos]\nPhotoNumber=3\nPhotoFileName0=%PHOTO%\nPhotoFileName1=%PHOTO%\n",
                  "PhotoFileName2 is missing", 2, true},
        CListCase{"CountIsInt32Max", "[Photos]\nPhotoNumber=2147483647\nPhotoFileName0=%PHOTO%\n",
                  "PhotoFileName1 is missing", 1, true},
        CListCase{"KeysCountedFromOne", "[Photos]\nPhotoNumber=1\nPhotoFileName1=%PHOTO%\n",
                  "PhotoFileName0 is missing", 0, true},
        CListCase{"PhotoIsAFolder", "[Photos]\nPhotoNumber=2\nPhotoFileName0=%DIR%\nPhotoFileName1=%PHOTO%\n",
                  "is a folder", 0, true},
        CListCase{"PhotoIsADevice", "[Photos]\nPhotoNumber=1\nPhotoFileName0=/dev/zero\n", "is a device", 0,
                  true},
        CListCase{"PhotoMissing", "[Photos]\nPhotoNumber=1\nPhotoFileName0=%DIR%/gone.tif\n",
                  "No such file or directory", 0, true}),
    [](const auto& info) { return std::string(info.param.m_pszName); });

// Opening a FIFO for reading blocks until something writes to it, so the test can only finish if
// the command refuses it by its file type before opening it.
TEST_F(CShareFixture, PipeIsRefusedWithoutBeingRead)
{
    const std::string fifo = m_files.fnPath("scanner.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fnCommand(fnPhotoList("[Photos]\nPhotoNumber=1\nPhotoFileName0=" + fifo + "\n")).fnOnShare();
    EXPECT_NE(fnLastMessage().find("is a pipe"), std::string::npos) << fnLastMessage();
    EXPECT_TRUE(m_standIn.fnPins().empty());
}

// An empty path, a path that does not exist and a folder, each given to a fresh command; a folder
// reads as a list that names no photos.
TEST_F(CShareFixture, MissingOrFolderPhotoListIsReported)
{
    fnCommand("").fnOnShare();
    EXPECT_NE(fnLastMessage().find("without a photo list"), std::string::npos) << fnLastMessage();
    fnCommand(m_files.fnPath("absent.ini")).fnOnShare();
    EXPECT_NE(fnLastMessage().find("does not exist"), std::string::npos) << fnLastMessage();
    fnCommand(m_files.fnPath("")).fnOnShare();
    EXPECT_NE(fnLastMessage().find("names no photos"), std::string::npos) << fnLastMessage();
    EXPECT_TRUE(m_standIn.fnPins().empty());
    EXPECT_EQ(m_standIn.fnBoards().size(), 1u); // the board is made sure of all the same
}

// The second photo's file is not written yet, so the first run must stop at it.
TEST_F(CShareFixture, ShareAgainSendsOnlyWhatIsStillMissing)
{
    const std::string first = m_files.fnWritePhoto("1.jpg", 4000, 1);
    const std::string second = m_files.fnPath("2.tif");
    const std::string third = m_files.fnWritePhoto("3.png", 6000, 3);
    CShareController& command =
        fnCommand(fnPhotoList("[Photos]\nPhotoNumber=3\nPhotoFileName0=" + first +
                              "\nPhotoFileName1=" + second + "\nPhotoFileName2=" + third + "\n"));
    command.fnOnShare();
    EXPECT_NE(fnLastMessage().find(second), std::string::npos) << fnLastMessage();
    EXPECT_EQ(m_standIn.fnPins().size(), 1u); // the batch stops at the photo it cannot open
    // ... and the report names every photo that was not sent, the ones after the stop included.
    EXPECT_NE(fnLastMessage().find(third + " \u2014 not sent, since the batch stopped at " + second),
              std::string::npos)
        << fnLastMessage();
    // The first photo was sent, so the report leaves it out.
    EXPECT_EQ(fnLastMessage().find(first), std::string::npos) << fnLastMessage();
    EXPECT_TRUE(m_view.m_endResults.empty());

    // The missing photo now exists; the same command is run again, so whatever it remembers from
    // the first run is still there.
    m_files.fnWritePhoto("2.tif", 5000, 2);
    command.fnOnShare();
    EXPECT_EQ(fnStoredHashes(), fnSortedFileHashes({first, second, third})); // each photo exactly once
    EXPECT_EQ(m_view.m_endResults, std::vector<int>{8});
}

// The boundary is read from the state, so the file name is sure to contain the exact delimiter of
// the multipart body.
TEST_F(CShareFixture, RefusedUploadIsListedAndTheRestStillPinned)
{
    // A file name holding the boundary delimiter cannot be carried: refused before sending.
    const std::string hostile = m_files.fnWritePhoto("bad--" + m_state.m_strBoundary + ".jpg", 3000, 2);
    const std::string photo = m_files.fnWritePhoto("ok.jpg", 3000, 1);
    fnCommand(fnPhotoList("[Photos]\nPhotoNumber=2\nPhotoFileName0=" + hostile + "\nPhotoFileName1=" + photo +
                          "\n"))
        .fnOnShare();
    // Only the refused photo is reported, and the good one after it is still pinned.
    EXPECT_NE(fnLastMessage().find(hostile), std::string::npos) << fnLastMessage();
    EXPECT_EQ(fnLastMessage().find("ok.jpg"), std::string::npos) << fnLastMessage();
    EXPECT_EQ(fnStoredHashes(), std::vector<std::string>{fnSha256File(photo)});
    EXPECT_TRUE(m_view.m_endResults.empty());
}

TEST_F(CShareFixture, ServiceGoneStopsBeforeTheBatchWithOneMessage)
{
    const std::string photo = m_files.fnWritePhoto("a.jpg", 1000, 1);
    // The service is gone before the command runs, so making sure of the board fails first.
    m_standIn.fnKill();
    fnCommand(fnPhotoList("[Photos]\nPhotoNumber=1\nPhotoFileName0=" + photo + "\n")).fnOnShare();
    ASSERT_EQ(m_view.m_messages.size(), 1u);
    EXPECT_NE(fnLastMessage().find("could not be found or created"), std::string::npos) << fnLastMessage();
    // No batch is begun, so there is no progress to show.
    EXPECT_TRUE(m_view.m_batchSizes.empty());
}
} // namespace
