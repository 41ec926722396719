#include "batch/batch_files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/pump_events.h"

namespace qj {

std::string parent_folder(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string leaf_name(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string leaf_title(std::string_view path)
{
    std::string name = leaf_name(path);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return name;
}

bool make_folders(std::string_view path)
{
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        const std::string folder(path.substr(0, slash));
        if (folder.empty())
            continue; // the root, or a doubled separator
        struct stat info;
        if (stat(folder.c_str(), &info) == 0)
            continue; // a file or folder of that name exists
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool write_text_file(const std::string& path, std::string_view bytes)
{
    // Write beside the target and rename over it, so a failed write never destroys an earlier result.
    const std::string temporary = path + ".part~";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::size_t written = 0; ok && written < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

void wait_with_events(long ms)
{
    for (long waited = 0; waited < ms; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pump_events();
    }
}

} // namespace qj
