/*
 * Tests the platform file layer, a Win32-style file API over POSIX files, by calling it directly
 * against a fresh scratch folder in each test. The areas covered are creation dispositions, files
 * with no name, refused names, the 4 GiB size limit, reads and seeks, file types, share modes,
 * byte-range locks, name lookups, renames, truncation, syncing, and the fault, write-budget and
 * kill hooks. The hooks are process-wide state that the fixture clears after every test. Most
 * tests are tables of cases: each case rebuilds its file first, then checks the return value,
 * lastError() and the bytes left on disk.
 */
#include "io/platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/testutil.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

// Every openShared handle asks for both read and write access, so lock, share and access tests can
// use either direction through the same helper.
constexpr std::uint32_t kReadWrite = GENERIC_READ | GENERIC_WRITE;
// Sharing both reads and writes lets several openShared handles stay open on one file at once,
// which the lock tests depend on. A share mode of 0 is exclusive instead.
constexpr std::uint32_t kShared = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The OPEN_ALWAYS default opens the file if it exists and creates an empty one if it does not.
Handle openShared(const std::string& path, std::uint32_t creation = OPEN_ALWAYS) {
    return createFile(path.c_str(), kReadWrite, kShared, creation, FILE_ATTRIBUTE_NORMAL);
}

class PlatformTest : public ::testing::Test {
  protected:
    // failOperation, limitWrites and killAtCall settings outlive the call that sets them, so they
    // are cleared here. Otherwise one test's injected faults would fail an unrelated test.
    void TearDown() override { resetFaults(); }
    testutil::ScratchDir dir;
};

TEST_F(PlatformTest, CreationDispositions) {
    const std::string f = dir.file("t.dat");
    // One row per pair of disposition and prior existence, giving all ten combinations of the five
    // dispositions.
    struct Case {
        std::uint32_t creation;
        bool exists;  // the file exists before the call
        bool opens;
        Error error;        // when it does not open
        std::string after;  // the file's bytes afterwards ("-" for no file)
    } cases[] = {
        {CREATE_NEW, false, true, Error::none, ""},
        {CREATE_NEW, true, false, Error::exists, "abc"},
        {CREATE_ALWAYS, false, true, Error::none, ""},
        {CREATE_ALWAYS, true, true, Error::none, ""},
        {OPEN_EXISTING, false, false, Error::notFound, "-"},
        {OPEN_EXISTING, true, true, Error::none, "abc"},
        {OPEN_ALWAYS, false, true, Error::none, ""},
        {OPEN_ALWAYS, true, true, Error::none, "abc"},
        {TRUNCATE_EXISTING, false, false, Error::notFound, "-"},
        {TRUNCATE_EXISTING, true, true, Error::none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "creation " << c.creation << " exists " << c.exists);
        // Each case starts from a missing file, then writes "abc" when it needs an existing one.
        // An empty result therefore proves truncation or fresh creation, and "abc" proves the file
        // was left alone.
        fs::remove(f);
        if (c.exists) testutil::writeAll(f, "abc");
        Handle h = openShared(f, c.creation);
        EXPECT_EQ(h != nullHandle, c.opens);
        if (h == nullHandle) {
            // lastError() is only meaningful after a refused open. An open that succeeds is closed
            // so the next case can remove the file.
            EXPECT_EQ(lastError(), c.error);
        } else {
            EXPECT_EQ(closeHandle(h), 1);
        }
        // The "-" marker tells "no file" apart from the empty file that CREATE_NEW, CREATE_ALWAYS
        // and TRUNCATE_EXISTING leave behind.
        EXPECT_EQ(fs::exists(f) ? testutil::readAll(f) : "-", c.after);
    }
    // Closing the null handle reports failure with 0, while closing a real handle reports 1.
    EXPECT_EQ(closeHandle(nullHandle), 0);
    // A creation value that is none of the five dispositions is refused rather than treated as a
    // default.
    EXPECT_EQ(openShared(f, 99), nullHandle);
}

// A file made with FILE_FLAG_DELETE_ON_CLOSE holds what is written to it and
// never appears in its folder, not even while it is open; only CREATE_NEW
// makes one.
TEST_F(PlatformTest, ANamelessFileNeverAppearsInItsFolder) {
    const std::string f = dir.file("run.tmp");
    // Share mode 0 plus CREATE_NEW is the only combination this test accepts for the
    // delete-on-close flag.
    const Handle h = createFile(f.c_str(), kReadWrite, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(h, nullHandle);
    std::uint32_t done = 0;
    ASSERT_EQ(writeFile(h, "sorted runs", 11, &done), 1);
    EXPECT_TRUE(testutil::filesIn(dir).empty());
    // "sorted runs" has "runs" at offsets 7 to 10, so seeking to 7 and reading 4 bytes checks that
    // the data really went to the nameless file.
    ASSERT_EQ(setFilePointer(h, 7, FILE_BEGIN), 7u);
    char back[4] = {};
    ASSERT_EQ(readFile(h, back, 4, &done), 1);
    EXPECT_EQ(std::string(back, done), "runs");
    EXPECT_EQ(closeHandle(h), 1);
    EXPECT_TRUE(testutil::filesIn(dir).empty());
    // Every other disposition with the flag is refused as invalidArgument and creates nothing, so
    // a stray name can never appear in the folder.
    for (const std::uint32_t creation : {CREATE_ALWAYS, OPEN_ALWAYS, OPEN_EXISTING}) {
        EXPECT_EQ(createFile(f.c_str(), kReadWrite, 0, creation, FILE_FLAG_DELETE_ON_CLOSE),
                  nullHandle);
        EXPECT_EQ(lastError(), Error::invalidArgument);
    }
    EXPECT_TRUE(testutil::filesIn(dir).empty());
}

// A file without a name takes one in its folder only where nothing stands,
// keeps what was written to it and stays when its handle is closed.
TEST_F(PlatformTest, ANamelessFileTakesANameOnlyWhereNoneStands) {
    const std::string taken = dir.file("taken");
    testutil::writeAll(taken, "a user's file");
    // The path given here is only where the file would go. The file stays invisible until nameFile
    // gives it a name.
    const Handle h = createFile(dir.file("t.dbf.journal").c_str(), kReadWrite, 0, CREATE_NEW,
                                FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(h, nullHandle);
    std::uint32_t done = 0;
    ASSERT_EQ(writeFile(h, "old and new", 11, &done), 1);
    // nameFile refuses a name that is already taken with Error::exists and never overwrites it, as
    // the readAll check that follows confirms.
    EXPECT_EQ(nameFile(h, taken.c_str()), 0);
    EXPECT_EQ(lastError(), Error::exists);
    EXPECT_EQ(testutil::readAll(taken), "a user's file");
    // The name passed at creation is still free, because the nameless file never occupied it, so
    // naming the file there succeeds.
    EXPECT_EQ(nameFile(h, dir.file("t.dbf.journal").c_str()), 1);
    EXPECT_EQ(closeHandle(h), 1);
    // Once named, the file survives closeHandle despite FILE_FLAG_DELETE_ON_CLOSE and keeps the 11
    // bytes written before it was named.
    EXPECT_EQ(testutil::readAll(dir.file("t.dbf.journal")), "old and new");
}

TEST_F(PlatformTest, RefusedNamesCreateNothing) {
    // '*' and '?' anywhere in the name are refused as invalidName. In "x\\?" the backslash becomes
    // a separator and the '?' is still refused. deleteFile rejects the same names.
    for (const char* name : {"a*.dbf", "a?.dbf", "*", "x\\?"}) {
        const std::string path = dir.file(name);
        EXPECT_EQ(openShared(path), nullHandle) << name;
        EXPECT_EQ(lastError(), Error::invalidName);
        EXPECT_EQ(deleteFile(path.c_str()), 0);
    }
    EXPECT_EQ(openShared(""), nullHandle);
    // Neither refused wildcard names nor the empty path leave anything behind in the scratch
    // folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    fs::create_directory(dir.file("sub"));
    // A directory cannot be opened through any of these dispositions, not even CREATE_ALWAYS, and
    // the error is isDirectory.
    for (std::uint32_t creation : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS}) {
        EXPECT_EQ(openShared(dir.file("sub"), creation), nullHandle);
        EXPECT_EQ(lastError(), Error::isDirectory);
    }
    // A '\' stands for '/'.
    std::string back = dir.file("sub") + "\\inner.txt";
    Handle h = openShared(back, CREATE_NEW);
    ASSERT_NE(h, nullHandle);
    closeHandle(h);
    // The backslash path created "sub/inner.txt", so separators are translated before the file is
    // created.
    EXPECT_TRUE(fs::exists(dir.file("sub/inner.txt")));
    EXPECT_EQ(deleteFile(back.c_str()), 1);
    EXPECT_FALSE(fs::exists(dir.file("sub/inner.txt")));
    // Deleting an absent file returns 0 with notFound, not success.
    EXPECT_EQ(deleteFile(back.c_str()), 0);
    EXPECT_EQ(lastError(), Error::notFound);
}

TEST_F(PlatformTest, FilesOf4GiBAreRefused) {
    const std::string f = dir.file("big");
    testutil::writeAll(f, "");
    // 1 << 32 is 4294967296 bytes, one past what a 32-bit size can hold, so openShared must refuse
    // the file rather than report a wrapped size.
    fs::resize_file(f, std::uintmax_t{1} << 32);  // sparse
    EXPECT_EQ(openShared(f, OPEN_EXISTING), nullHandle);
    EXPECT_EQ(lastError(), Error::tooLarge);
    // CREATE_ALWAYS is still allowed on such a file because it truncates it first, so the file is
    // never seen at its oversized length.
    Handle h = openShared(f, CREATE_ALWAYS);  // truncates it to 0
    ASSERT_NE(h, nullHandle);
    EXPECT_EQ(getFileSize(h), 0u);
    closeHandle(h);
}

TEST_F(PlatformTest, ReadWriteSeekAndAccess) {
    const std::string f = dir.file("t.dat");
    Handle h = openShared(f);
    ASSERT_NE(h, nullHandle);
    // done starts at 99 so that the check below proves writeFile overwrote it.
    std::uint32_t done = 99;
    EXPECT_EQ(writeFile(h, "0123456789", 10, &done), 1);
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(getFileSize(h), 10u);
    // A move of -4 from the end of the 10-byte file lands on position 6 and returns that new
    // position.
    EXPECT_EQ(setFilePointer(h, -4, FILE_END), 6u);
    char buf[16] = {};
    EXPECT_EQ(readFile(h, buf, 16, &done), 1);  // short read at the end: success
    EXPECT_EQ(done, 4u);
    EXPECT_STREQ(buf, "6789");
    // At end of file a further read still succeeds and reports 0 bytes. Only errors return 0.
    EXPECT_EQ(readFile(h, buf, 16, &done), 1);
    EXPECT_EQ(done, 0u);
    // Below 0 or at 4 GiB - 1 and beyond: refused, the position stays.
    EXPECT_EQ(setFilePointer(h, -11, FILE_END), INVALID_POSITION);
    EXPECT_EQ(setFilePointer(h, -1, FILE_BEGIN), INVALID_POSITION);
    // 0x7FFFFFFF is the largest positive offset. Adding it twice from position 0 gives 0xFFFFFFFE,
    // the highest position allowed, and one more byte would reach 0xFFFFFFFF.
    EXPECT_EQ(setFilePointer(h, 0x7FFFFFFF, FILE_BEGIN), 0x7FFFFFFFu);
    EXPECT_EQ(setFilePointer(h, 0x7FFFFFFF, FILE_CURRENT), 0xFFFFFFFEu);
    EXPECT_EQ(setFilePointer(h, 1, FILE_CURRENT), INVALID_POSITION);
    // The refused move left the position at 0xFFFFFFFE, as the comment above requires.
    EXPECT_EQ(setFilePointer(h, 0, FILE_CURRENT), 0xFFFFFFFEu);
    // At 0xFFFFFFFE, a 2-byte write would end at 2^32, so it is refused before any byte is
    // written.
    EXPECT_EQ(writeFile(h, "x", 2, &done), 0);  // would reach 4 GiB
    // A move method outside FILE_BEGIN, FILE_CURRENT and FILE_END is refused.
    EXPECT_EQ(setFilePointer(h, 3, 7), INVALID_POSITION);
    // Seeking far past the end does not grow the file, and the refused write added nothing, so the
    // size stays 10.
    EXPECT_EQ(getFileSize(h), 10u);
    closeHandle(h);

    // A handle opened with GENERIC_READ alone refuses writes with accessDenied but still reads.
    h = createFile(f.c_str(), GENERIC_READ, kShared, OPEN_EXISTING, 0);
    ASSERT_NE(h, nullHandle);
    EXPECT_EQ(writeFile(h, "x", 1, &done), 0);
    EXPECT_EQ(lastError(), Error::accessDenied);
    EXPECT_EQ(readFile(h, buf, 2, &done), 1);
    closeHandle(h);
    h = createFile(f.c_str(), GENERIC_WRITE, kShared, OPEN_EXISTING, 0);
    ASSERT_NE(h, nullHandle);
    // A GENERIC_WRITE-only handle refuses reads.
    EXPECT_EQ(readFile(h, buf, 2, &done), 0);
    closeHandle(h);
    EXPECT_EQ(testutil::readAll(f), "0123456789");

    EXPECT_EQ(readFile(h, buf, 1, &done), 0);  // closed handle
    EXPECT_EQ(lastError(), Error::badHandle);
    // getFileSize uses INVALID_POSITION as its error value, just as setFilePointer does.
    EXPECT_EQ(getFileSize(h), INVALID_POSITION);
}

TEST_F(PlatformTest, InformationAndType) {
    const std::string f = dir.file("t.dat");
    testutil::writeAll(f, "abc");
    Handle h = openShared(f);
    FileInformation info{};
    ASSERT_EQ(getFileInformation(h, &info), 1);
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(info.attributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(info.sizeLow, 3u);
    EXPECT_EQ(info.sizeHigh, 0u);
    // fileIndex carries the inode number and modifiedTime carries st_mtime as seconds, so both can
    // be compared directly with stat.
    EXPECT_EQ(info.fileIndex, st.st_ino);
    EXPECT_EQ(info.linkCount, 1u);
    EXPECT_EQ(info.modifiedTime, st.st_mtime);
    EXPECT_EQ(getFileType(h), FILE_TYPE_DISK);
    closeHandle(h);
    // A closed handle reports FILE_TYPE_UNKNOWN rather than failing.
    EXPECT_EQ(getFileType(h), FILE_TYPE_UNKNOWN);

    h = createFile("/dev/null", kReadWrite, kShared, OPEN_EXISTING, 0);
    ASSERT_NE(h, nullHandle);
    EXPECT_EQ(getFileType(h), FILE_TYPE_CHAR);
    closeHandle(h);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    h = openShared(dir.file("fifo"), OPEN_EXISTING);  // must not wait for a writer
    ASSERT_NE(h, nullHandle);
    EXPECT_EQ(getFileType(h), FILE_TYPE_PIPE);
    closeHandle(h);
}

TEST_F(PlatformTest, ShareZeroIsExclusive) {
    const std::string f = dir.file("t.dat");
    testutil::writeAll(f, "keep");
    Handle shared = openShared(f);
    ASSERT_NE(shared, nullHandle);
    // Two handles that both share read and write access coexist on one file.
    Handle shared2 = openShared(f);
    EXPECT_NE(shared2, nullHandle);
    // An exclusive open is refused while shared handles are open, and refused
    // before it truncates anything.
    EXPECT_EQ(createFile(f.c_str(), kReadWrite, 0, CREATE_ALWAYS, 0), nullHandle);
    EXPECT_EQ(lastError(), Error::sharingViolation);
    EXPECT_EQ(testutil::readAll(f), "keep");
    closeHandle(shared);
    closeHandle(shared2);

    // With the shared handles closed, an exclusive open succeeds and then blocks every later open,
    // including a read-only one with share 0 and a shared CREATE_ALWAYS.
    Handle exclusive = createFile(f.c_str(), kReadWrite, 0, OPEN_EXISTING, 0);
    ASSERT_NE(exclusive, nullHandle);
    EXPECT_EQ(openShared(f, CREATE_ALWAYS), nullHandle);
    EXPECT_EQ(lastError(), Error::sharingViolation);
    EXPECT_EQ(createFile(f.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0), nullHandle);
    // The refused CREATE_ALWAYS did not truncate "keep", because the share check runs first.
    EXPECT_EQ(testutil::readAll(f), "keep");
    closeHandle(exclusive);
    // Closing the exclusive handle frees the file for shared opens again.
    shared = openShared(f);
    EXPECT_NE(shared, nullHandle);
    closeHandle(shared);
}

TEST_F(PlatformTest, ByteRangeLocksBelongToTheHandle) {
    const std::string f = dir.file("t.dat");
    testutil::writeAll(f, std::string(40, 'x'));
    Handle a = openShared(f);
    Handle b = openShared(f);
    ASSERT_NE(a, nullHandle);
    ASSERT_NE(b, nullHandle);

    // This lock covers bytes 10 to 19: offset 10, length 10.
    EXPECT_EQ(lockFile(a, 10, 10), 1);
    // Byte 19 is the last byte of a's range, so b is refused with lockViolation.
    EXPECT_EQ(lockFile(b, 19, 1), 0);  // overlaps a's range
    EXPECT_EQ(lastError(), Error::lockViolation);
    // Bytes 0 to 10 include byte 10, the first byte of a's range.
    EXPECT_EQ(lockFile(b, 0, 11), 0);
    // Bytes 20 to 24 start right after a's range, so the lock is granted.
    EXPECT_EQ(lockFile(b, 20, 5), 1);  // adjacent: fine
    // A handle cannot lock a range overlapping one it already holds, even one it holds itself.
    EXPECT_EQ(lockFile(a, 15, 1), 0);  // overlaps a's own range
    EXPECT_EQ(lockFile(a, 10, 10), 0);
    EXPECT_EQ(lockFile(a, 30, 0), 1);  // no byte: always granted
    // a's zero-length lock at 30 holds no byte, so b can lock bytes 30 to 34.
    EXPECT_EQ(lockFile(b, 30, 5), 1);

    // Unlock only exactly a range this handle holds.
    EXPECT_EQ(unlockFile(a, 10, 5), 0);
    EXPECT_EQ(lastError(), Error::notLocked);
    // b holds no lock at 10, so only a can release that range.
    EXPECT_EQ(unlockFile(b, 10, 10), 0);
    EXPECT_EQ(unlockFile(a, 10, 10), 1);
    // After the first unlock the range is gone, so unlocking it again fails.
    EXPECT_EQ(unlockFile(a, 10, 10), 0);
    EXPECT_EQ(unlockFile(a, 30, 0), 1);
    // With a's range released, b can now take bytes 10 to 19.
    EXPECT_EQ(lockFile(b, 10, 10), 1);

    // Closing a handle releases its locks.
    closeHandle(b);
    // Closing b released all three of its ranges (10 to 19, 20 to 24, 30 to 34), so a can lock the
    // whole 40 bytes.
    EXPECT_EQ(lockFile(a, 0, 40), 1);
    closeHandle(a);
    // A closed handle can take no locks.
    EXPECT_EQ(lockFile(a, 0, 1), 0);
}

TEST_F(PlatformTest, LockedBytesCannotBeReadOrWrittenThroughAnotherHandle) {
    const std::string f = dir.file("t.dat");
    testutil::writeAll(f, "0123456789ABCDEFGHIJ");
    Handle owner = openShared(f);
    Handle other = openShared(f);
    ASSERT_EQ(lockFile(owner, 5, 5), 1);
    // A lock may cover bytes 20 to 29 even though the file ends at 20.
    ASSERT_EQ(lockFile(owner, 20, 10), 1);  // beyond the end of the file
    char buf[32] = {};
    std::uint32_t done = 0;

    struct Case {
        std::uint32_t pos, count;
        bool allowed;
    } cases[] = {{0, 5, true},   {0, 6, false}, {9, 1, false},
                 {10, 10, true}, {4, 2, false}, {15, 10, true}};  // the last: only 5 bytes exist
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pos << "+" << c.count);
        setFilePointer(other, static_cast<std::int32_t>(c.pos), FILE_BEGIN);
        // The buffer is prefilled with '.', so a refused read that leaked file bytes would show
        // up. Only '.' or '\0' may remain.
        std::fill(std::begin(buf), std::end(buf), '.');
        EXPECT_EQ(readFile(other, buf, c.count, &done), c.allowed ? 1 : 0);
        if (!c.allowed) {
            EXPECT_EQ(done, 0u);
            EXPECT_EQ(lastError(), Error::lockViolation);
            // A refused read hands out none of the file's bytes.
            EXPECT_EQ(std::string(buf, c.count).find_first_not_of(std::string("\0.", 2)),
                      std::string::npos);
            // Refused transfers leave the position alone.
            EXPECT_EQ(setFilePointer(other, 0, FILE_CURRENT), c.pos);
        }
    }
    setFilePointer(other, 7, FILE_BEGIN);
    // Bytes 7 and 8 lie inside owner's lock on 5 to 9.
    EXPECT_EQ(writeFile(other, "zz", 2, &done), 0);
    setFilePointer(other, 18, FILE_BEGIN);
    // Bytes 18 to 20 extend past the end into the lock at 20. Writes, unlike reads, are checked
    // over their whole span.
    EXPECT_EQ(writeFile(other, "zzz", 3, &done), 0);  // reaches the lock behind the end
    EXPECT_EQ(testutil::readAll(f), "0123456789ABCDEFGHIJ");
    // Bytes the file's rules give to the writer are written without the
    // question, as the caller claims them.
    setFilePointer(other, 7, FILE_BEGIN);
    // writeClaimedBytes skips the lock check and writes "zz" over bytes 7 and 8 even though owner
    // holds them.
    EXPECT_EQ(writeClaimedBytes(other, "zz", 2, &done), 1);
    EXPECT_EQ(testutil::readAll(f), "0123456zz9ABCDEFGHIJ");
    setFilePointer(owner, 7, FILE_BEGIN);
    // The original "78" is put back so the expected strings below stay as written.
    ASSERT_EQ(writeFile(owner, "78", 2, &done), 1);

    // The owner reads and writes its locked bytes.
    setFilePointer(owner, 5, FILE_BEGIN);
    // The lock owner writes into its own locked bytes 5 to 9.
    EXPECT_EQ(writeFile(owner, "abcde", 5, &done), 1);
    setFilePointer(owner, 0, FILE_BEGIN);
    EXPECT_EQ(readFile(owner, buf, 20, &done), 1);
    EXPECT_EQ(std::string(buf, done), "01234abcdeABCDEFGHIJ");

    // A handle that skips the lock questions reads and writes the bytes
    // another handle locks (for files whose locks cover no data).
    Handle unasked = openShared(f);
    ASSERT_EQ(skipLockQuestions(unasked), 1);
    setFilePointer(unasked, 4, FILE_BEGIN);
    // Reading 3 bytes from offset 4 gives "4ab", crossing into owner's locked range without a
    // refusal.
    EXPECT_EQ(readFile(unasked, buf, 3, &done), 1);
    EXPECT_EQ(std::string(buf, done), "4ab");
    setFilePointer(unasked, 9, FILE_BEGIN);
    EXPECT_EQ(writeFile(unasked, "E", 1, &done), 1);
    EXPECT_EQ(testutil::readAll(f), "01234abcdEABCDEFGHIJ");
    closeHandle(unasked);
    // skipLockQuestions on a closed handle reports failure with 0.
    EXPECT_EQ(skipLockQuestions(unasked), 0);

    EXPECT_EQ(unlockFile(owner, 5, 5), 1);
    setFilePointer(other, 0, FILE_BEGIN);
    // Only the lock at 20 to 29 is left, beyond the 20 bytes read, so the full read succeeds.
    EXPECT_EQ(readFile(other, buf, 20, &done), 1);
    EXPECT_EQ(done, 20u);
    closeHandle(owner);
    closeHandle(other);
}

TEST_F(PlatformTest, FindOrdinaryFile) {
    testutil::writeAll(dir.file("a.dbf"), "");
    testutil::writeAll(dir.file(".hidden.dbf"), "");
    testutil::writeAll(dir.file("[x].txt"), "");
    testutil::writeAll(dir.file("x.txt"), "");
    fs::create_directory(dir.file("sub.dir"));
    fs::create_symlink(dir.file("a.dbf"), dir.file("link.lnk"));
    fs::create_symlink(dir.file("sub.dir"), dir.file("dirlink.dl"));
    ASSERT_EQ(::mkfifo(dir.file("pipe.p").c_str(), 0600), 0);
    struct Case {
        std::string pattern;
        int found;
    } cases[] = {
        {"a.dbf", 1},
        {"*.dbf", 1},
        {"?.dbf", 1},
        {"a*", 1},
        {"b*.dbf", 0},
        {"*.DBF", 0},
        {"A.dbf", 0},
        {".hidden.dbf", 0},
        {"*hidden*", 0},
        {"sub.dir", 0},
        {"*.dir", 0},
        {"pipe.p", 0},
        {"*.p", 0},
        {"link.lnk", 1},
        {"*.dl", 0},
        {"[x].txt", 1},
        {"[xy].txt", 0},
        {"[x]*", 1},
        {"missing", 0},
        {"*", 1},
        {"sub.dir/*", 0},
        {"nodir/a.dbf", 0},
        {"sub.dir\\..\\a.dbf", 1},
    };
    // Each pattern is joined to the scratch folder, so "sub.dir\\..\\a.dbf" becomes
    // sub.dir/../a.dbf and reaches a.dbf.
    for (const Case& c : cases)
        EXPECT_EQ(findOrdinaryFile(dir.file(c.pattern).c_str()), c.found) << c.pattern;
    // Wildcards in the directory part are taken literally.
    EXPECT_EQ(findOrdinaryFile((dir.path().string() + "/s*/x").c_str()), 0);
    EXPECT_EQ(findOrdinaryFile(""), 0);
}

// What keeps a name from being created over: anything at all under it,
// where the first-file search sees only ordinary files.
TEST_F(PlatformTest, NameInUseSeesEveryEntry) {
    testutil::writeAll(dir.file("a.dbf"), "");
    testutil::writeAll(dir.file(".hidden.dbf"), "");
    fs::create_directory(dir.file("sub.dir"));
    fs::create_symlink(dir.file("a.dbf"), dir.file("link.lnk"));
    fs::create_symlink(dir.file("missing"), dir.file("dangling.lnk"));
    ASSERT_EQ(::mkfifo(dir.file("pipe.p").c_str(), 0600), 0);
    struct Case {
        std::string name;
        int used;
        int ordinary;  // what findOrdinaryFile says
    } cases[] = {
        {"a.dbf", 1, 1},        {".hidden.dbf", 1, 0}, {"sub.dir", 1, 0},
        {"pipe.p", 1, 0},       {"link.lnk", 1, 1},    {"dangling.lnk", 1, 0},
        {"missing", 0, 0},      {"nodir/a.dbf", 0, 0}, {"a.dbf/x", 0, 0},
        {"sub.dir\\..\\.hidden.dbf", 1, 0},
    };
    for (const Case& c : cases) {
        // nameInUse counts any entry, including a dangling link, which is itself an entry even
        // though its target is missing. A path under a regular file such as "a.dbf/x" counts as
        // free.
        EXPECT_EQ(nameInUse(dir.file(c.name).c_str()), c.used) << c.name;
        EXPECT_EQ(findOrdinaryFile(dir.file(c.name).c_str()), c.ordinary) << c.name;
    }
    // A name that cannot be looked at is neither free nor taken.
    EXPECT_EQ(nameInUse(dir.file("*.dbf").c_str()), -1);
    EXPECT_EQ(nameInUse(""), -1);
    // Root is not stopped by directory permissions, so the unreadable-directory case is only
    // checked for other users.
    if (::geteuid() != 0) {
        fs::create_directory(dir.file("closed"));
        fs::permissions(dir.file("closed"), fs::perms::none);
        EXPECT_EQ(nameInUse(dir.file("closed/x").c_str()), -1);
        // Owner permissions are restored so the directory can be entered and removed again.
        fs::permissions(dir.file("closed"), fs::perms::owner_all);
    }
}

// Files compared by identity, whatever names reach them.
TEST_F(PlatformTest, FileInformationByName) {
    const std::string f = dir.file("t.dbf");
    testutil::writeAll(f, "12345");
    fs::create_hard_link(f, dir.file("hard.dbf"));
    fs::create_symlink(f, dir.file("soft.dbf"));
    testutil::writeAll(dir.file("other.dbf"), "12345");
    fs::create_directory(dir.file("sub"));
    Handle h = openShared(f, OPEN_EXISTING);
    ASSERT_NE(h, nullHandle);
    FileInformation open{}, named{};
    ASSERT_EQ(getFileInformation(h, &open), 1);
    // Every name here resolves to the one inode: through ".", "..", a hard link, and a symlink
    // that is followed rather than described.
    for (const char* same : {"t.dbf", "./t.dbf", "sub/../t.dbf", "hard.dbf", "soft.dbf"}) {
        ASSERT_EQ(getFileInformationByName(dir.file(same).c_str(), &named), 1) << same;
        EXPECT_TRUE(sameFile(open, named)) << same;
        EXPECT_EQ(named.sizeLow, 5u);
        EXPECT_EQ(named.attributes, FILE_ATTRIBUTE_NORMAL);
    }
    ASSERT_EQ(getFileInformationByName(dir.file("other.dbf").c_str(), &named), 1);
    // other.dbf holds identical bytes but is a different file, so sameFile compares identity, not
    // contents.
    EXPECT_FALSE(sameFile(open, named));
    ASSERT_EQ(getFileInformationByName(dir.file("sub").c_str(), &named), 1);
    EXPECT_EQ(named.attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(getFileInformationByName(dir.file("none").c_str(), &named), 0);
    EXPECT_EQ(lastError(), Error::notFound);
    closeHandle(h);
}

TEST_F(PlatformTest, FaultInjection) {
    const std::string f = dir.file("t.dat");
    Handle h = openShared(f);
    std::uint32_t done = 0;
    // The count 2 fails only the second write. The first and third succeed, leaving "ac".
    failOperation(Op::write, 2);
    EXPECT_EQ(writeFile(h, "a", 1, &done), 1);
    EXPECT_EQ(writeFile(h, "b", 1, &done), 0);
    EXPECT_EQ(lastError(), Error::injected);
    EXPECT_EQ(writeFile(h, "c", 1, &done), 1);
    EXPECT_EQ(testutil::readAll(f), "ac");

    // With the third argument true the failure persists: both reads fail until resetFaults.
    failOperation(Op::read, 1, true);
    char buf[4];
    setFilePointer(h, 0, FILE_BEGIN);
    EXPECT_EQ(readFile(h, buf, 1, &done), 0);
    EXPECT_EQ(readFile(h, buf, 1, &done), 0);
    failOperation(Op::seek, 1);
    EXPECT_EQ(setFilePointer(h, 0, FILE_BEGIN), INVALID_POSITION);
    failOperation(Op::lock, 1);
    // A lock fault fails one call, and the same lock succeeds right after.
    EXPECT_EQ(lockFile(h, 0, 1), 0);
    EXPECT_EQ(lockFile(h, 0, 1), 1);
    failOperation(Op::open, 1);
    EXPECT_EQ(openShared(f), nullHandle);
    resetFaults();
    EXPECT_EQ(readFile(h, buf, 1, &done), 1);
    closeHandle(h);
}

TEST_F(PlatformTest, WriteBudgetCutsTheWriteThatCrossesIt) {
    const std::string f = dir.file("t.dat");
    struct Case {
        bool growOnly;
        std::int64_t budget;
        // The file starts as "abcdef". "XYZ" at 4 overwrites bytes 4 and 5 and adds Z as byte 6,
        // and "Q" at 0 is a pure overwrite.
        std::string after;  // the file "abcdef" after "XYZ" at 4, then "Q" at 0
        int firstResult;
        std::uint32_t firstDone;
    } cases[] = {
        // Every byte counts: the write that crosses the budget is cut, and
        // nothing is written after it.
        {false, 0, "abcdef", 0, 0},
        {false, 2, "abcdXY", 0, 2},
        {false, 3, "abcdXYZ", 1, 3},
        {false, 4, "QbcdXYZ", 1, 3},
        // Only bytes past the end count: overwrites go through.
        {true, 0, "QbcdXY", 0, 2},
        {true, 1, "QbcdXYZ", 1, 3},
    };
    for (const Case& c : cases) {
        testutil::writeAll(f, "abcdef");
        Handle h = openShared(f);
        limitWrites(c.budget, c.growOnly);
        std::uint32_t done = 9;
        setFilePointer(h, 4, FILE_BEGIN);
        EXPECT_EQ(writeFile(h, "XYZ", 3, &done), c.firstResult) << c.budget;
        EXPECT_EQ(done, c.firstDone) << c.budget;
        if (c.firstResult == 0) {
            EXPECT_EQ(lastError(), Error::diskFull);
        }
        setFilePointer(h, 0, FILE_BEGIN);
        writeFile(h, "Q", 1, &done);
        // Every byte of both writes is counted against the budget, 3 + 1, whether or not it was
        // written. With growOnly only Z, the byte past the old end, counts.
        EXPECT_EQ(writesCounted(), (c.growOnly ? 1 : 4)) << c.budget;
        resetFaults();
        closeHandle(h);
        EXPECT_EQ(testutil::readAll(f), c.after) << c.growOnly << " " << c.budget;
    }
}

TEST_F(PlatformTest, RenameTruncateSyncAndTheirFaults) {
    const std::string a = dir.file("a.dat"), b = dir.file("b.dat");
    Handle h = openShared(a);
    std::uint32_t done = 0;
    ASSERT_EQ(writeFile(h, "abcdef", 6, &done), 1);
    ASSERT_EQ(setFilePointer(h, 2, FILE_BEGIN), 2u);
    // setEndOfFile cuts the file at the current position, so "abcdef" becomes "ab".
    EXPECT_EQ(setEndOfFile(h), 1);
    EXPECT_EQ(getFileSize(h), 2u);
    EXPECT_EQ(startWriteBack(h, 0, 2), 1);
    EXPECT_EQ(flushFileBuffers(h), 1);
    EXPECT_EQ(flushDirectory(a.c_str()), 1);
    closeHandle(h);
    // startWriteBack on a closed handle returns 0.
    EXPECT_EQ(startWriteBack(h, 0, 2), 0);
    testutil::writeAll(b, "old");
    EXPECT_EQ(moveFile(a.c_str(), b.c_str()), 1);  // replaces b
    EXPECT_EQ(testutil::readAll(b), "ab");
    // a no longer exists after the move, so a second move reports notFound.
    EXPECT_EQ(moveFile(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(lastError(), Error::notFound);
    // The no-replace rename leaves a taken name and both files as they were.
    testutil::writeAll(a, "new");
    EXPECT_EQ(moveFileNew(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(lastError(), Error::exists);
    EXPECT_EQ(testutil::readAll(a), "new");
    EXPECT_EQ(testutil::readAll(b), "ab");
    const std::string c = dir.file("c.dat");
    EXPECT_EQ(moveFileNew(a.c_str(), c.c_str()), 1);
    EXPECT_EQ(testutil::readAll(c), "new");
    // After moveFileNew succeeds the old name is free again.
    EXPECT_EQ(nameInUse(a.c_str()), 0);
    failOperation(Op::rename, 1);
    // The injected rename failure leaves c in place, which is why deleting c succeeds just below.
    EXPECT_EQ(moveFileNew(c.c_str(), a.c_str()), 0);
    resetFaults();
    EXPECT_EQ(deleteFile(c.c_str()), 1);

    // Each new operation can be made to fail, and a failure changes nothing.
    h = openShared(b);
    failOperation(Op::truncate, 1);
    EXPECT_EQ(setEndOfFile(h), 0);
    failOperation(Op::sync, 1);
    EXPECT_EQ(flushFileBuffers(h), 0);
    EXPECT_EQ(lastError(), Error::injected);
    // startWriteBack is counted under Op::sync along with flushFileBuffers, so a sync fault fails
    // it too.
    failOperation(Op::sync, 1);
    EXPECT_EQ(startWriteBack(h, 0, 2), 0);
    closeHandle(h);
    failOperation(Op::rename, 1);
    EXPECT_EQ(moveFile(b.c_str(), a.c_str()), 0);
    failOperation(Op::remove, 1);
    EXPECT_EQ(deleteFile(b.c_str()), 0);
    resetFaults();
    // None of the failed truncate, rename or remove calls changed b.
    EXPECT_EQ(testutil::readAll(b), "ab");
    EXPECT_EQ(deleteFile(b.c_str()), 1);
}

// killAtCall ends the process at the nth call, before the call does anything.
TEST_F(PlatformTest, KillAtCall) {
    const std::string f = dir.file("t.dat");
    // The kill happens in a forked child so that SIGKILL ends the child instead of the test
    // runner.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Handle h = openShared(f);
        std::uint32_t done = 0;
        killAtCall(Op::write, 2);
        writeFile(h, "a", 1, &done);
        writeFile(h, "b", 1, &done);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The first write landed, and the second was killed before it wrote "b".
    EXPECT_EQ(testutil::readAll(f), "a");

    // A count of 1000 is never reached in this test, so killAtCall only counts calls. faultCalls
    // reports the single rename made since.
    killAtCall(Op::rename, 1000);  // never reached: counts only
    EXPECT_EQ(moveFile(f.c_str(), dir.file("u.dat").c_str()), 1);
    EXPECT_EQ(faultCalls(Op::rename), 1);
}

TEST(PlatformDateTest, CurrentDates) {
    // The time is taken before the date calls, and only the UTC year and month are compared. The
    // local date depends on the time zone, so it is checked only against ranges.
    const std::time_t before = std::time(nullptr);
    const CalendarDate utc = currentUtcDate();
    const CalendarDate local = currentLocalDate();
    struct tm t;
    ::gmtime_r(&before, &t);
    EXPECT_EQ(utc.year, static_cast<std::uint32_t>(t.tm_year + 1900));
    EXPECT_EQ(utc.month, static_cast<std::uint32_t>(t.tm_mon + 1));
    EXPECT_GE(local.year, 2000u);
    EXPECT_GE(local.day, 1u);
    EXPECT_LE(local.day, 31u);
}

}  // namespace
