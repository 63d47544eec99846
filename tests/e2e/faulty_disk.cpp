// A failing disk for the end-to-end tests: a FUSE file system with one
// read-only file, "disk", whose bytes are those of a backing image and whose
// reads fail (EIO) where the faults file says, as a disk with bad sectors
// fails them.
//
//   faulty_disk BACKING FAULTS MOUNTPOINT [fuse options]
//
// FAULTS holds one fault a line, in 512-byte sectors, re-read whenever it
// changes (so a test can make a sector readable again between runs):
//   200          sector 200 never reads
//   300-310      nor does any of 300 to 310
//   400 x2       sector 400 fails its next 2 reads, then reads
//   delay 2      every read takes 2 ms longer (a slow disk, so that a test
//                can stop a run in its middle)
//   fail-delay 5 every read that fails takes 5 ms longer (a disk that
//                struggles with its bad sectors)
// A read fails when any sector it touches is failing. Every read is served
// here, never from the kernel's cache (direct_io), with the offset and the
// size the program asked for. Each read and each refused write is logged to
// FAULTS.log ("read FIRST COUNT ok|EIO", "write"), so a test can see what the
// program read, how often, and that it never wrote.
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {

constexpr uint64_t SECTOR = 512;
constexpr const char* DISK_PATH = "/disk";

struct State {
    std::string backing;
    std::string faults_path;
    int backing_fd = -1;
    off_t size = 0;
    std::mutex lock;
    struct timespec faults_mtime {};
    std::map<uint64_t, long> failing;  // sector -> reads left to fail (-1: always)
    long delay_ms = 0;
    long fail_delay_ms = 0;
    FILE* log = nullptr;
};

State state;

void load_faults_if_changed() {
    struct stat info {};
    if (stat(state.faults_path.c_str(), &info) != 0) {
        state.failing.clear();
        return;
    }
    if (info.st_mtim.tv_sec == state.faults_mtime.tv_sec && info.st_mtim.tv_nsec == state.faults_mtime.tv_nsec) return;
    state.faults_mtime = info.st_mtim;
    state.failing.clear();
    state.delay_ms = 0;
    state.fail_delay_ms = 0;
    std::ifstream in(state.faults_path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string range, times;
        if (!(fields >> range)) continue;
        fields >> times;
        if (range == "delay") {
            state.delay_ms = std::stol(times);
            continue;
        }
        if (range == "fail-delay") {
            state.fail_delay_ms = std::stol(times);
            continue;
        }
        const std::size_t dash = range.find('-');
        const uint64_t first = std::stoull(range.substr(0, dash));
        const uint64_t last = dash == std::string::npos ? first : std::stoull(range.substr(dash + 1));
        const long count = times.size() > 1 && times[0] == 'x' ? std::stol(times.substr(1)) : -1;
        for (uint64_t s = first; s <= last; ++s) state.failing[s] = count;
    }
}

int disk_getattr(const char* path, struct stat* info, struct fuse_file_info*) {
    std::memset(info, 0, sizeof *info);
    if (std::strcmp(path, "/") == 0) {
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, DISK_PATH) != 0) return -ENOENT;
    info->st_mode = S_IFREG | 0444;
    info->st_nlink = 1;
    info->st_size = state.size;
    return 0;
}

int disk_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
                 enum fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, DISK_PATH + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int disk_open(const char* path, struct fuse_file_info* file) {
    if (std::strcmp(path, DISK_PATH) != 0) return -ENOENT;
    if ((file->flags & O_ACCMODE) != O_RDONLY) {
        std::lock_guard<std::mutex> guard(state.lock);
        std::fprintf(state.log, "write-open\n");
        std::fflush(state.log);
        return -EROFS;
    }
    file->direct_io = 1;
    return 0;
}

int disk_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info*) {
    if (std::strcmp(path, DISK_PATH) != 0) return -ENOENT;
    if (offset >= state.size) return 0;
    if (static_cast<off_t>(size) > state.size - offset) size = static_cast<size_t>(state.size - offset);
    const uint64_t first = static_cast<uint64_t>(offset) / SECTOR;
    const uint64_t end = (static_cast<uint64_t>(offset) + size + SECTOR - 1) / SECTOR;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        load_faults_if_changed();
        bool failed = false;
        for (auto it = state.failing.lower_bound(first); it != state.failing.end() && it->first < end; ++it) {
            if (it->second == 0) continue;
            failed = true;
            if (it->second > 0) --it->second;
        }
        std::fprintf(state.log, "read %llu %llu %s\n", static_cast<unsigned long long>(first),
                     static_cast<unsigned long long>(end - first), failed ? "EIO" : "ok");
        std::fflush(state.log);
        const long delay_ms = state.delay_ms + (failed ? state.fail_delay_ms : 0);
        if (delay_ms > 0) usleep(static_cast<useconds_t>(delay_ms * 1000));
        if (failed) return -EIO;
    }
    const ssize_t got = pread(state.backing_fd, buffer, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int disk_write(const char*, const char*, size_t, off_t, struct fuse_file_info*) {
    std::lock_guard<std::mutex> guard(state.lock);
    std::fprintf(state.log, "write\n");
    std::fflush(state.log);
    return -EROFS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s BACKING FAULTS MOUNTPOINT [fuse options]\n", argv[0]);
        return 2;
    }
    state.backing = argv[1];
    state.faults_path = argv[2];
    state.backing_fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (state.backing_fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    state.size = lseek(state.backing_fd, 0, SEEK_END);
    state.log = std::fopen((state.faults_path + ".log").c_str(), "a");
    if (state.log == nullptr) {
        std::perror("log");
        return 1;
    }
    static struct fuse_operations operations {};
    operations.getattr = disk_getattr;
    operations.readdir = disk_readdir;
    operations.open = disk_open;
    operations.read = disk_read;
    operations.write = disk_write;
    // argv for FUSE: the program, the mount point, then the options given.
    std::string program = argv[0];
    std::string mount_point = argv[3];
    char* fuse_argv[64];
    int fuse_argc = 0;
    fuse_argv[fuse_argc++] = program.data();
    fuse_argv[fuse_argc++] = mount_point.data();
    for (int i = 4; i < argc && fuse_argc < 63; ++i) fuse_argv[fuse_argc++] = argv[i];
    fuse_argv[fuse_argc] = nullptr;
    return fuse_main(fuse_argc, fuse_argv, &operations, nullptr);
}
