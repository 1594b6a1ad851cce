#include "PhotoPreparer.h"

#include "MediaType.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <span>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vips/vips.h>

namespace {
constexpr int kQualities[] = {90, 80, 70, 60, 50};
constexpr auto kPumpEvery = std::chrono::milliseconds(50);

struct CUnref
{
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using CImage = std::unique_ptr<VipsImage, CUnref>;

// libvips once per process: no operation cache (every photo is read once) and two threads, so a
// scan of several GB goes through a bounded memory.
bool fnStartVips(std::string& error)
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        started = vips_init("corvalen") == 0;
        if (started) {
            vips_cache_set_max(0);
            vips_cache_set_max_mem(0);
            vips_concurrency_set(2);
        }
    });
    if (!started)
        error = "the image library (libvips) could not be started.";
    return started;
}

// libvips's last error as a phrase: its first line, without the path it read through.
std::string fnVipsError(const std::string& path)
{
    std::string text = vips_error_buffer();
    vips_error_clear();
    text = text.substr(0, text.find('\n'));
    for (std::size_t at; (at = text.find(path)) != std::string::npos;)
        text.replace(at, path.size(), "the file");
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "no reason given" : text;
}

// The first bytes of an open photo.
std::string fnHead(const CBodyFile& photo)
{
    char head[8] = {};
    const ssize_t got = photo.fnDescriptor() >= 0 ? ::pread(photo.fnDescriptor(), head, sizeof head, 0) : -1;
    return got > 0 ? std::string(head, static_cast<std::size_t>(got)) : std::string();
}

// Asks a running evaluation to stop once the conversion is abandoned.
void fnOnEval(VipsImage* image, VipsProgress*, void* cancel)
{
    if (static_cast<const std::atomic<bool>*>(cancel)->load())
        vips_image_set_kill(image, TRUE);
}

// A private file in the temporary folder that has no name: nothing is left behind, however the
// process ends. -1 when none can be made.
int fnPrivateTempFile(std::string& error)
{
    std::error_code failed;
    std::string dir = std::filesystem::temp_directory_path(failed).string();
    if (failed)
        dir = "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) { // a file system without O_TMPFILE: a named file, unlinked at once
        std::string name = dir + "/corvalen-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    if (fd < 0)
        error = std::string("no temporary file could be made for the converted photo: ") +
                std::strerror(errno) + ".";
    return fd;
}

// The photo shrunk while it is read (sequentially) to at most maxEdge, turned upright, colour
// through its profile into sRGB (grey has no sRGB profile to go to: it is made sRGB here), then
// 8-bit sRGB without alpha. Nothing, with the reason in error, when it cannot be read so.
CImage fnShrunk(const std::string& path, bool colour, int maxEdge, const std::atomic<bool>& cancel,
                std::string& error)
{
    VipsImage* made = nullptr;
    const std::string strictly = path + "[fail_on=error]"; // a damaged file fails, not turns grey
    const int shrunk = colour ? vips_thumbnail(strictly.c_str(), &made, maxEdge, "height", maxEdge, "size",
                                               VIPS_SIZE_DOWN, "export_profile", "srgb", nullptr)
                              : vips_thumbnail(strictly.c_str(), &made, maxEdge, "height", maxEdge, "size",
                                               VIPS_SIZE_DOWN, nullptr);
    CImage image(shrunk == 0 ? made : nullptr);
    const auto step = [&](auto&& operation) {
        VipsImage* next = nullptr;
        if (operation(&next) != 0)
            return false;
        image.reset(next);
        return true;
    };
    bool ok = image != nullptr;
    if (ok && (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB ||
               vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR))
        ok = step([&](VipsImage** out) {
            return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
        });
    if (ok && vips_image_hasalpha(image.get()))
        ok = step([&](VipsImage** out) {
            VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
            const int done = vips_flatten(image.get(), out, "background", white, "max_alpha", 255.0, nullptr);
            vips_area_unref(VIPS_AREA(white));
            return done;
        });
    if (ok && vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR)
        ok = step([&](VipsImage** out) { return vips_cast(image.get(), out, VIPS_FORMAT_UCHAR, nullptr); });
    if (!ok) {
        error = "it could not be converted to JPEG (" + fnVipsError(path) + ").";
        return nullptr;
    }
    vips_image_set_progress(image.get(), TRUE);
    g_signal_connect(image.get(), "eval", G_CALLBACK(fnOnEval), const_cast<std::atomic<bool>*>(&cancel));
    return image;
}

// Saves image as a JPEG of that quality into fd, from its current offset. The photo at path is
// decoded on the way when image still reads from it.
bool fnSaveJpeg(VipsImage* image, int fd, int quality, const std::string& path, std::string& error)
{
    VipsTarget* target = vips_target_new_to_descriptor(fd); // fd stays open
    const bool saved = target &&
                       vips_jpegsave_target(image, target, "Q", quality, "strip", TRUE, nullptr) == 0 &&
                       vips_target_end(target) == 0;
    if (target)
        g_object_unref(target);
    if (!saved)
        error = "it could not be converted to JPEG (" + fnVipsError(path) + ").";
    return saved;
}

std::uint64_t fnFileSize(int fd)
{
    struct stat status = {};
    return ::fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : UINT64_MAX;
}

CPreparedPhoto fnFailed(std::string why)
{
    CPreparedPhoto failed;
    failed.m_strError = std::move(why);
    return failed;
}
} // namespace

CPhotoPreparer::CPhotoPreparer(COptions options) : m_options(options) {}

CPreparedPhoto CPhotoPreparer::fnPrepare(std::shared_ptr<const CBodyFile> photo, std::uint64_t size) const
{
    const std::atomic<bool> never{false};
    return fnPrepare(std::move(photo), size, never);
}

CPreparedPhoto CPhotoPreparer::fnPrepare(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                                         const std::atomic<bool>& cancel) const
{
    if (!photo || photo->fnDescriptor() < 0)
        return fnFailed("it cannot be opened.");
    if (std::optional<CPreparedPhoto> asItIs = fnAsItIs(photo, size))
        return *asItIs;
    return fnConvert(*photo, cancel);
}

// A JPEG or PNG within the limit, ready to go byte for byte; nothing when it needs converting.
std::optional<CPreparedPhoto> CPhotoPreparer::fnAsItIs(const std::shared_ptr<const CBodyFile>& photo,
                                                       std::uint64_t size) const
{
    const std::string type = fnImageTypeOfBytes(fnHead(*photo));
    if ((type != "image/jpeg" && type != "image/png") || size > m_options.m_nMaxBytes)
        return std::nullopt;
    CPreparedPhoto asItIs;
    asItIs.m_pFile = photo;
    asItIs.m_nSize = size;
    asItIs.m_strContentType = type;
    return asItIs;
}

CPreparedPhoto CPhotoPreparer::fnConvert(const CBodyFile& photo, const std::atomic<bool>& cancel) const
{
    std::string error;
    if (!fnStartVips(error))
        return fnFailed(error);
    // Read through the open descriptor, not the name: what was opened is what is converted.
    const std::string path = "/proc/self/fd/" + std::to_string(photo.fnDescriptor());

    // The header alone first: a photo that claims too many pixels is never decoded.
    CImage header(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header)
        return fnFailed("it cannot be read as an image (" + fnVipsError(path) + ").");
    const std::uint64_t width = static_cast<std::uint64_t>(vips_image_get_width(header.get()));
    const std::uint64_t height = static_cast<std::uint64_t>(vips_image_get_height(header.get()));
    const bool colour = vips_image_get_bands(header.get()) >= 3;
    header.reset();
    if (width * height > m_options.m_nMostPixels)
        return fnFailed("it claims " + std::to_string(width) + " \u00D7 " + std::to_string(height) +
                        " pixels; Corvalen converts photos of at most " +
                        std::to_string(m_options.m_nMostPixels / 1'000'000) + " megapixels.");
    if (cancel)
        return fnFailed("its conversion was abandoned.");

    const int fd = fnPrivateTempFile(error);
    if (fd < 0)
        return fnFailed(error);
    CPreparedPhoto converted;
    converted.m_pFile = CBodyFile::fnAdopt(fd, photo.fnPath());
    converted.m_strContentType = "image/jpeg";
    converted.m_bConverted = true;

    // Most photos fit at the first quality: encoded while the scan is read, straight into the file,
    // so neither the shrunk image nor its JPEG is ever held whole in memory.
    CImage image = fnShrunk(path, colour, m_options.m_nMaxEdge, cancel, error);
    if (!image || !fnSaveJpeg(image.get(), fd, kQualities[0], path, error))
        return fnFailed(cancel ? "its conversion was abandoned." : error);
    image.reset();
    if ((converted.m_nSize = fnFileSize(fd)) <= m_options.m_nMaxBytes)
        return converted;

    // Too large: read once more into memory (at most MaxEdge squared, 3 bytes each), then saved at
    // lower qualities until it fits.
    image = fnShrunk(path, colour, m_options.m_nMaxEdge, cancel, error);
    VipsImage* held = image ? vips_image_copy_memory(image.get()) : nullptr;
    if (!held)
        return fnFailed(cancel  ? "its conversion was abandoned."
                        : image ? "it could not be converted to JPEG (" + fnVipsError(path) + ")."
                                : error);
    image.reset(held);
    for (const int quality : std::span(kQualities).subspan(1)) {
        if (cancel)
            return fnFailed("its conversion was abandoned.");
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
            return fnFailed(std::string("the temporary file could not be emptied: ") + std::strerror(errno) +
                            ".");
        if (!fnSaveJpeg(image.get(), fd, quality, path, error))
            return fnFailed(error);
        if ((converted.m_nSize = fnFileSize(fd)) <= m_options.m_nMaxBytes)
            return converted;
    }
    return fnFailed("even at JPEG quality " + std::to_string(kQualities[std::size(kQualities) - 1]) +
                    " it is larger than the " + std::to_string(m_options.m_nMaxBytes) +
                    " bytes the service takes.");
}

std::unique_ptr<CPhotoPreparer::CPending>
CPhotoPreparer::fnPrepareAsync(std::shared_ptr<const CBodyFile> photo, std::uint64_t size) const
{
    auto pending = std::unique_ptr<CPending>(new CPending);
    pending->m_pCancel = std::make_shared<std::atomic<bool>>(false);
    std::promise<CPreparedPhoto> promise;
    pending->m_result = promise.get_future();
    // What goes as it is needs no thread.
    if (photo && photo->fnDescriptor() >= 0) {
        if (std::optional<CPreparedPhoto> asItIs = fnAsItIs(photo, size)) {
            promise.set_value(std::move(*asItIs));
            return pending;
        }
    }
    // Detached: an abandoned conversion ends by itself and drops what it made.
    std::thread([preparer = *this, photo = std::move(photo), size, cancel = pending->m_pCancel,
                 promise = std::move(promise)]() mutable {
        promise.set_value(preparer.fnPrepare(std::move(photo), size, *cancel));
    }).detach();
    return pending;
}

CPreparedPhoto CPhotoPreparer::CPending::fnWait(const FnPump& pump)
{
    if (!m_result.valid())
        return fnFailed("its conversion was abandoned.");
    // The pump is asked before each wait, so one that answers false at once always abandons.
    for (;;) {
        if (pump && !pump()) {
            m_pCancel->store(true);
            m_result = {};
            return fnFailed("its conversion was abandoned.");
        }
        if (m_result.wait_for(pump ? kPumpEvery : std::chrono::hours(1)) == std::future_status::ready)
            break;
    }
    return m_result.get();
}

CPhotoPreparer::CPending::~CPending()
{
    if (m_pCancel)
        m_pCancel->store(true);
}
