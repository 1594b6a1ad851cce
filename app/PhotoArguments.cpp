#include "PhotoArguments.h"

#include "MediaType.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool fnIsImageFile(const std::string& path)
{
    // Not blocking on a FIFO, not taking a terminal: only a regular file is read at all.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info = {};
    char head[8] = {};
    ssize_t got = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return got > 0 && !fnImageTypeOfBytes(std::string_view(head, static_cast<std::size_t>(got))).empty();
}

std::vector<std::string> fnDirectPhotos(int argc, char** argv, std::string& notImage)
{
    std::vector<std::string> photos;
    if (argc < 2 || !fnIsImageFile(argv[1]))
        return photos;
    for (int i = 1; i < argc; ++i) {
        if (!fnIsImageFile(argv[i]) && notImage.empty())
            notImage = argv[i];
        photos.emplace_back(argv[i]);
    }
    return photos;
}
