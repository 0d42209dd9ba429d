// Recorded command-stream files: the page blocks and records as written, the
// block index and the replay of a page, and what damaged or short files give.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "drvfb/host.h"
#include "modes/modes.h"
#include "platform/platform.h"

namespace drvfb {
namespace {

using Bytes = std::vector<u8>;

// Drives the recording functions without the entry points, using a fake job whose sheet driver
// keeps each chunk it is fed. A page start opens a block, chunks append records to it, and the
// next page start or CloseLastBlock fills in its size; BuildBlockIndex then finds the blocks and
// ReplayRecordedBlock feeds one back. A block is a 4-byte size that counts itself, then records of
// length, pending bytes and data, numbers low byte first. Most tests check these bytes on disk, or
// damage them and check what the replay still accepts.
struct Fed {
    Bytes bytes;
    u32 pendingBytes;
    u16 originY, originX;
    bool operator==(const Fed&) const = default;
};

// The job as a mode step sees it, with a sheet driver that keeps what is fed.
struct FakeJob {
    Recordings recordings{};
    RecordedPageTable pages{};
    OutputChannel channel{};
    ModeSettings settings{};
    std::vector<Fed> fed;

    // The bytes are copied, so the list stays valid whatever the caller does with its buffer
    // afterwards. Returning 1 reports success.
    static u16 Feed(void* self, const u8* chunk, u32 length, u32 pendingBytes, u16 originY, u16 originX) {
        static_cast<FakeJob*>(self)->fed.push_back({Bytes(chunk, chunk + length), pendingBytes, originY, originX});
        return 1;
    }
    // Built afresh for each call, while the state that lasts stays in the FakeJob. Feed is the
    // only driver callback filled in, so just those paths that feed chunks can be tested with it.
    // Feed finds its job through `this`, so the FakeJob must not move.
    ModeJob Mode() {
        return ModeJob{recordings, pages, channel, nullptr, settings, PrintSettings{}, SheetDriver{this, nullptr, Feed, nullptr, nullptr, nullptr, nullptr, nullptr}};
    }
    ~FakeJob() {
        CloseRecordingFiles(recordings);
        ReleaseRecordedPages(pages);
    }
};

// A system directory of its own per test: ctest runs tests side by side.
std::string TestDirectory() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "drvfb_" + info->test_suite_name() + "_" + info->name() + "/";
}

struct RecordingTest : ::testing::Test {
    // Held by pointer so that a test can swap in a new job, and so that TearDown can destroy it at
    // a chosen moment.
    std::unique_ptr<FakeJob> job = std::make_unique<FakeJob>();
    const std::string dir = TestDirectory();
    std::string path = dir + "doredavu.dux";

    void SetUp() override {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        DrvFBHostSetSystemDirectory(dir.c_str());
        // Sends chunks to the duplex file, the one that File() and `path` refer to.
        job->settings.manualDuplex = 1;
    }
    void TearDown() override {
        PlatformTestFailFileCreate(0);
        PlatformTestFailFileWrite(0);
        DrvFBHostSetSystemDirectory(nullptr);
        // Destroying the job closes its recording files, which has to happen before their
        // directory is removed.
        job.reset();
        std::filesystem::remove_all(dir);
    }
    RecordFile& File() { return job->recordings.duplex; }
    // MarkRecordedPage does not count the page; the caller raises the count afterwards, so the
    // call still sees the number of earlier pages. Tests that need its result repeat these two
    // steps themselves.
    void StartPage() {
        MarkRecordedPage(job->Mode(), RecordMode::DUPLEX);
        ++File().pages;
    }
    u16 Chunk(const Bytes& bytes, u32 pendingBytes = 0) {
        // 7 is neither success nor failure, so a result that was never set stands out. The return
        // value tells whether a record mode took the chunk, and `result` whether it was stored.
        u16 result = 7;
        EXPECT_TRUE(RecordHostChunk(job->Mode(), bytes.data(), u32(bytes.size()), pendingBytes, result));
        return result;
    }
    Bytes OnDisk() const {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the content through the job's own open file, so the page count and handle stay as
    // they were. The seek makes the new bytes start at offset 0.
    void Rewrite(const Bytes& bytes) {
        PlatformSeekFile(File().file, 0, SeekFrom::BEGIN);
        PlatformTruncateFile(File().file, 0);
        ASSERT_TRUE(PlatformWriteFile(File().file, bytes.data(), u32(bytes.size())));
    }
};

Bytes Pattern(u32 n, u8 seed) {
    Bytes b(n);
    // Steps of 7 wrap at 256, so Pattern(3, 2) is 2, 9, 16. Different seeds give different data,
    // which shows up a chunk that lands in the wrong page.
    for (u32 i = 0; i < n; ++i) b[i] = u8(seed + i * 7);
    return b;
}

TEST_F(RecordingTest, TwoPagesInBlocksOf50And4) {
    ASSERT_EQ(CreateRecordFile(job->Mode(), RecordMode::DUPLEX), 1);
    StartPage();
    const Bytes a = Pattern(10, 1), b = Pattern(20, 2);
    EXPECT_EQ(Chunk(a, 0xDEADBEEF), 1);
    EXPECT_EQ(Chunk(b, 4096), 1);
    Bytes disk = OnDisk();
    // The block size takes 4 bytes and the records 8 + 10 and 8 + 20, 50 together.
    ASSERT_EQ(disk.size(), 50u);
    EXPECT_EQ(ReadLe32(&disk[0]), 0u) << "the open first block's size";
    EXPECT_EQ(ReadLe32(&disk[4]), 10u);
    EXPECT_EQ(ReadLe32(&disk[8]), 0xDEADBEEFu);
    EXPECT_EQ(Bytes(disk.begin() + 12, disk.begin() + 22), a);

    StartPage();
    disk = OnDisk();
    ASSERT_EQ(disk.size(), 54u);
    // The second page start fills in the first block's size and appends 4 bytes for its own.
    EXPECT_EQ(ReadLe32(&disk[0]), 50u);
    EXPECT_EQ(ReadLe32(&disk[50]), 50u) << "until it is closed, the last block holds the previous size";

    ASSERT_EQ(CloseLastBlock(File()), 1);
    disk = OnDisk();
    ASSERT_EQ(disk.size(), 54u);
    EXPECT_EQ(ReadLe32(&disk[50]), 4u);

    BlockIndex index{};
    ASSERT_EQ(BuildBlockIndex(File(), index), 1);
    ASSERT_EQ(index.count, 2u);
    EXPECT_EQ(index.offsets[0], 0u);
    EXPECT_EQ(index.offsets[1], 50u);

    // The origins are not in the file: they are given at replay and reach every chunk of the block
    // unchanged.
    EXPECT_EQ(ReplayRecordedBlock(job->Mode(), File().file, index.offsets[0], 3481, 0xFFC5), 1);
    EXPECT_EQ(job->fed, (std::vector<Fed>{{a, 0xDEADBEEF, 3481, 0xFFC5}, {b, 4096, 3481, 0xFFC5}}));
    job->fed.clear();
    EXPECT_EQ(ReplayRecordedBlock(job->Mode(), File().file, index.offsets[1], 0, 0), 1) << "a page without records";
    EXPECT_TRUE(job->fed.empty());
    // The offsets belong to the index and have to be released, also after a build that failed.
    ReleaseBlockIndex(index);

    EXPECT_EQ(DeleteRecordFile(File()), 1);
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(RecordingTest, ZeroLengthChunkIsItsHeaderAlone) {
    ASSERT_EQ(CreateRecordFile(job->Mode(), RecordMode::DUPLEX), 1);
    StartPage();
    EXPECT_EQ(Chunk({}, 77), 1);
    // 4 bytes of block size and 8 of header. The replay must still feed the empty chunk, because
    // its pending byte count matters on its own.
    ASSERT_EQ(OnDisk().size(), 12u);
    ASSERT_EQ(CloseLastBlock(File()), 1);
    EXPECT_EQ(ReplayRecordedBlock(job->Mode(), File().file, 0, 5, 6), 1);
    EXPECT_EQ(job->fed, (std::vector<Fed>{{{}, 77, 5, 6}}));
}

// A page block as it must be: size 4 + 8 + 3, one record of 3 bytes.
const Bytes GOOD_BLOCK = {15, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 0xA1, 0xA2, 0xA3};

TEST_F(RecordingTest, DamagedBlocksFeedNothing) {
    struct Case {
        const char* name;
        Bytes file;
        u32 indexed;  // blocks the index finds
    };
    // Changes single bytes of the good block: offset 0 is its size, 4 the record length, 8 the
    // pending bytes and 12 the data. at() throws on an offset outside the block.
    auto with = [](std::initializer_list<std::pair<size_t, u8>> edits) {
        Bytes b = GOOD_BLOCK;
        for (auto [at, v] : edits) b.at(at) = v;
        return b;
    };
    // The size of 18 agrees with the file, so the index accepts the block. The three bytes left
    // after the record are too few for an 8-byte header, so the replay refuses it.
    Bytes trailing = GOOD_BLOCK;
    trailing[0] = 18;
    trailing.insert(trailing.end(), {1, 2, 3});
    Bytes shortRead = GOOD_BLOCK;
    shortRead.pop_back();
    // The index looks at block sizes and the replay also at the records inside, so a bad record
    // leaves the block indexed but not replayable. A record length of 4 would end at 12 + 4 = 16,
    // past the block's 15.
    const Case cases[] = {
        {"a record longer than its block", with({{4, 4}}), 1},
        {"a record length beyond 16 bits", with({{6, 1}}), 1},
        {"a block size beyond the file", with({{0, 16}}), 0},
        {"a block size below 4", with({{0, 3}}), 0},
        {"a block size of 0xFFFFFFFF", with({{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}}), 0},
        {"bytes after the last record that make no header", trailing, 1},
        {"a file cut short in the record", shortRead, 0},
    };
    ASSERT_EQ(CreateRecordFile(job->Mode(), RecordMode::DUPLEX), 1);
    // The block is written by hand and not by a page start, so the page count has to be set by
    // hand too.
    File().pages = 1;
    Rewrite(GOOD_BLOCK);
    EXPECT_EQ(ReplayRecordedBlock(job->Mode(), File().file, 0, 0, 0), 1);
    ASSERT_EQ(job->fed.size(), 1u) << "the control";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        job->fed.clear();
        Rewrite(c.file);
        EXPECT_EQ(ReplayRecordedBlock(job->Mode(), File().file, 0, 0, 0), 0);
        // Refusal comes before the first chunk is fed. In the case with trailing bytes the leading
        // record is good, and still it must not reach the driver.
        EXPECT_TRUE(job->fed.empty());
        BlockIndex index{};
        EXPECT_EQ(BuildBlockIndex(File(), index), c.indexed);
        EXPECT_EQ(index.count, c.indexed);
        ReleaseBlockIndex(index);
    }
    // An offset this high wraps round to the start of the file if 16 or more is added to it in 32
    // bits.
    EXPECT_EQ(ReplayRecordedBlock(job->Mode(), File().file, 0xFFFFFFF0u, 0, 0), 0) << "an offset beyond the file";
}

TEST_F(RecordingTest, RecordStreamEndsAtATruncatedRecord) {
    const std::string file = dir + "stream.rec";
    std::u16string full;
    // Widens character by character, which is right for an ASCII path only.
    for (char c : file) full += char16_t(c);
    PlatformFile* f = PlatformOpenFile(full.c_str(), FileOpen::CREATE_ALWAYS, true);
    ASSERT_NE(f, nullptr);
    const Bytes a = Pattern(5, 3);
    EXPECT_EQ(AppendRecord(f, a.data(), 5, 11), 1);
    EXPECT_EQ(AppendRecord(f, nullptr, 0, 12), 1);
    EXPECT_EQ(AppendRecord(f, a.data(), 5, 13), 1);
    // The records take 13, 8 and 13 bytes, 34 in all; the cut leaves the third one byte short.
    PlatformTruncateFile(f, PlatformFileSize(f) - 1);
    // A stream has no block size to check first, so the replay feeds the records it can read whole
    // and still returns 1. A damaged page block, by contrast, feeds nothing.
    EXPECT_EQ(ReplayRecordStream(job->Mode(), f, 1, 2), 1);
    EXPECT_EQ(job->fed, (std::vector<Fed>{{a, 11, 1, 2}, {{}, 12, 1, 2}}));
    PlatformCloseFile(f);
    std::remove(file.c_str());
}

TEST_F(RecordingTest, BorderChunksGoToTheFileOfTheModeThatIsOn) {
    struct Case {
        u16 manualDuplex, pageOrder, booklet;
        RecordFile Recordings::*file;
    };
    // The first case has two modes on at once: manual duplex wins over page order.
    const Case cases[] = {
        {1, 1, 0, &Recordings::duplex},
        {0, 1, 0, &Recordings::pageOrder},
        {0, 0, 1, &Recordings::booklet},
    };
    for (const Case& c : cases) {
        auto fresh = std::make_unique<FakeJob>();
        fresh->settings.manualDuplex = c.manualDuplex;
        fresh->settings.pageOrder = c.pageOrder;
        fresh->settings.booklet = c.booklet;
        const RecordMode mode = c.file == &Recordings::duplex      ? RecordMode::DUPLEX
                                : c.file == &Recordings::pageOrder ? RecordMode::PAGE_ORDER
                                                                   : RecordMode::BOOKLET;
        ASSERT_EQ(CreateRecordFile(fresh->Mode(), mode), 1);
        MarkRecordedPage(fresh->Mode(), mode);
        ++(fresh->recordings.*c.file).pages;
        const u8 chunk[3] = {96, 1, 0};
        EXPECT_EQ(RecordChunk(fresh->Mode(), chunk, 3, 0), 1);
        // The one block holds its size, one header and the 3 bytes of the chunk.
        EXPECT_EQ(PlatformFileSize((fresh->recordings.*c.file).file), 4 + 8 + 3);
        DeleteRecordFile(fresh->recordings.*c.file);
    }
    auto none = std::make_unique<FakeJob>();
    const u8 chunk[3] = {96, 1, 0};
    EXPECT_EQ(RecordChunk(none->Mode(), chunk, 3, 0), 0) << "no record mode";
    u16 result = 5;
    // Here false means that no record mode took the chunk, which differs from a chunk that was
    // taken and then lost.
    EXPECT_FALSE(RecordHostChunk(none->Mode(), chunk, 3, 0, result));
}

// Files that cannot be created or written: the calls fail, the file keeps
// only whole pages, and the replay sees those and nothing of the rest.
TEST_F(RecordingTest, CreationFailureLosesTheChunks) {
    PlatformTestFailFileCreate(1);
    EXPECT_EQ(CreateRecordFile(job->Mode(), RecordMode::DUPLEX), 0);
    EXPECT_EQ(MarkRecordedPage(job->Mode(), RecordMode::DUPLEX), 0);
    ++File().pages;
    // Chunk also expects the record mode to have taken it, so a missing file does not send the
    // chunk elsewhere.
    EXPECT_EQ(Chunk(Pattern(4, 0)), 0) << "routed to the file that could not be made";
    EXPECT_EQ(CloseLastBlock(File()), 0);
    BlockIndex index{};
    EXPECT_EQ(BuildBlockIndex(File(), index), 0);
    EXPECT_EQ(index.count, 0u);
}

TEST_F(RecordingTest, FailedWritesKeepOnlyWholePages) {
    struct Case {
        const char* name;
        u32 failAt;            // the write that fails, counted from page 3's start
        u16 pageThreeStart;    // result of page 3's start
        u32 intact;            // pages left to replay
    };
    // Page 3's start writes the size of page 2 and a placeholder; each chunk
    // is a header and its bytes.
    const Case cases[] = {
        {"page 2's final size", 1, 0, 1},
        {"page 3's placeholder", 2, 0, 2},
        {"the header of page 3's first chunk", 3, 1, 2},
        {"the bytes of page 3's second chunk", 6, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a clean state, since damage to a recording sticks to its job.
        job = std::make_unique<FakeJob>();
        job->settings.manualDuplex = 1;
        ASSERT_EQ(CreateRecordFile(job->Mode(), RecordMode::DUPLEX), 1);
        for (int page = 0; page < 2; ++page) {
            StartPage();
            EXPECT_EQ(Chunk(Pattern(30, u8(page))), 1);
        }
        // Set only after two good pages, so the count starts at page 3.
        PlatformTestFailFileWrite(c.failAt);
        EXPECT_EQ(MarkRecordedPage(job->Mode(), RecordMode::DUPLEX), c.pageThreeStart);
        // The page counts even when its start failed, as the count follows the job and not the
        // file.
        ++File().pages;
        const u16 first = Chunk(Pattern(30, 2));
        const u16 second = Chunk(Pattern(30, 3));
        // If write 3 fails the first chunk is lost; if write 6 fails the first succeeds and the
        // second is lost.
        EXPECT_EQ(first && second, false) << "a chunk of page 3 is lost and reported";
        StartPage();
        EXPECT_EQ(Chunk(Pattern(30, 4)), 0) << "nothing is taken after the damage";
        // Switched off before closing, so that the steps which cut the file back are not
        // disturbed.
        PlatformTestFailFileWrite(0);

        EXPECT_EQ(CloseLastBlock(File()), 1);
        BlockIndex index{};
        // Four pages were counted but only one or two blocks are there, so the build returns 0. It
        // still fills in the blocks it found, and those can be replayed.
        EXPECT_EQ(BuildBlockIndex(File(), index), 0);
        ASSERT_EQ(index.count, c.intact);
        // Each page takes 42 bytes, so the file is 42 or 84 bytes long.
        EXPECT_EQ(PlatformFileSize(File().file), s64(c.intact) * (4 + 8 + 30)) << "cut after the last whole page";
        for (u32 k = 0; k < index.count; ++k) {
            job->fed.clear();
            EXPECT_EQ(ReplayRecordedBlock(job->Mode(), File().file, index.offsets[k], 0, 0), 1);
            EXPECT_EQ(job->fed, (std::vector<Fed>{{Pattern(30, u8(k)), 0, 0, 0}}));
        }
        ReleaseBlockIndex(index);
        DeleteRecordFile(File());
    }
}

TEST_F(RecordingTest, ChunkBeforeTheFirstPageIsRefused) {
    ASSERT_EQ(CreateRecordFile(job->Mode(), RecordMode::DUPLEX), 1);
    EXPECT_EQ(Chunk(Pattern(3, 0)), 0);
    // A record written here would stand at offset 0, where its length would later be read as the
    // size of the first block.
    EXPECT_EQ(PlatformFileSize(File().file), 0) << "the first block must start the file";
}

// Seeded damage to a whole recording (bytes changed, the file cut): nothing
// fed ever comes from outside the file, and a block that replays feeds
// exactly the records that fill it.
TEST_F(RecordingTest, DamagedRecordingsStayInsideTheFile) {
    ASSERT_EQ(CreateRecordFile(job->Mode(), RecordMode::DUPLEX), 1);
    for (int page = 0; page < 3; ++page) {
        StartPage();
        // The lengths differ between pages and chunks: page 0 has 5, 16 and 27 bytes, a block of 4
        // + 3 * 8 + 48 = 76.
        for (int chunk = 0; chunk < 3; ++chunk) Chunk(Pattern(u32(5 + 11 * chunk + page), u8(page)), u32(chunk));
    }
    ASSERT_EQ(CloseLastBlock(File()), 1);
    const Bytes good = OnDisk();
    std::mt19937 random(12);
    for (int round = 0; round < 150; ++round) {
        Bytes bad = good;
        // One to four bytes change per round, anywhere in the file, and every third round also
        // cuts it, possibly down to nothing.
        for (int k = 0; k < 1 + round % 4; ++k) bad[random() % bad.size()] = u8(random());
        if (round % 3 == 0) bad.resize(random() % bad.size());
        Rewrite(bad);
        BlockIndex index{};
        // The result is not checked: damage inside a record leaves all blocks in place, while
        // damage to a size ends the index early. Either is fine as long as no more than the three
        // recorded pages turn up.
        BuildBlockIndex(File(), index);
        ASSERT_LE(index.count, 3u);
        for (u32 k = 0; k < index.count; ++k) {
            job->fed.clear();
            ASSERT_LT(index.offsets[k], bad.size());
            // A refused block must have fed nothing at all, not even the records before the
            // damage.
            if (ReplayRecordedBlock(job->Mode(), File().file, index.offsets[k], 0, 0) == 0) {
                EXPECT_TRUE(job->fed.empty());
                continue;
            }
            // For an accepted block, the 4 bytes of size plus 8 and the data of each chunk must
            // equal the size stored in the damaged file, so no byte of the block is skipped or
            // read twice.
            size_t total = 4;
            for (const Fed& f : job->fed) total += 8 + f.bytes.size();
            EXPECT_EQ(total, ReadLe32(&bad[index.offsets[k]])) << "round " << round;
        }
        ReleaseBlockIndex(index);
    }
}

}  // namespace
}  // namespace drvfb
