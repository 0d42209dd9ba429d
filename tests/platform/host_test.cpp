/*
 * Exercises the host side of the platform layer: message boxes, the system directory, library
 * loading and printer handles. A test sets up state through a DrvFBHost call and then checks what
 * the matching Platform call makes of it. The message box responder and the system directory
 * belong to no handle, so tests that set them put the default back by passing null. Printer state,
 * including injected faults, hangs on the handle, which is created over callbacks or over a file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "drvfb/host.h"
#include "platform/platform.h"
#include "support/recording_printer.h"

namespace drvfb {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes unchanged for exact comparison. A file that cannot be opened reads
// as an empty string, so a missing document shows up as a failed comparison.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own directory, named after the running test, so that files of one test
// cannot satisfy the checks of another.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("drvfb_host_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // An aborted run may have left files here, and the existence checks would then pass on
        // stale ones. A directory that does not exist is no error for remove_all.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        DrvFBHostSetSystemDirectory(nullptr);
        fs::remove_all(dir);
    }
    fs::path dir;
};

// ---- Message boxes ---------------------------------------------------------

TEST(MessageBox, WithoutResponderTheFirstButtonAnswers) {
    DrvFBHostSetMessageBoxResponder(nullptr, nullptr);
    EXPECT_EQ(PlatformMessageBox(u"text", u"caption", MB_OK), ID_OK);
    EXPECT_EQ(PlatformMessageBox(u"text", u"caption", MB_OKCANCEL), ID_OK);
    // The default depends on the button set: a yes/no box has no OK button, so its first button is
    // Yes.
    EXPECT_EQ(PlatformMessageBox(u"text", u"caption", MB_YESNO), ID_YES);
    EXPECT_EQ(PlatformMessageBox(u"text", u"caption", MB_YESNO | 0x30), ID_YES);  // icon bits ignored
}

TEST(MessageBox, ResponderSeesTheBoxAndAnswers) {
    // Holds copies of the strings, so the checks after the call do not depend on how long the
    // responder's pointers stay valid.
    struct Seen {
        std::u16string text, caption;
        uint32_t type = 0;
    } seen;
    // The lambda captures nothing, because only then does it convert to a plain function pointer.
    // The Seen object travels through the context argument instead.
    auto responder = [](void* context, const DrvFBChar16* text, const DrvFBChar16* caption, uint32_t type) {
        auto* s = static_cast<Seen*>(context);
        s->text = reinterpret_cast<const char16_t*>(text);
        s->caption = reinterpret_cast<const char16_t*>(caption);
        s->type = type;
        return DRVFB_IDNO;
    };
    DrvFBHostSetMessageBoxResponder(responder, &seen);
    EXPECT_EQ(PlatformMessageBox(u"Turn the paper over", u"Duplex", MB_YESNO), ID_NO);
    // Must happen before seen goes out of scope, or a later message box would write through a
    // dangling context pointer.
    DrvFBHostSetMessageBoxResponder(nullptr, nullptr);
    EXPECT_EQ(seen.text, u"Turn the paper over");
    EXPECT_EQ(seen.caption, u"Duplex");
    EXPECT_EQ(seen.type, MB_YESNO);
}

// ---- System directory ------------------------------------------------------

TEST(SystemDirectory, DefaultSetAndCut) {
    char16_t out[64];
    DrvFBHostSetSystemDirectory(nullptr);
    // The result counts UTF-16 units without the terminator, so the default directory "." gives 1.
    EXPECT_EQ(PlatformSystemDirectory(out, 64), 1u);
    EXPECT_EQ(std::u16string(out), u".");
    // The host passes UTF-8 and the reader gets UTF-16: these are 10 bytes, but the two-byte last
    // character becomes one unit, which makes 9.
    DrvFBHostSetSystemDirectory("/opt/sys\xc3\xa9");
    EXPECT_EQ(PlatformSystemDirectory(out, 64), 9u);
    EXPECT_EQ(std::u16string(out), u"/opt/sys\u00e9");
    EXPECT_EQ(PlatformSystemDirectory(out, 4), 9u);  // the full length, three units copied
    // The fourth unit must be the terminator. The buffer still holds the longer path from the call
    // before, and without a terminator the string would run on into it.
    EXPECT_EQ(std::u16string(out), u"/op");
    DrvFBHostSetSystemDirectory(nullptr);
}

// ---- Libraries -------------------------------------------------------------

TEST(Libraries, DllNameIsFoundInTheSystemDirectory) {
    DrvFBHostSetSystemDirectory(DRV_FAKE_LMICM_DIR);
    void* lib = PlatformLoadLibrary(u"lmicm.dll");
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(PlatformLibraryFunction(lib, "LmIcmCreateTransform"), nullptr);
    EXPECT_EQ(PlatformLibraryFunction(lib, "NoSuchFunction"), nullptr);
    PlatformFreeLibrary(lib);
    DrvFBHostSetSystemDirectory(nullptr);
    // With the default directory back in place the same name is not found, which shows that the
    // first load really went through the directory set above.
    EXPECT_EQ(PlatformLoadLibrary(u"lmicm.dll"), nullptr);
    EXPECT_EQ(PlatformLoadLibrary(nullptr), nullptr);
    EXPECT_EQ(PlatformLibraryFunction(nullptr, "x"), nullptr);
    PlatformFreeLibrary(nullptr);
}

TEST(Libraries, NameWithDirectoryIsOpenedFromThere) {
    std::u16string path;
    // Widens the path byte by byte, which is right for ASCII paths only.
    for (char c : std::string(DRV_FAKE_LMICM_DIR "/LMICM.DLL")) path.push_back(char16_t(c));
    void* lib = PlatformLoadLibrary(path.c_str());
    EXPECT_EQ(lib, nullptr);  // the base name keeps its case: libLMICM.so does not exist
    // Drops the nine characters of "LMICM.DLL" and keeps the slash before them, so only the case
    // of the name differs in the second attempt.
    path.resize(path.size() - 9);
    path += u"lmicm.dll";
    lib = PlatformLoadLibrary(path.c_str());
    ASSERT_NE(lib, nullptr);
    PlatformFreeLibrary(lib);
}

// ---- Printer handles -------------------------------------------------------

TEST(CallbackPrinter, CallsReachTheCallbacksUntilClosed) {
    test::RecordingPrinter printer;
    u32 written = 0;
    EXPECT_TRUE(PlatformWritePrinter(printer.handle, "abc", 3, &written));
    EXPECT_EQ(written, 3u);
    DocInfo1 info{u"doc", u"", u"RAW"};
    // A new handle already counts as being in document 1, so the first StartDoc returns 2.
    EXPECT_EQ(PlatformStartDocPrinter(printer.handle, info), 2u);
    EXPECT_TRUE(PlatformEndPagePrinter(printer.handle));
    EXPECT_TRUE(PlatformEndDocPrinter(printer.handle));
    EXPECT_FALSE(DrvFBHostPrinterClosed(printer.handle));
    EXPECT_TRUE(PlatformClosePrinter(printer.handle));
    // Closing does not free the handle: it can still be queried and passed to calls until it is
    // destroyed.
    EXPECT_TRUE(DrvFBHostPrinterClosed(printer.handle));
    // A closed handle refuses everything and reaches no callback.
    EXPECT_FALSE(PlatformWritePrinter(printer.handle, "x", 1, &written));
    EXPECT_FALSE(PlatformClosePrinter(printer.handle));
    using K = test::SpoolCall;
    // Five entries only: the refused write and the second close left none. START_DOC is entry 1,
    // which the next two checks read.
    EXPECT_EQ(printer.Kinds(), (std::vector<K::Kind>{K::WRITE, K::START_DOC, K::END_PAGE, K::END_DOC, K::CLOSE}));
    EXPECT_EQ(printer.calls[1].docName, u"doc");
    EXPECT_EQ(printer.calls[1].dataType, u"RAW");
}

TEST(CallbackPrinter, NullCallbacksSucceedAndNullHandlesFail) {
    // With no callback set, a call succeeds by itself, and a write reports its full length as
    // written.
    DrvFBPrinterCallbacks none{};
    DrvFBPrinter* p = DrvFBHostCreatePrinter(&none);
    ASSERT_NE(p, nullptr);
    u32 written = 0;
    EXPECT_TRUE(PlatformWritePrinter(p, "abcd", 4, &written));
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(PlatformStartDocPrinter(p, DocInfo1{}), 2u);
    // Numbers go up with each StartDoc, even without an EndDoc in between.
    EXPECT_EQ(PlatformStartDocPrinter(p, DocInfo1{}), 3u);
    DrvFBHostDestroyPrinter(p);
    EXPECT_EQ(DrvFBHostCreatePrinter(nullptr), nullptr);
    EXPECT_FALSE(PlatformWritePrinter(nullptr, "a", 1, &written));
    // Zero is the failure value of StartDoc, which is why document numbers can never be mistaken
    // for it.
    EXPECT_EQ(PlatformStartDocPrinter(nullptr, DocInfo1{}), 0u);
    EXPECT_FALSE(PlatformEndDocPrinter(nullptr));
    EXPECT_FALSE(PlatformClosePrinter(nullptr));
    DrvFBHostDestroyPrinter(nullptr);
}

TEST(CallbackPrinter, InjectedFaultsHitTheNthCallFromNow) {
    test::RecordingPrinter printer;
    u32 written;
    EXPECT_TRUE(PlatformWritePrinter(printer.handle, "a", 1, &written));
    // Counting starts when the fault is armed, so the write of "a" is not included: "b" is call 1
    // and passes, "c" is call 2 and fails.
    DrvFBHostFailWrite(printer.handle, 2);
    EXPECT_TRUE(PlatformWritePrinter(printer.handle, "b", 1, &written));
    EXPECT_FALSE(PlatformWritePrinter(printer.handle, "c", 1, &written));
    // The write before left 1 here, so zero shows that a failing call resets the count.
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(PlatformWritePrinter(printer.handle, "d", 1, &written));  // one fault only
    // The byte "c" is absent, so a faulted write never reaches the callback.
    EXPECT_EQ(printer.AllBytes(), "abd");

    DrvFBHostFailStartDoc(printer.handle, 1);
    EXPECT_EQ(PlatformStartDocPrinter(printer.handle, DocInfo1{}), 0u);
    EXPECT_NE(PlatformStartDocPrinter(printer.handle, DocInfo1{}), 0u);
    DrvFBHostFailWrite(printer.handle, 1);
    // Zero disarms the fault set on the line before, which would otherwise hit the next write.
    DrvFBHostFailWrite(printer.handle, 0);
    EXPECT_TRUE(PlatformWritePrinter(printer.handle, "e", 1, &written));
}

TEST(CallbackPrinter, DestroyClosesAnOpenHandle) {
    int closes = 0;
    DrvFBPrinterCallbacks cb{};
    cb.context = &closes;
    cb.close = [](void* c) { ++*static_cast<int*>(c); return 1; };
    DrvFBPrinter* open = DrvFBHostCreatePrinter(&cb);
    // Destroying an open handle runs the close callback first. The second handle is closed by
    // hand, and its destruction must not report a close again, hence 2 in total and not 3.
    DrvFBHostDestroyPrinter(open);
    EXPECT_EQ(closes, 1);
    DrvFBPrinter* closed = DrvFBHostCreatePrinter(&cb);
    PlatformClosePrinter(closed);
    DrvFBHostDestroyPrinter(closed);
    EXPECT_EQ(closes, 2);
}

using FilePrinter = TempDir;

TEST_F(FilePrinter, DocumentsGoToNumberedFiles) {
    std::string out = (dir / "out.prn").string();
    DrvFBPrinter* p = DrvFBHostCreateFilePrinter(out.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(fs::exists(dir / "out.prn"));  // created at once
    u32 written = 0;
    // No StartDoc is needed for the first document, which goes to the name given at creation.
    EXPECT_TRUE(PlatformWritePrinter(p, "first", 5, &written));
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(PlatformEndDocPrinter(p));
    // The returned number is also the one put before the extension: document 2 goes to out.2.prn.
    EXPECT_EQ(PlatformStartDocPrinter(p, DocInfo1{u"d", u"", u"RAW"}), 2u);
    EXPECT_TRUE(fs::exists(dir / "out.2.prn"));
    EXPECT_TRUE(PlatformWritePrinter(p, "second", 6, &written));
    EXPECT_TRUE(PlatformEndDocPrinter(p));
    EXPECT_EQ(PlatformStartDocPrinter(p, DocInfo1{}), 3u);
    EXPECT_TRUE(PlatformWritePrinter(p, "third", 5, &written));
    // The third document gets no EndDoc; closing has to finish its file. The contents are read
    // only after the handle is gone, when nothing can still be buffered.
    EXPECT_TRUE(PlatformClosePrinter(p));
    DrvFBHostDestroyPrinter(p);
    EXPECT_EQ(Slurp(dir / "out.prn"), "first");
    EXPECT_EQ(Slurp(dir / "out.2.prn"), "second");
    EXPECT_EQ(Slurp(dir / "out.3.prn"), "third");
}

TEST_F(FilePrinter, NameWithoutExtensionAndDotInDirectory) {
    // The dot in the directory name must not be taken for the start of an extension. The file name
    // has none, so the number goes at the end: job.2.
    fs::create_directories(dir / "a.b");
    std::string out = (dir / "a.b" / "job").string();
    DrvFBPrinter* p = DrvFBHostCreateFilePrinter(out.c_str());
    ASSERT_NE(p, nullptr);
    PlatformEndDocPrinter(p);
    EXPECT_NE(PlatformStartDocPrinter(p, DocInfo1{}), 0u);
    DrvFBHostDestroyPrinter(p);
    EXPECT_TRUE(fs::exists(dir / "a.b" / "job.2"));
}

TEST_F(FilePrinter, WritesAfterTheDocumentEndedFail) {
    std::string out = (dir / "out.prn").string();
    DrvFBPrinter* p = DrvFBHostCreateFilePrinter(out.c_str());
    ASSERT_NE(p, nullptr);
    PlatformEndDocPrinter(p);
    // Starts at 9 so that the reset to 0 by the failing write is visible.
    u32 written = 9;
    EXPECT_FALSE(PlatformWritePrinter(p, "late", 4, &written));
    EXPECT_EQ(written, 0u);
    DrvFBHostDestroyPrinter(p);
}

TEST_F(FilePrinter, FaultsAndUncreatableFiles) {
    std::string out = (dir / "out.prn").string();
    DrvFBPrinter* p = DrvFBHostCreateFilePrinter(out.c_str());
    ASSERT_NE(p, nullptr);
    DrvFBHostFailWrite(p, 1);
    u32 written;
    EXPECT_FALSE(PlatformWritePrinter(p, "x", 1, &written));
    EXPECT_TRUE(PlatformWritePrinter(p, "y", 1, &written));
    DrvFBHostFailStartDoc(p, 1);
    // Ending the document does not use up the armed fault; it waits for the StartDoc below, which
    // then fails without creating a file.
    PlatformEndDocPrinter(p);
    EXPECT_EQ(PlatformStartDocPrinter(p, DocInfo1{}), 0u);
    EXPECT_FALSE(fs::exists(dir / "out.2.prn"));
    DrvFBHostDestroyPrinter(p);
    EXPECT_EQ(Slurp(dir / "out.prn"), "y");
    // Missing parent directories are not created, and the failure is reported at creation and not
    // at the first write.
    EXPECT_EQ(DrvFBHostCreateFilePrinter((dir / "no" / "such" / "dir.prn").string().c_str()), nullptr);
    EXPECT_EQ(DrvFBHostCreateFilePrinter(nullptr), nullptr);
}

}  // namespace
}  // namespace drvfb
