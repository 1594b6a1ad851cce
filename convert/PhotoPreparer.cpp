#include "convert/PhotoPreparer.h"

#include "rules/MediaType.h"
#include "translations/Tr.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>
#include <vips/vips.h>

namespace {
constexpr int kQualities[] = {90, 80, 70, 60, 50};
constexpr auto kPumpEvery = std::chrono::milliseconds(50);
constexpr const char* kKindsPrepared =
    fnTrMark("PhotoPreparer", "Corvalen prepares JPEG, PNG and TIFF photos only.");

struct CUnref
{
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using CImage = std::unique_ptr<VipsImage, CUnref>;

// The kinds of photo that are converted, each read by its own loader and no other.
enum class EPhotoKind
{
    Jpeg,
    Png,
    Tiff,
};

const char* fnKindName(EPhotoKind kind)
{
    return kind == EPhotoKind::Jpeg ? "JPEG" : kind == EPhotoKind::Png ? "PNG" : "TIFF";
}

// libvips once per process: no operation cache (every photo is read once) and two threads, so a
// scan of several GB goes through a bounded memory. Of its loaders only JPEG, PNG and TIFF may
// run: libvips otherwise picks one by the content (SVG, PDF, ImageMagick...), whatever the photo
// list calls the file.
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
            vips_block_untrusted_set(TRUE);
            vips_operation_block_set("VipsForeignLoad", TRUE);
            for (const char* loader : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadTiff"})
                vips_operation_block_set(loader, FALSE);
        }
    });
    if (!started)
        error = fnTr("PhotoPreparer", "the image library (libvips) could not be started.");
    return started;
}

// libvips's last error as a phrase: its first line, without the path it read through.
std::string fnVipsError(const std::string& path)
{
    std::string text = vips_error_buffer();
    vips_error_clear();
    text = text.substr(0, text.find('\n'));
    for (std::size_t at; (at = text.find(path)) != std::string::npos;)
        text.replace(at, path.size(), fnTr("PhotoPreparer", "the file"));
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? fnTr("PhotoPreparer", "no reason given") : text;
}

// The first size bytes of an open photo (fewer when it is shorter).
std::string fnHead(const CBodyFile& photo, std::size_t size)
{
    std::string head(size, '\0');
    const ssize_t got = photo.fnDescriptor() >= 0 ? ::pread(photo.fnDescriptor(), head.data(), size, 0) : -1;
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return head;
}

// What a file that is no JPEG, PNG or TIFF shows itself to be by its first bytes ("an SVG
// image"); empty when it is none of the kinds known here.
std::string fnOtherKind(std::string_view head)
{
    using namespace std::string_view_literals;
    struct CMagic
    {
        std::size_t m_nAt;
        std::string_view m_strBytes;
        const char* m_szKind;
    };
    static constexpr CMagic kMagic[] = {
        {0, "%PDF-"sv, fnTrMark("PhotoPreparer", "a PDF document")},
        {0, "GIF87a"sv, fnTrMark("PhotoPreparer", "a GIF image")},
        {0, "GIF89a"sv, fnTrMark("PhotoPreparer", "a GIF image")},
        {0, "BM"sv, fnTrMark("PhotoPreparer", "a BMP image")},
        {0, "8BPS"sv, fnTrMark("PhotoPreparer", "a Photoshop (PSD) image")},
        {8, "WEBP"sv, fnTrMark("PhotoPreparer", "a WebP image")},
        {4, "ftypheic"sv, fnTrMark("PhotoPreparer", "a HEIF image")},
        {4, "ftypheix"sv, fnTrMark("PhotoPreparer", "a HEIF image")},
        {4, "ftypmif1"sv, fnTrMark("PhotoPreparer", "a HEIF image")},
        {4, "ftypavif"sv, fnTrMark("PhotoPreparer", "an AVIF image")},
        {0, "\0\0\0\x0CjP  "sv, fnTrMark("PhotoPreparer", "a JPEG 2000 image")},
        {0, "\xFF\x4F\xFF\x51"sv, fnTrMark("PhotoPreparer", "a JPEG 2000 image")},
        {0, "\0\0\0\x0CJXL "sv, fnTrMark("PhotoPreparer", "a JPEG XL image")},
        {0, "\xFF\x0A"sv, fnTrMark("PhotoPreparer", "a JPEG XL image")},
        {0, "v/1\x01"sv, fnTrMark("PhotoPreparer", "an OpenEXR image")},
        {0, "SIMPLE  ="sv, fnTrMark("PhotoPreparer", "a FITS image")},
        {0, "#?RADIANCE"sv, fnTrMark("PhotoPreparer", "a Radiance HDR image")},
        {0, "#?RGBE"sv, fnTrMark("PhotoPreparer", "a Radiance HDR image")},
        {0, "\0\0\1\0"sv, fnTrMark("PhotoPreparer", "an icon (ICO) file")},
    };
    for (const CMagic& magic : kMagic)
        if (head.size() >= magic.m_nAt && head.substr(magic.m_nAt).starts_with(magic.m_strBytes))
            return fnTr("PhotoPreparer", magic.m_szKind);
    if (head.size() > 2 && head[0] == 'P' &&
        std::string_view("1234567fF").find(head[1]) != std::string_view::npos &&
        std::isspace(static_cast<unsigned char>(head[2])))
        return fnTr("PhotoPreparer", "a PNM image (PBM, PGM, PPM or PFM)");
    std::string_view text = head;
    if (text.starts_with("\xEF\xBB\xBF"sv))
        text.remove_prefix(3);
    text.remove_prefix(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
    if (text.starts_with("<svg"sv) ||
        (text.starts_with("<"sv) && text.find("<svg"sv) != std::string_view::npos))
        return fnTr("PhotoPreparer", "an SVG image");
    return {};
}

// The photo as a loader reads it: through its descriptor with pread (its offset stays as it is),
// and for a TIFF with the first directory's link to the next one read as 0, so libtiff neither
// walks nor counts the pages after the first (100,000 pages took it some 150 MB).
struct CFirstPageReader
{
    int m_nFd = -1;
    gint64 m_nAt = 0;
    gint64 m_nLinkAt = -1;
    gint64 m_nLinkSize = 0;
};

gint64 fnReadFirstPage(VipsSourceCustom*, void* buffer, gint64 length, CFirstPageReader* reader)
{
    const ssize_t got = ::pread(reader->m_nFd, buffer, static_cast<std::size_t>(length), reader->m_nAt);
    if (got < 0)
        return -1;
    const gint64 from = std::max(reader->m_nAt, reader->m_nLinkAt);
    const gint64 to = std::min(reader->m_nAt + got, reader->m_nLinkAt + reader->m_nLinkSize);
    if (from < to)
        std::memset(static_cast<char*>(buffer) + (from - reader->m_nAt), 0,
                    static_cast<std::size_t>(to - from));
    reader->m_nAt += got;
    return got;
}

gint64 fnSeekFirstPage(VipsSourceCustom*, gint64 offset, int whence, CFirstPageReader* reader)
{
    struct stat status = {};
    const gint64 base = whence == SEEK_SET                     ? 0
                        : whence == SEEK_CUR                   ? reader->m_nAt
                        : ::fstat(reader->m_nFd, &status) == 0 ? static_cast<gint64>(status.st_size)
                                                               : -1;
    if (base < 0 || base + offset < 0)
        return -1;
    return reader->m_nAt = base + offset;
}

// Where a TIFF's first directory holds the offset of the next one, and how many bytes it takes;
// {-1, 0} when the header does not say (libtiff then refuses the file itself).
std::pair<gint64, gint64> fnFirstDirectoryLink(int fd)
{
    unsigned char header[16] = {};
    if (::pread(fd, header, sizeof header, 0) < 8)
        return {-1, 0};
    const bool little = header[0] == 'I';
    const auto number = [little](const unsigned char* at, int size) {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= std::uint64_t(at[little ? i : size - 1 - i]) << (8 * i);
        return value;
    };
    const bool big = number(header + 2, 2) == 43;
    const std::uint64_t first = big ? number(header + 8, 8) : number(header + 4, 4);
    const int countSize = big ? 8 : 2;
    unsigned char count[8] = {};
    if (first > (std::uint64_t(1) << 62) ||
        ::pread(fd, count, static_cast<std::size_t>(countSize), static_cast<off_t>(first)) != countSize)
        return {-1, 0};
    const std::uint64_t entries = number(count, countSize);
    if (entries > 0xFFFF)
        return {-1, 0};
    return {static_cast<gint64>(first + countSize + entries * (big ? 20 : 12)), big ? 8 : 4};
}

VipsSource* fnFirstPageSource(int fd)
{
    VipsSourceCustom* source = vips_source_custom_new();
    auto* reader = new CFirstPageReader{fd};
    std::tie(reader->m_nLinkAt, reader->m_nLinkSize) = fnFirstDirectoryLink(fd);
    g_object_set_data_full(G_OBJECT(source), "corvalen-reader", reader,
                           [](gpointer data) { delete static_cast<CFirstPageReader*>(data); });
    g_signal_connect(source, "read", G_CALLBACK(fnReadFirstPage), reader);
    g_signal_connect(source, "seek", G_CALLBACK(fnSeekFirstPage), reader);
    return VIPS_SOURCE(source);
}

// The photo's first page by the loader of its kind, read in sequence; a damaged part fails the
// read instead of turning grey or repeating rows. A JPEG can be decoded at 1/shrink of its size.
CImage fnLoad(const CBodyFile& photo, EPhotoKind kind, int shrink = 1)
{
    const std::string path = "/proc/self/fd/" + std::to_string(photo.fnDescriptor());
    VipsImage* image = nullptr;
    int failed = -1;
    if (kind == EPhotoKind::Jpeg) {
        failed = vips_jpegload(path.c_str(), &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                               VIPS_FAIL_ON_ERROR, "shrink", shrink, nullptr);
    } else if (kind == EPhotoKind::Png) {
        failed = vips_pngload(path.c_str(), &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                              VIPS_FAIL_ON_ERROR, nullptr);
    } else {
        VipsSource* source = fnFirstPageSource(photo.fnDescriptor());
        failed = vips_tiffload_source(source, &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                      VIPS_FAIL_ON_ERROR, "page", 0, "n", 1, nullptr);
        g_object_unref(source);
    }
    return CImage(failed == 0 ? image : nullptr);
}

// How a JPEG is laid out, from its frame header and first scan header.
struct CJpegFrame
{
    bool m_bProgressive = false;
    bool m_bSeveralScans = false; // the components come in scans of their own
    std::uint64_t m_nWidth = 0, m_nHeight = 0;
    std::uint64_t m_nCoefficientBytes = 0; // the DCT coefficients of the whole image, 2 bytes each
    int m_nComponents = 0;
};

CJpegFrame fnFrameOf(const std::vector<unsigned char>& body, int marker)
{
    CJpegFrame frame;
    if (body.size() < 6)
        return frame;
    frame.m_bProgressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    frame.m_nHeight = std::uint64_t(body[1]) << 8 | body[2];
    frame.m_nWidth = std::uint64_t(body[3]) << 8 | body[4];
    frame.m_nComponents = std::min<int>(body[5], static_cast<int>((body.size() - 6) / 3));
    std::uint64_t hMax = 1, vMax = 1;
    for (int i = 0; i < frame.m_nComponents; ++i) {
        hMax = std::max<std::uint64_t>(hMax, body[7 + 3 * i] >> 4);
        vMax = std::max<std::uint64_t>(vMax, body[7 + 3 * i] & 15);
    }
    // As libjpeg sizes its whole-image buffer: blocks of 8 × 8, rounded up to whole MCUs.
    const auto roundUp = [](std::uint64_t value, std::uint64_t step) {
        return step == 0 ? value : (value + step - 1) / step * step;
    };
    for (int i = 0; i < frame.m_nComponents; ++i) {
        const std::uint64_t h = body[7 + 3 * i] >> 4, v = body[7 + 3 * i] & 15;
        const std::uint64_t across = roundUp((frame.m_nWidth * h + hMax * 8 - 1) / (hMax * 8), h);
        const std::uint64_t down = roundUp((frame.m_nHeight * v + vMax * 8 - 1) / (vMax * 8), v);
        frame.m_nCoefficientBytes += across * down * 64 * 2;
    }
    return frame;
}

// The frame of the JPEG in fd, read marker by marker up to its first scan; nothing when it has no
// frame header before one (libjpeg then refuses it itself).
std::optional<CJpegFrame> fnJpegFrame(int fd)
{
    std::optional<CJpegFrame> frame;
    off_t at = 2;
    for (int segment = 0; segment < 10'000; ++segment) {
        unsigned char marker[4] = {};
        if (::pread(fd, marker, sizeof marker, at) != sizeof marker || marker[0] != 0xFF)
            return frame;
        const int code = marker[1];
        if (code == 0xFF || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            at += code == 0xFF ? 1 : 2; // fill byte, or a marker without a length
            continue;
        }
        const std::size_t length = std::size_t(marker[2]) << 8 | marker[3];
        const bool isFrame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (isFrame || code == 0xDA) {
            std::vector<unsigned char> body(length > 2 ? length - 2 : 0);
            if (::pread(fd, body.data(), body.size(), at + 4) != static_cast<ssize_t>(body.size()))
                return frame;
            if (isFrame)
                frame = fnFrameOf(body, code);
            else if (frame && !body.empty())
                frame->m_bSeveralScans = body[0] < frame->m_nComponents;
            if (code == 0xDA)
                return frame;
        }
        at += 2 + static_cast<off_t>(length);
    }
    return frame;
}

// Asks a running evaluation to stop once the conversion is abandoned.
void fnOnEval(VipsImage* image, VipsProgress*, void* cancel)
{
    if (static_cast<const std::atomic<bool>*>(cancel)->load())
        vips_image_set_kill(image, TRUE);
}

// Replaces image by what operation makes of it; false when it fails.
template <typename FnOperation> bool fnStep(CImage& image, FnOperation&& operation)
{
    VipsImage* next = nullptr;
    if (operation(image.get(), &next) != 0)
        return false;
    image.reset(next);
    return true;
}

bool fnIsColourSpace(VipsInterpretation interpretation)
{
    switch (interpretation) {
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABQ:
    case VIPS_INTERPRETATION_LABS:
    case VIPS_INTERPRETATION_LCH:
    case VIPS_INTERPRETATION_CMC:
    case VIPS_INTERPRETATION_XYZ:
    case VIPS_INTERPRETATION_YXY:
    case VIPS_INTERPRETATION_HSV:
    case VIPS_INTERPRETATION_scRGB:
        return true;
    default:
        return false;
    }
}

// Device samples (grey, RGB, CMYK) as 8 or 16 bits, each sample format scaled by its range: float
// 0–1, the integer formats from their least to their largest value, so mid-grey stays mid-grey.
// Images in a colour space (Lab, scRGB...) are left to the conversion to sRGB.
bool fnToEightOrSixteenBits(CImage& image)
{
    const VipsInterpretation interpretation = vips_image_get_interpretation(image.get());
    if (fnIsColourSpace(interpretation))
        return true;
    const VipsBandFormat format = vips_image_get_format(image.get());
    double scale = 1, offset = 0;
    switch (format) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_USHORT:
        break;
    case VIPS_FORMAT_CHAR:
        offset = 128 * 257.0;
        scale = 257;
        break;
    case VIPS_FORMAT_SHORT:
        offset = 32768;
        break;
    case VIPS_FORMAT_UINT: // 65535 / 4294967295 = 1 / 65537
        scale = 1 / 65537.0;
        break;
    case VIPS_FORMAT_INT:
        scale = 1 / 65537.0;
        offset = 2147483648.0 / 65537;
        break;
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_DOUBLE:
        scale = 65535;
        break;
    default: // complex samples are no photo
        vips_error("corvalen", "its samples are complex numbers");
        return false;
    }
    const bool sixteen = format != VIPS_FORMAT_UCHAR;
    if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT &&
        !(fnStep(image, [&](VipsImage* in,
                            VipsImage** out) { return vips_linear1(in, out, scale, offset, nullptr); }) &&
          fnStep(image, [](VipsImage* in, VipsImage** out) {
              return vips_cast(in, out, VIPS_FORMAT_USHORT, nullptr);
          })))
        return false;
    // What the samples are, as libvips's conversions read it.
    const VipsInterpretation as = interpretation == VIPS_INTERPRETATION_CMYK ? interpretation
                                  : vips_image_get_bands(image.get()) < 3
                                      ? (sixteen ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                      : (sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    return as == interpretation || fnStep(image, [as](VipsImage* in, VipsImage** out) {
               return vips_copy(in, out, "interpretation", as, nullptr);
           });
}

// 8-bit sRGB: RGB and CMYK through the profile they carry; without one RGB is taken as sRGB, as
// photos without a profile are, and keeps its values, and CMYK goes through libvips's CMYK
// profile. Grey is repeated into three bands (no profile: libvips has no grey one to go to), and
// colour spaces such as Lab are converted by their definition.
bool fnToSrgb(CImage& image)
{
    const VipsInterpretation interpretation = vips_image_get_interpretation(image.get());
    const bool device = interpretation == VIPS_INTERPRETATION_sRGB ||
                        interpretation == VIPS_INTERPRETATION_RGB16 ||
                        interpretation == VIPS_INTERPRETATION_CMYK;
    if (device && vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0) {
        if (fnStep(image, [](VipsImage* in, VipsImage** out) {
                return vips_icc_transform(in, out, "srgb", "embedded", TRUE, "depth", 8, nullptr);
            }))
            return true;
        vips_error_clear(); // a profile that cannot be used: as if there were none
    }
    if (interpretation == VIPS_INTERPRETATION_sRGB && vips_image_get_format(image.get()) == VIPS_FORMAT_UCHAR)
        return true;
    return fnStep(image, [](VipsImage* in, VipsImage** out) {
        return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
    });
}

// The largest power of two up to 8 that a JPEG can be decoded at 1/that of, still at least the
// size wanted.
int fnJpegShrink(std::uint64_t width, std::uint64_t height, std::uint64_t wantWidth, std::uint64_t wantHeight)
{
    int shrink = 8;
    while (shrink > 1 && (width / shrink < wantWidth || height / shrink < wantHeight))
        shrink /= 2;
    return shrink;
}

// The photo read (in sequence) and shrunk to width × height, turned upright, made 8-bit sRGB
// without alpha. Nothing when it cannot be built; libvips's error says why.
CImage fnShrunk(const CBodyFile& photo, EPhotoKind kind, std::uint64_t width, std::uint64_t height,
                std::uint64_t wantWidth, std::uint64_t wantHeight, const std::atomic<bool>& cancel)
{
    CImage image = fnLoad(photo, kind,
                          kind == EPhotoKind::Jpeg ? fnJpegShrink(width, height, wantWidth, wantHeight) : 1);
    const auto resize = [&](VipsImage* in, VipsImage** out) {
        const double across = double(wantWidth) / vips_image_get_width(in);
        const double down = double(wantHeight) / vips_image_get_height(in);
        return vips_resize(in, out, across, "vscale", down, nullptr);
    };
    const bool shrinks = wantWidth != width || wantHeight != height;
    const bool ok =
        image && fnToEightOrSixteenBits(image) && (!shrinks || fnStep(image, resize)) &&
        fnStep(image, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); }) &&
        fnToSrgb(image) &&
        (!vips_image_hasalpha(image.get()) ||
         fnStep(image,
                [](VipsImage* in, VipsImage** out) {
                    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
                    const int done = vips_flatten(in, out, "background", white, "max_alpha", 255.0, nullptr);
                    vips_area_unref(VIPS_AREA(white));
                    return done;
                })) &&
        (vips_image_get_bands(image.get()) == 3 ||
         fnStep(image, [](VipsImage* in,
                          VipsImage** out) { return vips_extract_band(in, out, 0, "n", 3, nullptr); })) &&
        (vips_image_get_format(image.get()) == VIPS_FORMAT_UCHAR ||
         fnStep(image, [](VipsImage* in, VipsImage** out) {
             return vips_cast(in, out, VIPS_FORMAT_UCHAR, nullptr);
         }));
    if (!ok)
        return nullptr;
    vips_image_set_progress(image.get(), TRUE);
    g_signal_connect(image.get(), "eval", G_CALLBACK(fnOnEval), const_cast<std::atomic<bool>*>(&cancel));
    return image;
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
        error = fnFill(fnTr("PhotoPreparer", "no temporary file could be made for the converted photo: %1."),
                       {std::strerror(errno)});
    return fd;
}

// Writes what the JPEG encoder hands over to a descriptor, keeping why a write failed: so a
// failed save tells a full disk from a photo that could not be decoded.
struct CTargetWriter
{
    int m_nFd = -1;
    int m_nErrno = 0;
};

gint64 fnWriteTarget(VipsTargetCustom*, const void* data, gint64 length, CTargetWriter* writer)
{
    const char* at = static_cast<const char*>(data);
    for (gint64 left = length; left > 0;) {
        const ssize_t wrote = ::write(writer->m_nFd, at, static_cast<std::size_t>(left));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0) {
            writer->m_nErrno = errno;
            return -1;
        }
        at += wrote;
        left -= wrote;
    }
    return length;
}

// Saves image as a JPEG of that quality into fd, from its current offset. The photo (of kind) is
// decoded on the way when image still reads from it: a failure there means it is damaged.
bool fnSaveJpeg(VipsImage* image, int fd, int quality, EPhotoKind kind, const std::string& path,
                std::string& error)
{
    CTargetWriter writer{fd};
    VipsTargetCustom* target = vips_target_custom_new();
    g_signal_connect(target, "write", G_CALLBACK(fnWriteTarget), &writer);
    const bool saved =
        vips_jpegsave_target(image, VIPS_TARGET(target), "Q", quality, "strip", TRUE, nullptr) == 0 &&
        vips_target_end(VIPS_TARGET(target)) == 0;
    g_object_unref(target);
    if (saved)
        return true;
    if (writer.m_nErrno != 0)
        error =
            fnFill(fnTr("PhotoPreparer", "the converted photo could not be written to a temporary file: %1."),
                   {std::strerror(writer.m_nErrno)});
    else
        error = fnFill(fnTr("PhotoPreparer", "it is damaged: its %1 data could not be decoded whole (%2)."),
                       {fnKindName(kind), fnVipsError(path)});
    return false;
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
        return fnFailed(fnTr("PhotoPreparer", "it cannot be opened."));
    if (std::optional<CPreparedPhoto> asItIs = fnAsItIs(photo, size))
        return *asItIs;
    return fnConvert(*photo, cancel);
}

// A JPEG or PNG within the limit, ready to go byte for byte; nothing when it needs converting.
std::optional<CPreparedPhoto> CPhotoPreparer::fnAsItIs(const std::shared_ptr<const CBodyFile>& photo,
                                                       std::uint64_t size) const
{
    const std::string type = fnImageTypeOfBytes(fnHead(*photo, 8));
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
    vips_error_clear(); // what this photo's reason reads is its own
    // Read through the open descriptor, not the name: what was opened is what is converted.
    const std::string path = "/proc/self/fd/" + std::to_string(photo.fnDescriptor());
    const std::string head = fnHead(photo, 512);
    const std::string type = fnImageTypeOfBytes(head);
    if (type.empty()) {
        const std::string kind = fnOtherKind(head);
        const std::string prepared = fnTr("PhotoPreparer", kKindsPrepared);
        return fnFailed(kind.empty()
                            ? fnFill(fnTr("PhotoPreparer", "it cannot be read as an image; %1"), {prepared})
                            : fnFill(fnTr("PhotoPreparer", "it is %1; %2"), {kind, prepared}));
    }
    const EPhotoKind kind = type == "image/jpeg"  ? EPhotoKind::Jpeg
                            : type == "image/png" ? EPhotoKind::Png
                                                  : EPhotoKind::Tiff;

    // The header alone first: a photo that claims too many pixels is never decoded.
    CImage header = fnLoad(photo, kind);
    if (!header)
        return fnFailed(
            fnFill(fnTr("PhotoPreparer", "it cannot be read as an image: its %1 data is damaged (%2)."),
                   {fnKindName(kind), fnVipsError(path)}));
    const std::uint64_t width = static_cast<std::uint64_t>(vips_image_get_width(header.get()));
    const std::uint64_t height = static_cast<std::uint64_t>(vips_image_get_height(header.get()));
    header.reset();
    if (width * height > m_options.m_nMostPixels)
        return fnFailed(
            fnFill(fnTr("PhotoPreparer",
                        "it claims %1 \u00D7 %2 pixels; Corvalen converts photos of at most %3 megapixels."),
                   {std::to_string(width), std::to_string(height),
                    std::to_string(m_options.m_nMostPixels / 1'000'000)}));
    if (kind == EPhotoKind::Jpeg) {
        if (std::string why = fnHeldWhole(photo); !why.empty())
            return fnFailed(why);
    }
    if (cancel)
        return fnFailed(fnTr("PhotoPreparer", "its conversion was abandoned."));
    // Its longest side at most m_nMaxEdge, never enlarged.
    const std::uint64_t edge = static_cast<std::uint64_t>(m_options.m_nMaxEdge);
    const std::uint64_t longest = std::max(width, height);
    const auto fitted = [&](std::uint64_t side) {
        return longest <= edge ? side
                               : std::max<std::uint64_t>(1, (side * edge * 2 + longest) / (2 * longest));
    };
    const std::uint64_t wantWidth = fitted(width), wantHeight = fitted(height);

    const int fd = fnPrivateTempFile(error);
    if (fd < 0)
        return fnFailed(error);
    CPreparedPhoto converted;
    converted.m_pFile = CBodyFile::fnAdopt(fd, photo.fnPath());
    converted.m_strContentType = "image/jpeg";
    converted.m_bConverted = true;
    const auto notBuilt = [&] {
        return fnFailed(cancel ? fnTr("PhotoPreparer", "its conversion was abandoned.")
                               : fnFill(fnTr("PhotoPreparer", "it could not be converted to JPEG (%1)."),
                                        {fnVipsError(path)}));
    };

    // Most photos fit at the first quality: encoded while the scan is read, straight into the file,
    // so neither the shrunk image nor its JPEG is ever held whole in memory.
    CImage image = fnShrunk(photo, kind, width, height, wantWidth, wantHeight, cancel);
    if (!image)
        return notBuilt();
    if (!fnSaveJpeg(image.get(), fd, kQualities[0], kind, path, error))
        return fnFailed(cancel ? fnTr("PhotoPreparer", "its conversion was abandoned.") : error);
    image.reset();
    if ((converted.m_nSize = fnFileSize(fd)) <= m_options.m_nMaxBytes)
        return converted;

    // Too large: read once more into memory (at most MaxEdge squared, 3 bytes each), then saved at
    // lower qualities until it fits.
    image = fnShrunk(photo, kind, width, height, wantWidth, wantHeight, cancel);
    VipsImage* held = image ? vips_image_copy_memory(image.get()) : nullptr;
    if (!held)
        return notBuilt();
    image.reset(held);
    for (const int quality : std::span(kQualities).subspan(1)) {
        if (cancel)
            return fnFailed(fnTr("PhotoPreparer", "its conversion was abandoned."));
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
            return fnFailed(fnFill(fnTr("PhotoPreparer", "the temporary file could not be emptied: %1."),
                                   {std::strerror(errno)}));
        if (!fnSaveJpeg(image.get(), fd, quality, kind, path, error))
            return fnFailed(error);
        if ((converted.m_nSize = fnFileSize(fd)) <= m_options.m_nMaxBytes)
            return converted;
    }
    return fnFailed(fnFill(
        fnTr("PhotoPreparer", "even at JPEG quality %1 it is larger than the %2 bytes the service takes."),
        {std::to_string(kQualities[std::size(kQualities) - 1]), std::to_string(m_options.m_nMaxBytes)}));
}

// Why a JPEG cannot be decoded within the memory allowed: progressive ones, and those whose colours
// come in scans of their own, are held whole as DCT coefficients until their last scan. Empty when
// it can.
std::string CPhotoPreparer::fnHeldWhole(const CBodyFile& photo) const
{
    const std::optional<CJpegFrame> frame = fnJpegFrame(photo.fnDescriptor());
    if (!frame || !(frame->m_bProgressive || frame->m_bSeveralScans) ||
        frame->m_nCoefficientBytes <= m_options.m_nMostHeldJpegBytes)
        return {};
    const auto megabytes = [](std::uint64_t bytes) {
        return std::to_string(bytes / 1'000'000);
    };
    const std::string what = frame->m_bProgressive ? fnTr("PhotoPreparer", "progressive JPEG")
                                                   : fnTr("PhotoPreparer", "JPEG in several scans");
    return fnFill(
        fnTr("PhotoPreparer", "it is a %1 of %2 \u00D7 %3 pixels, which takes about %4 MB of memory to "
                              "decode; Corvalen decodes such JPEGs up to %5 MB. Save it as a baseline "
                              "JPEG or as a TIFF and share it again."),
        {what, std::to_string(frame->m_nWidth), std::to_string(frame->m_nHeight),
         megabytes(frame->m_nCoefficientBytes + 500'000), megabytes(m_options.m_nMostHeldJpegBytes)});
}

std::unique_ptr<CPhotoPreparer::CPending>
CPhotoPreparer::fnPrepareAsync(std::shared_ptr<const CBodyFile> photo, std::uint64_t size, FnDone done) const
{
    auto pending = std::unique_ptr<CPending>(new CPending);
    pending->m_pCancel = std::make_shared<std::atomic<bool>>(false);
    std::promise<CPreparedPhoto> promise;
    pending->m_result = promise.get_future();
    // What goes as it is needs no thread.
    if (photo && photo->fnDescriptor() >= 0) {
        if (std::optional<CPreparedPhoto> asItIs = fnAsItIs(photo, size)) {
            if (done)
                done(*asItIs);
            promise.set_value(std::move(*asItIs));
            return pending;
        }
    }
    // Detached: an abandoned conversion ends by itself and drops what it made.
    std::thread([preparer = *this, photo = std::move(photo), size, cancel = pending->m_pCancel,
                 promise = std::move(promise), done = std::move(done)]() mutable {
        CPreparedPhoto prepared = preparer.fnPrepare(std::move(photo), size, *cancel);
        if (done)
            done(prepared);
        promise.set_value(std::move(prepared));
    }).detach();
    return pending;
}

CPreparedPhoto CPhotoPreparer::CPending::fnWait(const FnPump& pump)
{
    if (!m_result.valid())
        return fnFailed(fnTr("PhotoPreparer", "its conversion was abandoned."));
    // The pump is asked before each wait, so one that answers false at once always abandons.
    for (;;) {
        if (pump && !pump()) {
            m_pCancel->store(true);
            m_result = {};
            return fnFailed(fnTr("PhotoPreparer", "its conversion was abandoned."));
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
