/*
 * Decides whether the arguments are photos given directly or a photo list file, and names the
 * first photo that cannot be taken. fnPhotoProblem opens a path and checks its first bytes with
 * fnImageTypeOfBytes. fnRefusal turns a problem into a translated sentence. fnDirectPhotos uses
 * the result for the first argument to choose the mode, then checks the rest.
 */
#include "app/PhotoArguments.h"

#include "rules/MediaType.h"
#include "translations/Tr.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class EPhotoProblem
{
    None,
    NotFound,
    Unreadable, // with the reason in errno's words
    NotImage,
};

EPhotoProblem fnPhotoProblem(const std::string& path, std::string& reason)
{
    // Not blocking on a FIFO, not taking a terminal: only a regular file is read at all.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Only ENOENT and ENOTDIR count as missing. Any other open error keeps strerror's text as
        // the reason.
        if (errno == ENOENT || errno == ENOTDIR)
            return EPhotoProblem::NotFound;
        reason = std::strerror(errno);
        return EPhotoProblem::Unreadable;
    }
    struct stat info = {};
    char head[8] = {};
    ssize_t got = 0;
    // A directory, FIFO or device is never read, so got stays 0 and the path counts as not an
    // image. pread reads up to eight bytes from offset 0.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    // An empty file (got 0) or a failed read (got -1) also counts as not an image.
    if (got > 0 && !fnImageTypeOfBytes(std::string_view(head, static_cast<std::size_t>(got))).empty())
        return EPhotoProblem::None;
    return EPhotoProblem::NotImage;
}

std::string fnRefusal(const std::string& path, EPhotoProblem problem, const std::string& reason)
{
    switch (problem) {
    case EPhotoProblem::None:
        break;
    case EPhotoProblem::NotFound:
        return fnFill(fnTr("PhotoArguments",
                           "The photo \"%1\" was not found. Check its name and folder; nothing "
                           "was sent."),
                      {path});
    case EPhotoProblem::Unreadable:
        return fnFill(fnTr("PhotoArguments", "The photo \"%1\" cannot be read: %2. Nothing was sent."),
                      {path, reason});
    case EPhotoProblem::NotImage:
        return fnFill(fnTr("PhotoArguments",
                           "\"%1\" is not a JPEG, PNG or TIFF image. Give Corvalen photos, or one "
                           "photo list file; nothing was sent."),
                      {path});
    }
    return {};
}

// find_last_of returns the later of the last dot and the last slash, so only the final path
// component counts. For example, "a.JPG" gives "jpg" and is true, "dir.jpg/scan" stops at the
// slash and is false, and "scan." gives an empty ending and is false.
bool fnIsNamedLikePhoto(const std::string& path)
{
    const std::size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return false;
    std::string ending = path.substr(dot + 1);
    for (char& c : ending)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ending == "jpg" || ending == "jpeg" || ending == "png" || ending == "tif" || ending == "tiff";
}

} // namespace

std::vector<std::string> fnDirectPhotos(int argc, char** argv, std::string& refusal)
{
    std::vector<std::string> photos;
    if (argc < 2)
        return photos;
    std::string reason;
    const EPhotoProblem first = fnPhotoProblem(argv[1], reason);
    // The first argument decides the mode. A readable image, or a missing file named like one,
    // makes every argument a photo. Anything else returns empty and leaves argv[1] as the photo
    // list, so "list.ini a.jpg" returns nothing.
    if (first != EPhotoProblem::None && !(first == EPhotoProblem::NotFound && fnIsNamedLikePhoto(argv[1])))
        return photos;
    for (int i = 1; i < argc; ++i) {
        // The result for argv[1] is reused so that file is not opened twice.
        const EPhotoProblem problem = i == 1 ? first : fnPhotoProblem(argv[i], reason);
        // Only the first problem is named, but every argument is still collected. The result can
        // therefore be non-empty while refusal is set.
        if (problem != EPhotoProblem::None && refusal.empty())
            refusal = fnRefusal(argv[i], problem, reason);
        photos.emplace_back(argv[i]);
    }
    return photos;
}
