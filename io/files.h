// The file object: one named file and at most one open handle to it. Every
// table, memo, index, export and import file of the library is a `files`.
// Reads and writes are unbuffered (one operating-system call each); the
// object adds line reading forwards and backwards with a settable line
// terminator and an optional scrambling of transfers with a repeating key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tabulo/io/platform.h>

class files {
  public:
    // Names the file; opens nothing. The name is kept whole, however long; a
    // name longer than the system allows is refused by `open`, never cut.
    // The line buffer holds lineBufferSize bytes.
    files(const char* name, int lineBufferSize);
    ~files();
    files(const files&) = delete;
    files& operator=(const files&) = delete;

    // Opens the file with the given values. 1/0. On failure both the end and
    // start flags are set; on success they are set when the file is empty.
    int open(std::uint32_t access, std::uint32_t share, std::uint32_t creation,
             std::uint32_t flags);
    // 1 when a handle was closed, 0 when none was open.
    int close();
    // The new position, or 0xFFFFFFFF (compare with -1) on failure.
    std::uint32_t seek(std::int32_t distance, std::uint32_t method);
    // Seeks to an absolute position below 4 GiB - 1, also above 2 GiB, which
    // one signed distance from the start cannot reach. The new position, or
    // 0xFFFFFFFF on failure.
    std::uint32_t seekTo(std::uint32_t position);
    std::uint32_t tell();
    std::uint32_t size();
    // Reads up to count bytes. Returns 0 with *bytesRead 0 and the end flag set
    // when the position is at the end of the file; a short read before the end
    // is a success. Fails when another handle holds a lock on the bytes.
    int read(void* buffer, std::uint32_t count, std::uint32_t* bytesRead);
    // Writes count bytes; with a key set the bytes are scrambled on the way
    // (the caller's buffer is left as it was).
    int write(const void* buffer, std::uint32_t count, std::uint32_t* bytesWritten);
    // write, asking nothing about other handles' locks on bytes the file's
    // own rules give to this handle alone (platform::writeClaimedBytes).
    int writeClaimed(const void* buffer, std::uint32_t count, std::uint32_t* bytesWritten);
    // Cuts (or extends) the file at the current position. 1/0.
    int setEnd();
    // Makes what was written durable (data and size on the disk). 1/0.
    int flush();
    // Marks the open file as one of the library's unfinished files
    // (platform::markUnfinished). 1/0.
    int markUnfinished();
    // Names a file opened without a name (platform::nameFile). 1/0.
    int giveName(const char* name);
    // Starts writing the bytes changed in [offset, offset + length) to the
    // disk, without waiting (advice for a flush to come). 1/0.
    int startWriteBack(std::uint32_t offset, std::uint32_t length);
    // Exclusive byte-range locks; fail at once when any byte is locked.
    int lock(std::uint32_t offset, std::uint32_t length);
    int unlock(std::uint32_t offset, std::uint32_t length);
    // Reads and writes ask no more whether another handle locks their bytes
    // (platform::skipLockQuestions): for a file whose locks never cover
    // them. 1/0.
    int skipLockQuestions();

    // Line reading; buffer holds size + 1 bytes.
    int readLine(char* buffer, int size, std::uint32_t* count);
    char* readLineBackward(char* buffer, int size, std::uint32_t* count);
    // The line n lines away, converted to the ANSI code page; buffer holds
    // lineBufferSize + 1 bytes.
    char* line(int n, char* buffer);
    int lineCount();

    int setTerminator(const char* text);
    void setKey(const char* text);
    void setName(const char* name);
    int atEnd() const { return endReached; }
    int atStart() const { return startReached; }
    char* lineBuffer() { return lineBuf.data(); }
    const char* name() const { return fileName.c_str(); }
    int isOpen() const { return handle != tabulo::platform::nullHandle; }
    // Counts the writes and cuts made through this object: bytes read
    // before are still the file's while it stands where it stood (and no
    // other handle could write them).
    std::uint64_t changes() const { return changeCount; }
    int information(tabulo::platform::FileInformation* info);
    std::uint32_t fileType();

  private:
    int writeThrough(const void* buffer, std::uint32_t count, std::uint32_t* bytesWritten,
                   int (*writeCall)(tabulo::platform::Handle, const void*, std::uint32_t, std::uint32_t*));
    tabulo::platform::Handle handle = tabulo::platform::nullHandle;
    std::int32_t lastLockOffset = 0;
    std::int32_t endReached = 0;
    std::int32_t startReached = 0;
    char terminator[10] = "\r\n";
    std::int32_t terminatorLength = 2;
    std::string fileName;
    std::vector<char> lineBuf;
    std::int32_t lineBufferSize = 0;
    char key[32] = {};
    std::int32_t keyLength = 0;
    std::uint64_t changeCount = 0;
};

// Removes the file `name` when it is a leftover of the library's own: marked
// unfinished (platform::markUnfinished) and open through no handle, in this
// process or another. 1 when it was removed; 0 leaves everything as it was.
namespace tabulo {
int removeUnfinished(const std::string& name);
}  // namespace tabulo

// A new file for reading and writing without sharing, named `base`, or
// `base` followed by 1, 2, ... 99 when that name is taken: a file already
// under a name (perhaps one of the user's) is never opened or changed, but
// for a leftover of a killed call of the library's (`removeUnfinished`), which
// is removed and its name taken. The new file is marked unfinished. The
// chosen name is the file's `name()`. nullptr when every name is taken or the
// file cannot be made.
namespace tabulo {
std::unique_ptr<files> createUnderFreeName(const std::string& base, std::uint32_t flags);
}  // namespace tabulo

#ifdef TABULO_INTERNAL_NAMES
using tabulo::removeUnfinished;
using tabulo::createUnderFreeName;
#endif
