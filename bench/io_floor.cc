// The least any in-place sort must do: read the whole file into memory and
// write it back where it was, into a buffer taken as cheaply as the tool
// takes its own (uninitialised, huge pages asked for).
//   io_floor <file>             read, write back
//   io_floor --durable <file>   read, write a copy beside the file and make it
//                               durable, write back and make it durable, remove
//                               the copy: what a crash-safe rewrite must do
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

bool writeWhole(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool syncFolder(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    return fd >= 0 && ::fsync(fd) == 0 && ::close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool durable = argc == 3 && std::strcmp(argv[1], "--durable") == 0;
    if (argc != (durable ? 3 : 2)) return 1;
    const std::string name = argv[argc - 1];
    int fd = ::open(name.c_str(), O_RDWR);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
    const auto size = static_cast<std::size_t>(st.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return 1;
    ::madvise(data, size, MADV_HUGEPAGE);
    if (::pread(fd, data, size, 0) != st.st_size) return 1;
    if (durable) {
        const std::string copy = name + ".floor";
        const int c = ::open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (c < 0 || !writeWhole(c, data, size) || ::fsync(c) != 0 || ::close(c) != 0 ||
            !syncFolder(copy))
            return 1;
        if (!writeWhole(fd, data, size) || ::fsync(fd) != 0) return 1;
        if (::unlink(copy.c_str()) != 0 || !syncFolder(copy)) return 1;
        return ::close(fd) == 0 ? 0 : 1;
    }
    if (!writeWhole(fd, data, size)) return 1;
    return ::close(fd) == 0 ? 0 : 1;
}
